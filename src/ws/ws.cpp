// The workspace registry: lookups, the list file, database opening and the user cache.
#include "ws/ws.h"

#include <cstdio>

#include <fmt/format.h>

#include "core/app.h"
#include "core/file.h"
#include "db/gui.h"
#include "sys/idkey.h"
#include "sys/text.h"
#include "ws/registry.h"

namespace velmora::ws {
namespace detail {

// Keeps the process-wide list of workspaces and finds them through two indexes, by URL key and by
// alias, that store positions in that list. Init fills the registry through ReadList, and lookups
// then hand out raw pointers to records the list owns. The helpers ending in Locked take no lock
// themselves and rely on the caller holding the registry mutex. Each WS opens its database and
// loads its users on demand under its own mutex.
Registry& Reg() {
  static Registry registry;
  return registry;
}

WS* GetByIDLocked(const Registry& r, std::int32_t id) {
  auto it = r.by_url.find(URLKey(id));
  return it == r.by_url.end() ? nullptr : r.list[it->second].get();
}

std::string ListTextLocked(const Registry& r) {
  std::string out;
  for (const auto& ws : r.list) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(ws->Last.time_since_epoch()).count();
    // Without an alias the line ends in a space; ReadList takes a line of two fields as having no
    // alias.
    out += fmt::format("{} {} {}\n", ws->ID, seconds, ws->Alias);
  }
  return out;
}

Status SaveLocked(const Registry& r) {
  return core::WriteFileAtomic(core::AppDir() / kListFile, ListTextLocked(r), core::kPrivateFile);
}

}  // namespace detail

namespace {

using detail::Reg;
using detail::Registry;

}  // namespace

std::string URLKey(std::int32_t id) { return sys::URLKey(static_cast<std::uint32_t>(id)); }

WS::WS(std::int32_t id, std::chrono::system_clock::time_point last, std::string alias)
    : ID(id), Last(last), Alias(std::move(alias)) {}

std::string WS::GetID() const {
  Registry& r = Reg();
  std::shared_lock lock(r.mut);
  // Searches the index instead of returning the Alias field: when two lines share an alias the
  // later one owns it, and the earlier workspace must answer with its number.
  for (const auto& [alias, index] : r.by_alias)
    if (r.list[index].get() == this) return alias;
  return std::to_string(ID);
}

Result<db::DB*> WS::GetDB() {
  // The usual path takes no lock; this acquire pairs with the release store below, so a reader
  // that sees the pointer also sees the finished database object.
  if (db::DB* open = db_.load(std::memory_order_acquire)) return open;
  std::unique_lock lock(mut_);
  // Another thread may have opened the database while this one waited for the lock.
  if (db::DB* open = db_.load(std::memory_order_acquire)) return open;
  auto opened =
      db::DB::Open(core::DriverName, core::WSPath(ID, kDBFile), core::WSPath(ID, kStorageDir));
  if (!opened) return std::unexpected(opened.error());
  db_owner_ = std::move(*opened);
  db_.store(db_owner_.get(), std::memory_order_release);
  return db_owner_.get();
}

Result<std::shared_ptr<ws::User>> WS::User(std::int32_t id) {
  {
    std::shared_lock lock(mut_);
    if (auto it = users_.find(id); it != users_.end()) return it->second;
  }
  // Called with no lock held, because GetDB may lock mut_ exclusively and a shared_mutex must not
  // be locked twice by one thread.
  auto database = GetDB();
  if (!database) return std::unexpected(database.error());

  std::unique_lock lock(mut_);
  // Another request may have loaded the user meanwhile; a second record would mean a second
  // state store writing the same file.
  if (auto it = users_.find(id); it != users_.end()) return it->second;

  auto user = std::make_shared<ws::User>();
  {
    auto rows = (*database)->Query(kUserQuery, {id});
    if (!rows) return std::unexpected(rows.error());
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    // ErrorKind::NoRows lets a caller tell a missing user from a database failure.
    if (!*next) return Fail("sql: no rows in result set", ErrorKind::NoRows);
    user->ID = static_cast<std::int32_t>(rows->Int(0));
    user->Login = rows->Text(1);
    user->SetPasshash(rows->Text(2));
    user->Name = rows->Text(3);
    user->Branch = rows->Int(4);
    user->Role = rows->Int(5);
    user->Rights = rows->Text(6);  // NULL (no such group) reads as no rights
  }
  user->ParsedRights = ParseRights(user->Rights);

  // Both halves are made unsigned before widening, so no sign bits spill into the workspace half.
  // Workspace 2 with user 7 gives 8589934599, which States::FilePath splits again.
  std::uint64_t state_id =
      (std::uint64_t{static_cast<std::uint32_t>(ID)} << 32) + static_cast<std::uint32_t>(user->ID);
  auto states = States::Load(state_id);
  if (!states) return std::unexpected(states.error());
  user->States = std::move(*states);

  // Cached after every step has succeeded, so a failed load leaves no half-filled record and the
  // next call starts over.
  users_.insert_or_assign(id, user);
  return user;
}

