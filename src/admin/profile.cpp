// The signed-in user's own profile and password.
#include "admin/admin.h"
#include "admin/values.h"
#include "api/data.h"
#include "core/format.h"
#include "core/json.h"
#include "crypto/crypto.h"
#include "crypto/passwords.h"
#include "db/base.h"
#include "sys/text.h"
#include "web/auth.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::admin {

namespace {

using json = nlohmann::ordered_json;

struct SettingsReq {
  std::string Name, Email, Phone, Telegram;
  bool Update = false;
};
void from_json(const json& j, SettingsReq& r) {
  core::ReadKey(j, "name", r.Name);
  core::ReadKey(j, "email", r.Email);
  core::ReadKey(j, "phone", r.Phone);
  core::ReadKey(j, "telegram", r.Telegram);
  core::ReadKey(j, "update", r.Update);
}

struct CheckPassReq {
  std::string Pass;
};
void from_json(const json& j, CheckPassReq& r) { core::ReadKey(j, "pass", r.Pass); }

// Nothing when the password is the signed-in user's current one, else the "ecurpass" text. The
// check runs under the failed sign-in clock: a wrong password is answered when the clock allows,
// and an address with too many checks waiting is refused without one.
Status CheckCurrent(web::Web& w, std::string_view password) {
  if (!w.User) return Fail("user is undefined");
  web::PasswordAttempt attempt(w.RealIP);
  if (!attempt.Admitted()) return Fail(w.Lng("emanypass"));
  if (!crypto::security::CheckPassHash(password, w.User->Passhash())) {
    w.Res.SendNotBefore(attempt.Failed());
    return Fail(w.Lng("ecurpass"));
  }
  return {};
}

// Stores the new password and renews the session with it; sessions made with the old one end.
Status ChangePassword(web::Web& w) {
  // Passwords come from the body only: a query string would reach the access log.
  std::string current(core::TrimSpace(w.PostFormValue("pass").value_or("")));
  std::string next(core::TrimSpace(w.PostFormValue("newpass").value_or("")));
  if (auto st = CheckCurrent(w, current); !st) return st;
  if (!PasswordLongEnough(next)) return Fail(w.Lng("epass"));
  auto hash = crypto::security::GetPassHash(next);
  if (!hash) return std::unexpected(hash.error());
  auto db = api::Database(w);
  if (!db) return std::unexpected(db.error());
  if (auto done = (*db)->Exec("UPDATE users SET passhash=? where id=?", {*hash, w.User->ID}); !done)
    return std::unexpected(done.error());
  w.User->SetPasshash(*hash);
  return web::AuthToken(w, w.WS->ID, w.User->ID, crypto::CRC32(*hash));
}

// The text cut to the declared size of the users field, as every saved row is.
std::string Fit(std::string_view field, const std::string& text) {
  const db::Table* users = db::GetBase().Schema("users");
  const db::Field* f = users ? users->GetField(field) : nullptr;
  if (!f || f->ColType != db::TypeStr || f->Size <= 0) return text;
  return std::string(sys::CutRunes(text, static_cast<std::size_t>(f->Size)));
}

}  // namespace

Status SettingsApi(web::Web& w) {
  SettingsReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (!w.User) return w.JSONError("user is undefined");
  auto db = api::Database(w);
  if (!db) return w.JSONError(db.error());
  if (req.Update) {
    // Another Telegram name takes the user off the team list: the chat bound to the old name
    // must not keep receiving the workspace's notifications.
    std::string telegram = Fit("telegram", req.Telegram);
    auto done = (*db)->Exec(
        "UPDATE users SET name=?, email=?, phone=?, chatid=iif(lower(ltrim(telegram, '@')) = "
        "lower(ltrim(?, '@')), chatid, 0), telegram=? WHERE id=?",
        {Fit("name", req.Name), Fit("email", req.Email), Fit("phone", req.Phone), telegram,
         telegram, w.User->ID});
    if (!done) return w.JSONError(done.error());
  }
  auto row = (*db)->QueryRow("SELECT login, name, email, phone, telegram FROM users WHERE id=?",
                             {w.User->ID});
  if (!row) return w.JSONError(row.error());
  if (!*row) return w.JSONError(w.Lng("notfoundrow"));
  json reply = json::object();
  const char* keys[] = {"login", "name", "email", "phone", "telegram"};
  for (std::size_t i = 0; i < std::size(keys) && i < (*row)->size(); ++i) {
    if (!(**row)[i].empty()) reply[keys[i]] = (**row)[i];
  }
  return w.JSON(reply);
}

Status CheckPassApi(web::Web& w) {
  CheckPassReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = CheckCurrent(w, req.Pass); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

Status ChangePassApi(web::Web& w) {
  // The form always ends on the home page; a failure only reaches the error log, and the
  // client checks the current password before it posts.
  if (auto st = ChangePassword(w); !st) w.LogError(st.error());
  w.Res.Set("Location", w.Home());
  w.Res.WriteHeader(303);
  return {};
}

}  // namespace velmora::admin
