// Session tokens (compact JSON Web Tokens signed with HMAC), the session cookie, and the sign-in,
// sign-out and account routes.
#include "web/auth.h"

#include <array>
#include <charconv>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/format.h"
#include "core/json.h"
#include "core/platform.h"
#include "crypto/crypto.h"
#include "crypto/passwords.h"
#include "db/db.h"
#include "web/templates.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::web {

namespace {

// Signs users in by password and recognises them on later requests by a signed token kept in a
// cookie. HandleAuth checks the password and calls AuthToken, which has SignToken sign the claims
// with the configured key and stores the result through SetCookie. VerifyAuth, given to the router
// as its auth check, goes the other way: GetCookie, ParseToken, then a comparison with the
// workspace and the user's present password hash. Failed sign-ins end in a redirect carrying a
// code, not in an error status.
constexpr std::string_view kBase64URL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding, as tokens carry it.
std::string Base64URLEncode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for input shorter than two bytes.
  // Each full group of three bytes gives four characters: "Man" becomes "TWFu".
  for (; i + 2 < data.size(); i += 3) {
    // The step through uint8_t matters where char is signed: a byte above 127 would otherwise
    // extend its sign over the higher bits.
    std::uint32_t n = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                      (std::uint32_t(std::uint8_t(data[i + 1])) << 8) | std::uint8_t(data[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kBase64URL[(n >> shift) & 63];
  }
  // One byte left over gives two characters and two give three, with zero bits filling the last
  // one: "M" (77) becomes "TQ", from 77 >> 2 = 19 and (77 & 3) << 4 = 16.
  if (std::size_t rest = data.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(data[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(data[i + 1])) << 8;
    out += kBase64URL[(n >> 18) & 63];
    out += kBase64URL[(n >> 12) & 63];
    if (rest == 2) out += kBase64URL[(n >> 6) & 63];
  }
  return out;
}

// Decodes base64url without padding; a stray character or an impossible length is an error.
Result<std::string> Base64URLDecode(std::string_view text) {
  // Built once, on the first call. The value -1 marks bytes outside the alphabet, among them the
  // padding sign "=".
  static const std::array<std::int8_t, 256> table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kBase64URL.size(); ++i)
      t[static_cast<std::uint8_t>(kBase64URL[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  // A single character after the last full group of four carries 6 bits, too few for a byte, so no
  // encoder produces that length.
  if (text.size() % 4 == 1) return Fail("illegal base64 data");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = table[static_cast<std::uint8_t>(c)];
    if (v < 0) return Fail("illegal base64 data");
    // Old bits are never cleared; they just shift out at the top of the unsigned value. At most 12
    // bits are pending at a time, so nothing still needed is lost.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // For "TQ" the count reaches 12, the upper 8 bits give 77 and 4 zero bits remain. "TR" would
    // give the same byte but leave 0001, which the check after the loop refuses, so each byte
    // string has one accepted spelling.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The leftover bits of the last character must be zero in a canonical encoding.
  if ((acc & ((1u << bits) - 1)) != 0) return Fail("illegal base64 data");
  return out;
}

// The HMAC digest size a signing method names, or 0 for a method that is not HMAC.
int HMACBits(std::string_view alg) {
  // The names are compared exactly, case included. Everything else, "none" too, gives 0, which
  // ParseToken refuses.
  if (alg == "HS256") return 256;
  if (alg == "HS384") return 384;
  if (alg == "HS512") return 512;
  return 0;
}

// Reads an integer claim of the type; a missing claim stays 0, another kind of value is an error.
template <class T>
bool ReadClaim(const nlohmann::json& claims, const char* key, T& out) {
  auto it = claims.find(key);
  if (it == claims.end() || it->is_null()) return true;
  if (!it->is_number_integer()) return false;
  if constexpr (std::is_unsigned_v<T>) {
    // The JSON parser keeps non-negative integers as unsigned and negative ones as signed, so both
    // kinds are handled. For a 32-bit unsigned T, 4294967295 passes and 4294967296 is refused.
    if (it->is_number_unsigned()) {
      auto v = it->get<std::uint64_t>();
      if (v > std::numeric_limits<T>::max()) return false;
      out = static_cast<T>(v);
      return true;
    }
    auto v = it->get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
  } else {
    // Checked while still unsigned: 18446744073709551615 read as int64_t would turn into -1 and
    // pass the range check below.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return false;
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(v);
  }
  return true;
}

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string CookieTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = core::platform::UTCTime(tt).value_or(std::tm{});
  // The text takes 29 characters and a terminator.
  char buf[40];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Status 303 makes the browser fetch the new address with GET, so reloading after a posted form
// does not post it again.
void SeeOther(Web& w, std::string location) {
  w.Res.Set("Location", std::move(location));
  w.Res.WriteHeader(303);
}

// The redirect of a failed sign-in to the sign-in page with its code. A wrong login or password
// (the attempt given) is answered when the failed sign-in clock allows.
Status SigninFailure(Web& w, int code, std::string_view ws_text,
                     PasswordAttempt* failed = nullptr) {
  if (failed) w.Res.SendNotBefore(failed->Failed());
  std::string tail = code == kSigninWrong || code == kSigninTooMany
                         ? core::Sprintf("&idaccount=%s", ws_text)
                         : std::string();
  SeeOther(w, core::Sprintf("/%s?code=%d%s", "signin", code, tail));
  // The redirect is already the answer, so the caller reports success and no second error reply is
  // needed.
  return {};
}

}  // namespace

Result<std::string> SignToken(const Claims& claims, std::string_view key) {
  // A signature made with an empty key could be computed by anyone, so signing and parsing both
  // refuse one.
  if (key.empty()) return Fail("key is invalid");
  nlohmann::ordered_json body;
  body["WS"] = claims.WS;
  body["UserID"] = claims.UserID;
  body["CRCPass"] = claims.CRCPass;
  body["exp"] = claims.exp;
  std::string signing =
      Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64URLEncode(body.dump());
  std::string signature = crypto::HMACSHA2(256, key, signing);
  return signing + "." + Base64URLEncode(signature);
}

// The header and body are decoded before the signature is checked because the header names the
// digest to use. The claims are read only once the signature matches.
Result<Claims> ParseToken(std::string_view token, std::string_view key,
                          std::chrono::system_clock::time_point now) {
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return Fail("token contains an invalid number of segments");
  // The signature covers the received text up to the second dot, "a.b" in "a.b.c", not JSON
  // written out again, so key order and spacing in the body do not matter.
  std::string_view signing = token.substr(0, second);

  auto header_text = Base64URLDecode(token.substr(0, first));
  auto body_text = Base64URLDecode(token.substr(first + 1, second - first - 1));
  if (!header_text || !body_text) return Fail("token is malformed: illegal base64 data");
  auto parsed_header = core::ParseJSON<nlohmann::json>(*header_text);
  auto parsed_body = core::ParseJSON<nlohmann::json>(*body_text);
  if (!parsed_header || !parsed_body) return Fail("token is malformed: invalid JSON");
  nlohmann::json& header = *parsed_header;
  nlohmann::json& body = *parsed_body;
  if (!header.is_object() || !body.is_object()) return Fail("token is malformed: invalid JSON");

  std::string alg;
  // A missing "alg" leaves the text empty and a value of another type becomes its JSON form, such
  // as 256; neither names a known method.
  if (auto it = header.find("alg"); it != header.end())
    alg = it->is_string() ? it->get<std::string>() : it->dump();
  int bits = HMACBits(alg);
  if (bits == 0) return Failf("Unexpected signing method: %v", alg);
  if (key.empty()) return Fail("key is invalid");

  auto signature = Base64URLDecode(token.substr(second + 1));
  // The comparison takes the same time wherever the bytes differ, so timing does not show how much
  // of a guessed signature was right.
  if (!signature || !crypto::ConstantTimeEqual(*signature, crypto::HMACSHA2(bits, key, signing)))
    return Fail("signature is invalid");

  Claims claims;
  if (!ReadClaim(body, "WS", claims.WS) || !ReadClaim(body, "UserID", claims.UserID) ||
      !ReadClaim(body, "CRCPass", claims.CRCPass))
    return Fail("token is malformed: could not decode the claims");
  if (auto it = body.find("exp"); it != body.end() && !it->is_null()) {
    if (!it->is_number()) return Fail("token is malformed: invalid type for claim exp");
    // Read as a double, so a fractional time is accepted too. With exp 100 the token holds at
    // 100.0 and is expired at 100.5.
    double exp = it->get<double>();
    auto seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    if (seconds > exp) return Fail("token is expired");
    claims.exp = static_cast<std::int64_t>(exp);
  }
  return claims;
}

// Gives the first cookie with the name, over all Cookie headers. The header's name ignores case,
// the cookie's does not; an empty result means either no such cookie or an empty value.
std::string GetCookie(const Web& w, std::string_view name) {
  for (const auto& [header, value] : w.Req.Headers) {
    if (!EqualFold(header, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = core::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Split at the first "=", so the value may contain further ones.
      auto eq = pair.find('=');
      if (eq == std::string_view::npos || core::TrimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view v = core::TrimSpace(pair.substr(eq + 1));
      // The length check keeps a lone quote from counting as both the opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return {};
}

// The value is written unescaped, so it must not contain a semicolon; a token holds only base64url
// characters and dots.
void SetCookie(Web& w, std::string_view name, std::string_view value,
               std::chrono::seconds lifetime) {
  auto expires = std::chrono::system_clock::now() + lifetime;
  // Over HTTPS the cookie is never sent back over plain HTTP.
  w.Res.Add("Set-Cookie",
            core::Sprintf("%s=%s; Path=/; Expires=%s; HttpOnly; SameSite=Strict%s", name, value,
                          CookieTime(expires), w.Req.TLS ? "; Secure" : ""));
}

// The token and the cookie get the same lifetime, so they run out together. The crc_pass given
// here must be the CRC32 of the stored hash text, since VerifyAuth computes the same.
Status AuthToken(Web& w, std::int32_t ws_id, std::int32_t user_id, std::uint32_t crc_pass) {
  auto now = std::chrono::system_clock::now();
  Claims claims{
      ws_id, user_id, crc_pass,
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch() + kSessionLife)
          .count()};
  auto token = SignToken(claims, core::Cfg().jwt);
  if (!token) return std::unexpected(token.error());
  SetCookie(w, kAuthCookie, *token, kSessionLife);
  return {};
}

bool VerifyAuth(Web& w) {
  std::string cookie = GetCookie(w, kAuthCookie);
  if (cookie.empty() || w.WS == nullptr) return false;
  auto claims = ParseToken(cookie, core::Cfg().jwt, std::chrono::system_clock::now());
  if (!claims) {
    w.LogError(claims.error());
    return false;
  }
  // One key signs the tokens of every workspace, so the workspace is compared too: the same user
  // number may exist in another one.
  if (claims->WS != w.WS->ID) return false;
  auto user = w.WS->User(claims->UserID);
  if (!user) return false;
  // A changed password changes the hash and so, in practice, its CRC32, which ends sessions begun
  // with the old password.
  if (crypto::CRC32((*user)->Passhash()) != claims->CRCPass) return false;
  // UserRef takes the user over first, because w.User is only a plain pointer to what it holds.
  // Nothing in w is set until every check has passed.
  w.UserRef = std::move(*user);
  w.User = w.UserRef.get();
  w.UserID = w.User->ID;
  return true;
}

void InitSessions(WebHandler& router) {
  router.SetAuthCheck(VerifyAuth);
  auto login_page = Page("login", [](Web& w) -> Result<Render> { return DefaultRender(w); });
  router.Handler("signin", login_page, {Get});
  router.Handler("signup", login_page, {Get});
  router.Handler("auth", HandleAuth, {Post});
  router.Handler("logout", HandleLogout, {Get, Auth});
  router.Handler("create", HandleCreate, {Post});
}

Status HandleAuth(Web& w) {
  // Credentials come from the body only: a query string ends up in logs and browser histories.
  std::string login(core::TrimSpace(w.PostFormValue("login").value_or("")));
  // The password is trimmed before it is checked, so code that stores a new one has to trim it the
  // same way.
  std::string password(core::TrimSpace(w.PostFormValue("password").value_or("")));
  // One workspace serves every request in this edition, whatever the form says.
  std::string ws_text = "1";

  // An address with enough checks waiting gets no further one: its attempts cannot hold the
  // workers or push everybody else's answers back.
  PasswordAttempt attempt(w.RealIP);
  if (!attempt.Admitted()) return SigninFailure(w, kSigninTooMany, ws_text);
  ws::WS* space = ws::Get(ws_text);
  if (space == nullptr) return SigninFailure(w, 2, ws_text);
  auto db = space->GetDB();
  if (!db) {
    w.LogError(db.error());
    return SigninFailure(w, 5, ws_text);
  }
  auto row = (*db)->QueryRow("select id, login, passhash from users where LOWER(login) = ?",
                             {ws::LowerLogin(login)});
  // A failed query and an unknown login are answered just like a wrong password, so the reply does
  // not tell whether the login exists; only the query error is logged.
  if (!row || !*row) {
    if (!row) w.LogError(row.error());
    return SigninFailure(w, kSigninWrong, ws_text, &attempt);
  }
  const std::vector<std::string>& user = **row;
  const std::string& passhash = user[2];
  // Only tests that the stored hash is valid hex; the check below gets the text itself. A damaged
  // hash is not the user's mistake, so the attempt is not passed on as failed.
  if (auto decoded = crypto::HexDecode(passhash); !decoded) {
    w.LogError(decoded.error());
    return SigninFailure(w, 4, ws_text);
  }
  if (!crypto::security::CheckPassHash(password, passhash))
    return SigninFailure(w, kSigninWrong, ws_text, &attempt);

  std::int32_t user_id = 0;
  std::from_chars(user[0].data(), user[0].data() + user[0].size(), user_id);
  if (auto st = AuthToken(w, space->ID, user_id, crypto::CRC32(passhash)); !st) {
    w.LogError(st.error());
    return SigninFailure(w, 3, ws_text);
  }
  SeeOther(w, "/");
  return {};
}

Status HandleLogout(Web& w) {
  // A zero lifetime sets Expires to the present moment, and the same name and path make the
  // browser drop the session cookie.
  SetCookie(w, kAuthCookie, "", std::chrono::seconds(0));
  SeeOther(w, w.Home());
  return {};
}

// Creates nothing: whatever the form holds, the browser is sent back to the sign-up page with
// err=2.
Status HandleCreate(Web& w) {
  SeeOther(w, core::Sprintf("/%s?err=%d", "signup", 2));
  return {};
}

}  // namespace velmora::web
