// The per-ticket polling counters of a workspace.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace velmora::ws {

//! The polling state of one open ticket.
struct NfyItem {
  //! The number of the ticket's messages (JSON "counter").
  std::int64_t Counter = 0;
  //! The user who wrote the last message (JSON "user").
  std::int64_t User = 0;
  //! The ticket's random key half; never serialised.
  std::string Key;
  //! Equal when every field is equal.
  bool operator==(const NfyItem&) const = default;
};

//! JSON object {"counter", "user"}.
void to_json(nlohmann::ordered_json& j, const NfyItem& item);
//! The same for plain json.
void to_json(nlohmann::json& j, const NfyItem& item);

//! Counters by ticket id, kept in memory only.
class Notify {
 public:
  //! Sets the item of a ticket.
  void Set(std::int64_t ticket, NfyItem item);
  //! The item of a ticket; a zero item when there is none.
  NfyItem Get(std::int64_t ticket) const;
  //! Removes the item of a ticket.
  void Delete(std::int64_t ticket);

 private:
  mutable std::shared_mutex mut_;  // guards items_
  std::unordered_map<std::int64_t, NfyItem> items_;
};

}  // namespace velmora::ws
