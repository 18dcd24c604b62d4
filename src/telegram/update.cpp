// Decoding updates field by field (so a field of the wrong type is a clear error, not a
// surprise later) and remembering recent update ids per bot.
#include "telegram/update.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace velmora::telegram {
namespace {

using json = nlohmann::json;

// Turns a webhook body into a TgUpdate and tells a first delivery from a repeat. ParseUpdate
// bounds the size and nesting before it reads fields; the helpers below it throw on a mismatch,
// and its try block turns that into an error result, so they must be called from inside it.
// FirstDelivery works apart from the decoding, on per-bot memory guarded by one mutex. That memory
// lives in the process, so a restart begins with none.
constexpr std::size_t kMaxUpdateDepth = 32;
// A photo arrives in a handful of sizes; more is not a real update.
constexpr std::size_t kMaxPhotoSizes = 32;

// A missing or null key leaves out as it was, so the struct's initializer serves as the default. A
// value that get cannot convert, such as a number for a string, throws.
template <class T>
void Field(const json& j, std::string_view key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = it->get<T>();
}

// The returned pointer refers into j, so it must not outlive the parsed JSON.
const json* Object(const json& j, std::string_view key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw std::runtime_error(std::string(key) + " is not an object");
  return &*it;
}

// Serves audio too, since Audio is an alias of Document.
telegram::Document ReadDocument(const json& j) {
  telegram::Document d;
  Field(j, "file_id", d.FileID);
  Field(j, "file_name", d.FileName);
  Field(j, "mime_type", d.MimeType);
  Field(j, "file_size", d.FileSize);
  return d;
}

TgMessage ReadMessage(const json& m) {
  TgMessage msg;
  if (const json* from = Object(m, "from")) {
    TgUser u;
    Field(*from, "id", u.ID);
    Field(*from, "is_bot", u.IsBot);
    Field(*from, "first_name", u.FirstName);
    Field(*from, "last_name", u.LastName);
    Field(*from, "username", u.Username);
    msg.From = std::move(u);
  }
  if (const json* chat = Object(m, "chat")) {
    Field(*chat, "id", msg.ChatID);
    Field(*chat, "type", msg.ChatType);
  }
  Field(m, "text", msg.Text);
  Field(m, "caption", msg.Caption);
  if (auto it = m.find("photo"); it != m.end() && !it->is_null()) {
    // Checked before any size is copied: 32 entries pass, 33 reject the whole update.
    if (!it->is_array() || it->size() > kMaxPhotoSizes)
      throw std::runtime_error("photo is not a list of sizes");
    for (const json& s : *it) {
      PhotoSize size;
      Field(s, "file_id", size.FileID);
      Field(s, "file_size", size.FileSize);
      Field(s, "width", size.Width);
      Field(s, "height", size.Height);
      msg.Photo.push_back(std::move(size));
    }
  }
  if (const json* doc = Object(m, "document")) msg.Document = ReadDocument(*doc);
  if (const json* audio = Object(m, "audio")) msg.Audio = ReadDocument(*audio);
  if (const json* voice = Object(m, "voice")) {
    telegram::Voice v;
    Field(*voice, "file_id", v.FileID);
    Field(*voice, "mime_type", v.MimeType);
    Field(*voice, "file_size", v.FileSize);
    msg.Voice = std::move(v);
  }
  return msg;
}

// Both members hold the same ids: order gives age for eviction, ids gives quick lookup. Change
// them together.
struct Remembered {
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> order;
  std::unordered_set<std::int64_t> ids;
};

std::mutex seen_mu;
std::unordered_map<std::int32_t, Remembered> seen;

}  // namespace

Result<TgUpdate> ParseUpdate(std::string_view body) {
  if (body.size() > kMaxUpdate)
    return Failf("update of %d bytes is larger than %d", body.size(), kMaxUpdate);
  auto parsed = core::ParseJSON<json>(body, kMaxUpdateDepth);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return Fail("update is not an object");
  try {
    TgUpdate update;
    Field(*parsed, "update_id", update.UpdateID);
    if (const json* m = Object(*parsed, "message")) update.Message = ReadMessage(*m);
    return update;
  } catch (const std::exception& e) {
    return Failf("bad update: %s", e.what());
  }
}

bool FirstDelivery(std::int32_t bot, std::int64_t update_id) {
  if (update_id == 0) return true;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(seen_mu);
  Remembered& r = seen[bot];
  // Evicts before inserting, so a bot with 20,000 ids drops its oldest and ends at 20,000 again.
  while (!r.order.empty() &&
         (now - r.order.front().first > kUpdateMemory || r.order.size() >= kMaxRemembered)) {
    r.ids.erase(r.order.front().second);
    r.order.pop_front();
  }
  // A repeat does not renew the stored time: an id first seen at minute 0 is refused at minute 9
  // but counts as new at minute 11.
  if (!r.ids.insert(update_id).second) return false;
  r.order.emplace_back(now, update_id);
  return true;
}

void ForgetUpdatesForTests() {
  std::lock_guard lock(seen_mu);
  seen.clear();
}

}  // namespace velmora::telegram
