// Users of a workspace: saving with the account rules and deleting without the creator.
#include <charconv>
#include <cstdint>

#include "admin/admin.h"
#include "admin/values.h"
#include "api/api.h"
#include "api/request.h"
#include "crypto/passwords.h"
#include "ws/ws.h"

namespace velmora::admin {

namespace {

using json = nlohmann::ordered_json;

// The account creator: nobody moves it to another group or branch, and only the creator
// changes its login and password.
constexpr std::string_view kCreator = "1";

// An unsigned 32-bit number written in decimal, or nothing.
std::optional<std::uint32_t> ParseUint32(std::string_view text) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

void ClearUser(web::Web& w, std::int64_t id) {
  if (w.WS) w.WS->ClearUser(static_cast<std::int32_t>(id));
}

}  // namespace

Status UsersUpdateApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return st;
  json& values = req.Values;
  if (req.ID == kCreator) {
    values.erase("branch");
    values.erase("role");
    if (!w.User || w.User->ID != 1) {
      values.erase("login");
      values.erase("password");
    }
  }
  std::optional<std::string> password;
  if (auto it = values.find("password"); it != values.end()) password = TextOf(*it);
  values.erase("password");

  const bool is_new = req.ID.empty() || req.ID == "0";
  if (!is_new) {
    if (values.contains("branch") || values.contains("role") || values.contains("login") ||
        password) {
      std::int64_t id = 0;
      auto [end, ec] = std::from_chars(req.ID.data(), req.ID.data() + req.ID.size(), id);
      if (ec != std::errc() || end != req.ID.data() + req.ID.size()) {
        return w.JSONError(
            core::Sprintf("strconv.ParseInt: parsing \"%s\": invalid syntax", req.ID));
      }
      ClearUser(w, id);
    }
  } else if (!password || password->empty()) {
    return w.JSONErrorLang("errpass");
  }

  if (auto it = values.find("login"); it != values.end()) {
    std::string login = TextOf(*it);
    auto db = api::detail::Database(w);
    if (!db) return w.JSONError(db.error());
    // Sign-in finds a user by the lower-cased login, so two logins that differ only in the case
    // of Latin letters would be one account to it: they count as the same login here too.
    auto rows = (*db)->Query("SELECT id FROM users WHERE LOWER(login)=?", {ws::LowerLogin(login)});
    if (!rows) return w.JSONError(rows.error());
    while (true) {
      auto next = rows->Next();
      if (!next) return w.JSONError(next.error());
      if (!*next) break;
      if (rows->Text(0) != req.ID) return w.JSONErrorLang("errexistlogin", login);
    }
  }

  if (password && !password->empty()) {
    auto hash = crypto::security::GetPassHash(*password);
    if (!hash) return w.JSONError(hash.error());
    values["passhash"] = std::move(*hash);
  }
  auto id = api::DbUpdate(w, req.Table, req.ID, std::move(values));
  if (!id) return w.JSONError(id.error());
  return w.JSON({{"id", *id}});
}

Status UsersDeleteApi(web::Web& w) {
  api::DeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (!req.ID.empty()) {
    if (req.ID == kCreator) return w.JSONErrorLang("errdeladmin");
    if (auto id = ParseUint32(req.ID)) ClearUser(w, *id);
  } else {
    std::vector<std::string> list;
    for (std::string& id : req.List) {
      if (id == kCreator) continue;
      auto n = ParseUint32(id);
      if (!n) continue;
      ClearUser(w, *n);
      list.push_back(std::move(id));
    }
    req.List = std::move(list);
  }
  if (auto st = api::DBDelete(w, req.Table, req.ID, req.List); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

}  // namespace velmora::admin
