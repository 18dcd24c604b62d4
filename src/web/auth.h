// Sessions: the signed session token in the cookie "auth", the session check, and the sign-in,
// sign-out and account routes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "web/router.h"
#include "web/throttle.h"
#include "web/web.h"

namespace velmora::web {

//! The claims of a session token, serialised in this key order.
struct Claims {
  std::int32_t WS = 0;
  std::int32_t UserID = 0;
  //! CRC-32 of the user's stored password hash text.
  std::uint32_t CRCPass = 0;
  //! Expiry in whole seconds since 1970-01-01 UTC.
  std::int64_t exp = 0;
};

//! How long a session and its cookie last.
inline constexpr std::chrono::seconds kSessionLife{2'592'000};
//! The session cookie's name.
inline constexpr std::string_view kAuthCookie = "auth";
//! Sign-in result codes of the sign-in page's query: no such login or a wrong password, and an
//! attempt refused unchecked because its address has too many checks waiting.
inline constexpr int kSigninWrong = 1;
inline constexpr int kSigninTooMany = 6;

//! The compact token of the claims, signed with HMAC-SHA-256 under the key. An empty key is
//! refused: anyone could sign with it.
Result<std::string> SignToken(const Claims& claims, std::string_view key);
//! The claims of a token signed with HS256, HS384 or HS512 under the key, unless it has expired
//! at the time. Any other signing method fails with "Unexpected signing method: <alg>".
Result<Claims> ParseToken(std::string_view token, std::string_view key,
                          std::chrono::system_clock::time_point now);

//! Signs a session of the user and sets the session cookie; returns the signing error.
Status AuthToken(Web& w, std::int32_t ws_id, std::int32_t user_id, std::uint32_t crc_pass);
//! True when the session cookie holds a valid token of the request's workspace and of a user whose
//! current password hash matches; sets User of the context. Token failures are logged.
bool VerifyAuth(Web& w);
//! The value of the first cookie of the name, or empty text.
std::string GetCookie(const Web& w, std::string_view name);
//! Adds the cookie with Path "/", Expires = now + lifetime, HttpOnly and SameSite Strict.
void SetCookie(Web& w, std::string_view name, std::string_view value,
               std::chrono::seconds lifetime);

//! Route "auth": signs in with the form fields "login" and "password".
Status HandleAuth(Web& w);
//! Route "logout": clears the session cookie and goes home.
Status HandleLogout(Web& w);
//! Route "create": account creation is closed in this edition.
Status HandleCreate(Web& w);

//! Gives the router its session check and the handlers of "auth", "logout", "create", "signin"
//! and "signup".
void InitSessions(WebHandler& router);

}  // namespace velmora::web
