// The rules that protect the account creator and the administrators' group, whichever route
// writes the users and roles tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "web/web.h"

namespace velmora::api::detail {

//! Drops what nobody may change through a save of the table's row: the creator's group and
//! branch, and its login and password unless the creator saves. False when the row is not
//! written at all (the administrators' group). The id is canonical.
bool ProtectAccounts(const web::Web& w, std::string_view table, std::string_view id,
                     nlohmann::ordered_json& values);
//! Refuses deleting the creator or the administrators' group by id, and leaves them out of a
//! list. The ids are canonical.
Status ProtectAccountsFromDelete(const web::Web& w, std::string_view table, std::string_view id,
                                 std::vector<std::string>& list);
//! After a change of users or roles, the cached users it may touch are read again at their next
//! request, so changed rights and passwords take effect at once.
void DropCachedAccounts(const web::Web& w, std::string_view table, std::string_view id);

}  // namespace velmora::api::detail
