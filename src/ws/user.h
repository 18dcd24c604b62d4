// A workspace user as the cache keeps it, and the rights model its access checks use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "ws/states.h"

namespace velmora::ws {

//! The number of rights slots.
inline constexpr std::size_t kAccessSlots = 2;
//! The slot of the administration areas.
inline constexpr int kSlotAdmin = 0;
//! The slot of the ticket areas.
inline constexpr int kSlotTickets = 1;

//! The titles of the rights slots, in slot order.
inline constexpr std::array<std::string_view, kAccessSlots> AccessTitles = {"Администрирование",
                                                                            "Обращения"};

//! Resource names (tables or functional areas) and their rights slots. Every table a signed-in
//! user can reach through the generic API is listed, so that none is open to users without
//! rights.
inline constexpr std::array<std::pair<std::string_view, int>, 12> AccessSlots = {{
    {"telegram", kSlotAdmin},
    {"forms", kSlotAdmin},
    {"db", kSlotAdmin},
    {"users", kSlotAdmin},
    {"roles", kSlotAdmin},
    {"bots", kSlotAdmin},
    {"colors", kSlotAdmin},
    {"settings", kSlotAdmin},
    {"storage", kSlotAdmin},
    {"delstorage", kSlotAdmin},
    {"tickets", kSlotTickets},
    {"topics", kSlotTickets},
}};

//! The slot of a resource, or -1 when the resource is not in AccessSlots.
int AccessSlot(std::string_view resource);

//! Rights levels a check asks for.
inline constexpr int kAccessRead = 1;
//! Rights levels a check asks for.
inline constexpr int kAccessWrite = 3;

//! The group whose members pass every check.
inline constexpr std::int64_t kAdminRole = 1;

//! The refusal of a check without a user.
inline constexpr std::string_view kErrUserUndefined = "user is undefined";
//! The refusal of a check with too few rights.
inline constexpr std::string_view kErrAccessDenied = "access denied";

//! Parses a group's rights text: one character per slot, "1" read, "3" read and write, anything
//! else (or a missing character) no access; characters beyond the slots are ignored.
std::array<std::uint8_t, kAccessSlots> ParseRights(std::string_view rights);

//! A workspace user with the parsed rights of its group. Shared by all requests of the user
//! while it is cached; only the password hash changes after loading.
class User {
 public:
  //! Column "id".
  std::int32_t ID = 0;
  //! Login.
  std::string Login;
  //! Display name.
  std::string Name;
  //! Branch number; the generic data API restricts rows by it when not 0.
  std::int64_t Branch = 0;
  //! Group id (column "role"); group 1 is the administrators' group.
  std::int64_t Role = 0;
  //! The group's rights text (column "rights" of "roles"); empty when the group is missing.
  std::string Rights;
  //! The parsed rights, one level per slot.
  std::array<std::uint8_t, kAccessSlots> ParsedRights{};
  //! The user's state store.
  std::unique_ptr<ws::States> States;

  //! The stored password hash (lower-case hexadecimal of the bcrypt text), read as one unit.
  std::string Passhash() const { return *passhash_.load(); }
  //! Replaces the stored hash as one unit (after a password change).
  void SetPasshash(std::string hash) {
    passhash_.store(std::make_shared<const std::string>(std::move(hash)));
  }

  //! Nothing when the user may use the resource at the level (1 read, 3 change), else
  //! "access denied".
  Status Access(std::string_view resource, int level) const;

 private:
  std::atomic<std::shared_ptr<const std::string>> passhash_{std::make_shared<const std::string>()};
};

//! User::Access that also answers a missing user: "user is undefined".
Status Access(const User* user, std::string_view resource, int level);

}  // namespace velmora::ws
