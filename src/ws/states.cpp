// The per-user state store: path walking, typed reads, saving and loading the state file.
#include "ws/states.h"

#include <system_error>

#include "core/app.h"
#include "core/file.h"
#include "ws/state_codec.h"

namespace velmora::ws {

// Keeps one user's tree in memory and rewrites its file as a whole. The public operations on the
// tree take mu_ and then use Walk, Find, Store and SaveLocked, which expect it to be held. Walk
// serves reads and writes alike, so a read may alter the tree; unsaved_ remembers this until a
// save succeeds. Store changes memory alone, and Set and SetAll decide whether to write.
States::States(std::uint64_t state_id) : state_id_(state_id) {}

std::filesystem::path States::FilePath(std::uint64_t state_id) {
  // State id 4294967303 is (1 << 32) + 7: workspace 1, user 7.
  auto ws_id = static_cast<std::int64_t>(state_id >> 32);
  auto user_id = static_cast<std::uint32_t>(state_id & 0xffffffffu);
  return core::WSPath(ws_id, std::to_string(user_id) + std::string(kStateExt));
}

Result<std::unique_ptr<States>> States::Load(std::uint64_t state_id) {
  auto store = std::make_unique<States>(state_id);
  auto path = FilePath(state_id);
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before ec, which may also be set for a missing file; in the other order a user without
  // a state file could not be loaded.
  if (status.type() == std::filesystem::file_type::not_found) return store;
  auto fail = [&](Error cause) {
    std::string text = core::Sprintf("state.Load %d %s", state_id, cause.Message());
    return std::unexpected(Error(std::move(text), std::move(cause)));
  };
  if (ec) return fail(Error(core::Sprintf("stat %s: %s", path.string(), ec.message())));
  auto bytes = core::ReadWholeFile(path);
  if (!bytes) return fail(bytes.error());
  auto tree = DecodeStates(*bytes);
  if (!tree) return fail(tree.error());
  store->tree_ = std::move(*tree);
  return store;
}

Status States::Save() {
  std::lock_guard lock(mu_);
  return SaveLocked();
}

Status States::SaveLocked() {
  auto written =
      core::WriteFileAtomic(FilePath(state_id_), EncodeStates(tree_), core::kPrivateFile);
  if (!written) {
    std::string text = core::Sprintf("state.Save %d %s", state_id_, written.error().Message());
    return std::unexpected(Error(std::move(text), written.error()));
  }
  // Reached after a successful write alone, so after a failure the next Set tries again even if
  // its value is unchanged.
  unsaved_ = false;
  return {};
}

// For "a//b/c" this enters "a" and "b", leaves "c" in path and reports level 2. A path without a
// slash gives the root at level 0, and "a/" leaves an empty last part, which is then used as a key
// in "a".
Map* States::Walk(std::string_view& path, std::size_t* level) {
  Map* node = &tree_;
  std::size_t depth = 0;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
    std::string_view part = path.substr(0, slash);
    // The prefix goes before the empty-part check; otherwise the continue would find the same
    // slash forever.
    path.remove_prefix(slash + 1);
    if (part.empty()) continue;
    // On this exit level is not written, and maps created for earlier parts stay in the tree.
    if (++depth > kMaxDepth) return nullptr;
    auto it = node->find(part);
    if (it == node->end()) {
      it = node->emplace(std::string(part), Value(Map{})).first;
      unsaved_ = true;
    } else if (it->second.GetKind() != Kind::Map) {
      it->second = Value(Map{});
      unsaved_ = true;
    }
    // Both branches above leave a Map here, so Get cannot give nullptr.
    node = it->second.Get<Kind::Map>();
  }
  if (level != nullptr) *level = depth;
  return node;
}

const Value* States::Find(std::string_view path) {
  Map* node = Walk(path);
  if (node == nullptr) return nullptr;
  // Walk took path by reference, so it now holds just the last part.
  auto it = node->find(path);
  return it == node->end() ? nullptr : &it->second;
}

bool States::Store(std::string_view path, Value value) {
  std::size_t level = 0;
  Map* node = Walk(path, &level);
  // Adds the maps above the value to those inside it: at level 2, a value of depth 3 needs a
  // kMaxDepth of at least 5.
  if (node == nullptr || level + MapDepth(value) > kMaxDepth) return false;
  auto it = node->find(path);
  // Equality includes the kind, so putting Int64 5 over Int 5 counts as a change.
  if (it != node->end() && it->second == value) return false;
  node->insert_or_assign(std::string(path), std::move(value));
  unsaved_ = true;
  return true;
}

void States::Set(std::string_view path, Value value) {
  std::lock_guard lock(mu_);
  // The result is ignored because Walk may have changed the tree even when Store returns false;
  // unsaved_ covers both cases.
  Store(path, std::move(value));
  // The same value again costs no write, unless the file is behind the tree.
  if (unsaved_) (void)SaveLocked();
}

void States::SetAll(std::vector<std::pair<std::string, Value>> values) {
  std::lock_guard lock(mu_);
  // Pairs are applied in order, so the last one wins when a path repeats.
  for (auto& [path, value] : values) Store(path, std::move(value));
  if (unsaved_) (void)SaveLocked();
}

Value States::GetDef(std::string_view path, Value def) {
  std::lock_guard lock(mu_);
  const Value* v = Find(path);
  if (v == nullptr || v->IsNull()) return def;
  return *v;
}

std::optional<Map> States::GetMap(std::string_view path) {
  std::lock_guard lock(mu_);
  const Value* v = Find(path);
  if (v == nullptr) return std::nullopt;
  const Map* map = v->Get<Kind::Map>();
  if (map == nullptr) return std::nullopt;
  return *map;
}

Value States::GetRuntime(std::string_view key, Value def) {
  std::lock_guard lock(mu_);
  auto it = runtime_.find(key);
  if (it != runtime_.end()) return it->second;
  // The first default sticks: a later call with another default gets this one until SetRuntime
  // replaces it.
  runtime_.emplace(std::string(key), def);
  return def;
}

void States::SetRuntime(std::string_view key, Value value) {
  std::lock_guard lock(mu_);
  runtime_.insert_or_assign(std::string(key), std::move(value));
}

Map States::Tree() {
  std::lock_guard lock(mu_);
  return tree_;
}

}  // namespace velmora::ws
