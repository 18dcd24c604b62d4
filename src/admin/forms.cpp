// Public forms of a workspace: the list with each form's public address, and saving a form
// under a cleaned, unique name.
#include <vector>

#include "admin/admin.h"
#include "admin/values.h"
#include "api/data.h"
#include "core/format.h"
#include "sys/text.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::admin {

namespace {

using json = nlohmann::ordered_json;

// What a form name may not hold besides control characters: it becomes part of an address.
constexpr std::string_view kNameForbidden = " \\/`'\"";

// The refusal of a name another form has.
constexpr std::string_view kFormExists = "Форма %s уже существует";

// The path with "." and ".." elements resolved and repeated slashes joined, always rooted.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    // Characters that would end or change the path are written as escapes.
    for (unsigned char c : part) {
      if (c <= 0x20 || c == 0x7F || c == '%' || c == '?' || c == '#') {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string FormAddress(std::string_view host, std::string_view name) {
  return "https://" + std::string(host) + CleanPath("/form/" + std::string(name));
}

std::string FormName(std::string_view name) {
  return sys::ValidatePath(name, kNameForbidden, U'-');
}

Status FormsApi(web::Web& w) {
  if (auto st = ws::Access(w.User, "forms", ws::kAccessRead); !st) return w.JSONError(st.error());
  if (!w.WS) return w.JSONError("workspace is undefined");
  auto db = w.WS->GetDB();
  if (!db) return w.JSONError(db.error());
  json forms = json::array();
  {
    auto rows = (*db)->Query("SELECT id, name, title FROM forms ORDER BY name");
    if (!rows) return w.JSONError(rows.error());
    for (;;) {
      auto next = rows->Next();
      if (!next) return w.JSONError(next.error());
      if (!*next) break;
      std::string name = rows->Text(1);
      std::string url = FormAddress(w.Host, name);
      forms.push_back(
          {{"id", rows->Text(0)}, {"name", name}, {"title", rows->Text(2)}, {"url", url}});
    }
  }
  json reply = json::object();
  if (!forms.empty()) reply["forms"] = std::move(forms);
  return w.JSON(reply);
}

Status FormCreateApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "forms", ws::kAccessWrite); !st) return w.JSONError(st.error());
  // The route saves forms only, and reads the id as the database will.
  req.Table = "forms";
  auto id = api::RowID(req.ID);
  if (!id) return w.JSONError(id.error());
  req.ID = std::move(*id);
  req.Values.erase("id");
  if (auto it = req.Values.find("name"); it != req.Values.end()) {
    std::string name = FormName(TextOf(*it));
    *it = name;
    if (!w.WS) return w.JSONError("workspace is undefined");
    auto db = w.WS->GetDB();
    if (!db) return w.JSONError(db.error());
    auto found = (*db)->QueryText("SELECT id FROM forms WHERE name=?", {name});
    if (found) {
      // Only the form that has the name may keep it.
      if (*found != req.ID) return w.JSONError(core::Sprintf(kFormExists, name));
    } else if (!found.error().Is(ErrorKind::NoRows)) {
      return w.JSONError(found.error());
    }
  }
  auto saved = api::DbUpdate(w, req.Table, req.ID, std::move(req.Values));
  if (!saved) return w.JSONError(saved.error());
  return w.JSON({{"id", *saved}});
}

}  // namespace velmora::admin