void WS::ClearUser(std::int32_t id) {
  std::unique_lock lock(mut_);
  if (id <= 0) {
    // This drops the cache's references; requests still holding a shared_ptr keep their old record
    // alive.
    users_.clear();
  } else {
    users_.erase(id);
  }
}

Status ReadList() {
  Registry& r = Reg();
  std::unique_lock lock(r.mut);
  return core::ReadLines(core::DirTree(core::AppDir()), kListFile, [&](std::string_view line) {
    auto fields = sys::Fields(line);
    if (fields.size() < 2) return true;
    auto id = sys::ParseDecimal<std::int32_t>(fields[0]);
    auto last = sys::ParseDecimal<std::int64_t>(fields[1]);
    if (!id || !last) {
      fmt::print(stderr, "{}: {}\n", kListFile, (!id ? id.error() : last.error()).Message());
      return true;
    }
    // Taken before push_back, so it is the position the new record will get.
    std::size_t index = r.list.size();
    std::string alias = fields.size() > 2 ? std::string(fields[2]) : std::string();
    // A repeated alias or ID points to the later line, while the earlier record stays in the list
    // and is still written by ListTextLocked. The alias is copied here because it is moved into
    // the record below.
    if (!alias.empty()) r.by_alias.insert_or_assign(alias, index);
    r.by_url.insert_or_assign(URLKey(*id), index);
    r.list.push_back(std::make_unique<WS>(
        *id, std::chrono::system_clock::time_point(std::chrono::seconds(*last)), std::move(alias)));
    return true;
  });
}

Status Init() {
  if (auto gui = db::InitGui(); !gui) return gui;
  return ReadList();
}

WS* GetByID(std::int32_t id) {
  Registry& r = Reg();
  std::shared_lock lock(r.mut);
  return detail::GetByIDLocked(r, id);
}

WS* GetByURL(std::string_view key) {
  Registry& r = Reg();
  std::shared_lock lock(r.mut);
  auto it = r.by_url.find(key);
  return it == r.by_url.end() ? nullptr : r.list[it->second].get();
}

WS* Get(std::string_view text) {
  Registry& r = Reg();
  std::shared_lock lock(r.mut);
  // Aliases come first, so a workspace with the alias "5" hides the one whose ID is 5.
  if (auto it = r.by_alias.find(text); it != r.by_alias.end()) return r.list[it->second].get();
  auto number = sys::ParseDecimal<std::uint32_t>(text);
  if (!number) return nullptr;
  return detail::GetByIDLocked(r, static_cast<std::int32_t>(*number));
}

Status Save() {
  Registry& r = Reg();
  // Exclusive although the registry is just read, so that two saves cannot write the list file at
  // once.
  std::unique_lock lock(r.mut);
  return detail::SaveLocked(r);
}

std::string ListText() {
  Registry& r = Reg();
  std::shared_lock lock(r.mut);
  return detail::ListTextLocked(r);
}

void ResetForTests() {
  Registry& r = Reg();
  std::unique_lock lock(r.mut);
  // All three are cleared under one lock, since an index entry left behind would point past the
  // end of the empty list.
  r.list.clear();
  r.by_url.clear();
  r.by_alias.clear();
}

}  // namespace velmora::ws
