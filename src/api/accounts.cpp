// The rules that protect the account creator and the administrators' group.
#include "api/accounts.h"

#include <algorithm>
#include <charconv>

#include "api/data.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::api {

namespace {
// The account creator and the administrators' group made at installation.
constexpr std::string_view kCreator = "1";
constexpr std::string_view kAdminGroup = "1";
}  // namespace

// from_chars accepts a leading minus but no plus sign or blank, and the whole text must be
// consumed, so "12a", " 7" and numbers beyond 64 bits fail, while "-03" becomes "-3".
Result<std::string> RowID(std::string_view id) {
  if (id.empty()) return std::string();
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec != std::errc() || end != id.data() + id.size())
    return Failf("strconv.ParseInt: parsing \"%s\": invalid syntax", id);
  return std::to_string(n);
}

std::vector<std::string> RowIDs(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& id : list) {
    // RowID succeeds with "" for an empty text, so the second test is needed to keep empty ids out
    // of the list.
    auto canonical = RowID(id);
    if (canonical && !canonical->empty()) out.push_back(std::move(*canonical));
  }
  return out;
}

namespace detail {

bool ProtectAccounts(const web::Web& w, std::string_view table, std::string_view id,
                     nlohmann::ordered_json& values) {
  if (table == "roles") return id != kAdminGroup;
  if (table != "users" || id != kCreator) return true;
  // Erasing by key does nothing when the key is absent, so partial saves pass through unchanged.
  values.erase("role");
  values.erase("branch");
  if (!w.User || w.User->ID != 1) {
    values.erase("login");
    values.erase("passhash");
  }
  return true;
}

Status ProtectAccountsFromDelete(const web::Web& w, std::string_view table, std::string_view id,
                                 std::vector<std::string>& list) {
  std::string_view kept;
  std::string_view refusal;
  if (table == "users") {
    kept = kCreator;
    refusal = "errdeladmin";
  } else if (table == "roles") {
    kept = kAdminGroup;
    refusal = "errdelgroup";
  } else {
    return {};
  }
  if (id == kept) return Fail(w.Lng(refusal));
  // The creator or group is dropped from a mixed list without an error, and the other rows stay.
  // The comparison is textual, so "01" would slip past if the ids were not canonical.
  std::erase(list, std::string(kept));
  return {};
}

void DropCachedAccounts(const web::Web& w, std::string_view table, std::string_view id) {
  if (!w.WS) return;
  if (table == "roles") {
    // Any cached user may belong to the group.
    w.WS->ClearUser(0);
  } else if (table == "users") {
    // An id that is empty, not positive or too large for 32 bits falls back to 0, the same call as
    // for roles.
    std::int32_t n = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    w.WS->ClearUser(ec == std::errc() && end == id.data() + id.size() && n > 0 ? n : 0);
  }
}

}  // namespace detail
}  // namespace velmora::api
