// Users of a workspace: saving with the account rules and deleting without the creator.
#include <cstdint>

#include "admin/admin.h"
#include "admin/values.h"
#include "api/data.h"
#include "crypto/passwords.h"
#include "ws/ws.h"

namespace velmora::admin {

namespace {

using json = nlohmann::ordered_json;

// The account creator: nobody moves it to another group or branch, and only the creator
// changes its login and password.
constexpr std::string_view kCreator = "1";

}  // namespace

Status UsersUpdateApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return st;
  // The route saves users only, and reads the id as the database will ("01" is the creator).
  req.Table = "users";
  auto id = api::RowID(req.ID);
  if (!id) return w.JSONError(id.error());
  req.ID = std::move(*id);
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
  // Sign-in trims what is typed, so the password is kept trimmed too.
  if (auto it = values.find("password"); it != values.end())
    password = std::string(core::TrimSpace(TextOf(*it)));
  values.erase("password");

  const bool is_new = req.ID.empty() || req.ID == "0";
  if (is_new && (!password || password->empty())) return w.JSONErrorLang("errpass");
  if (password && !password->empty() && !PasswordLongEnough(*password))
    return w.JSONErrorLang("epass");

  if (auto it = values.find("login"); it != values.end()) {
    std::string login = TextOf(*it);
    auto db = api::Database(w);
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
  auto saved = api::DbUpdate(w, req.Table, req.ID, std::move(values));
  if (!saved) return w.JSONError(saved.error());
  return w.JSON({{"id", *saved}});
}

Status UsersDeleteApi(web::Web& w) {
  api::DeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  // The generic deletion keeps the creator and drops the deleted users from the cache.
  if (auto st = api::DBDelete(w, "users", req.ID, req.List); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

}  // namespace velmora::admin
