// Groups of a workspace: their rights text shown and edited as one choice per rights slot.
#include <string>

#include "admin/admin.h"
#include "admin/values.h"
#include "api/data.h"
#include "db/rows.h"
#include "ws/states.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::admin {

namespace {

using json = nlohmann::ordered_json;

// The administrators' group made at installation: always full rights, never changed or deleted.
constexpr std::string_view kAdminGroup = "1";
// Width of a slot column the user has not resized.
constexpr double kSlotWidth = 15;
// Width of a slot's drop-down list on the card.
constexpr std::int64_t kSlotCtrlWidth = 25;

std::string SlotField(std::size_t slot) { return "f" + std::to_string(slot); }

// The rights text padded with "0" (no access) to one character per slot.
std::string Padded(std::string rights) {
  if (rights.size() < ws::kAccessSlots) rights.resize(ws::kAccessSlots, '0');
  return rights;
}

bool IsNew(std::string_view id) { return id.empty() || id == "0"; }

}  // namespace

void GroupSlots(web::Web& w, api::TableResp& table) {
  api::TableResp* resp = &table;
  std::optional<ws::Map> widths;
  if (w.User && w.User->States) widths = w.User->States->GetMap(api::StateKey("roles", "width"));
  std::vector<api::TableColumn>& columns = resp->Columns;
  std::optional<std::size_t> rights_at, id_at;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Name == "rights") rights_at = i;
    if (columns[i].Name == "id") id_at = i;
  }
  if (rights_at) columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*rights_at));
  for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot) {
    api::TableColumn c;
    c.Name = SlotField(slot);
    c.Title = std::string(ws::AccessTitles[slot]);
    c.Width = api::SavedWidth(widths, c.Name).value_or(kSlotWidth);
    c.Grid = true;
    columns.push_back(std::move(c));
  }
  for (std::vector<std::string>& row : resp->Values) {
    std::string rights;
    if (rights_at && *rights_at < row.size()) {
      rights = std::move(row[*rights_at]);
      row.erase(row.begin() + static_cast<std::ptrdiff_t>(*rights_at));
    }
    // The administrators' group passes every check whatever its text says; shown as its card
    // shows it.
    if (id_at && *id_at < row.size() && row[*id_at] == kAdminGroup)
      rights.assign(ws::kAccessSlots, '3');
    for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot)
      row.push_back(slot < rights.size() ? w.Lng("ar" + std::string(1, rights[slot])) : "");
  }
}

Status GroupsTableApi(web::Web& w) {
  api::TableReq req;
  if (auto st = w.Bind(req); !st) return st;
  auto resp = api::TableSelect(w, req);
  if (!resp) return w.JSONError(resp.error());
  api::RememberView(w, req.Table, *resp);
  GroupSlots(w, *resp);
  return w.JSON(json(*resp));
}

Status GroupsFormApi(web::Web& w) {
  api::FormReq req;
  if (auto st = w.Bind(req); !st) return st;
  auto canonical = api::RowID(req.ID);
  if (!canonical) return w.JSONError(canonical.error());
  req.ID = std::move(*canonical);
  auto reply = api::Form(w, req.Name, req.ID);
  if (!reply) return w.JSONError(reply.error());

  for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot) {
    db::Ctrl c;
    c.Type = "combo";
    c.Field = SlotField(slot);
    c.Title = std::string(ws::AccessTitles[slot]);
    c.Width = kSlotCtrlWidth;
    c.Inline = true;
    c.Virtual = true;
    c.List = {{0, w.Lng("ar0")}, {1, w.Lng("ar1")}, {3, w.Lng("ar3")}};
    (*reply)["ctrls"].push_back(c);
  }
  json& values = (*reply)["values"];
  if (req.ID == kAdminGroup) {
    for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot) values[SlotField(slot)] = "3";
    (*reply)["readonly"] = true;
  } else if (!IsNew(req.ID)) {
    auto db = api::Database(w);
    if (!db) return w.JSONError(db.error());
    auto stored = db::GetStrByID(**db, "roles", "rights", req.ID);
    if (!stored) return w.JSONError(stored.error());
    std::string rights = Padded(std::move(*stored));
    for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot)
      values[SlotField(slot)] = std::string(1, rights[slot]);
  }
  return w.JSON(*reply);
}

Status GroupsUpdateApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return st;
  // The route saves groups only, and reads the id as the database will ("01" is group 1).
  req.Table = "roles";
  auto canonical = api::RowID(req.ID);
  if (!canonical) return w.JSONError(canonical.error());
  req.ID = std::move(*canonical);
  // Only those who may change groups read the stored rights.
  if (auto st = ws::Access(w.User, req.Table, 3); !st) return w.JSONError(st.error());
  std::string stored;
  if (!IsNew(req.ID)) {
    auto db = api::Database(w);
    if (!db) return w.JSONError(db.error());
    auto read = db::GetStrByID(**db, "roles", "rights", req.ID);
    if (!read) return w.JSONError(read.error());
    stored = std::move(*read);
  }
  std::string rights = Padded(stored);
  json& values = req.Values;
  for (std::size_t slot = 0; slot < ws::kAccessSlots; ++slot) {
    auto it = values.find(SlotField(slot));
    if (it == values.end()) continue;
    std::string text = TextOf(*it);
    if (!text.empty()) rights[slot] = text[0];
    values.erase(it);
  }
  if (rights == stored) {
    values.erase("rights");
  } else {
    values["rights"] = rights;
  }
  if (req.ID == kAdminGroup) return w.JSON({{"id", std::string(kAdminGroup)}});
  auto id = api::DbUpdate(w, req.Table, req.ID, std::move(values));
  if (!id) return w.JSONError(id.error());
  return w.JSON({{"id", *id}});
}

Status GroupsDeleteApi(web::Web& w) {
  api::DeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  // The generic deletion keeps the administrators' group and drops the cached users.
  if (auto st = api::DBDelete(w, "roles", req.ID, req.List); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

}  // namespace velmora::admin
