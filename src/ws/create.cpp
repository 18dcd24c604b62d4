// Workspace creation: folder, database with the first administrator, list entry and alert.
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "ws/registry.h"
#include "ws/ws.h"

namespace velmora::ws {
namespace {

namespace fs = std::filesystem;

// Creates a new folder; unlike core::CreateDir an existing one is a failure, because it may
// belong to a workspace that is missing from the list.
Status MakeFolder(const fs::path& path) {
  std::error_code ec;
  if (!fs::create_directory(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return Failf("mkdir %s: %s", path.string(), ec.message());
  }
  fs::permissions(path, core::kPrivateDir, ec);
  return {};
}

// Removes the new workspace's folder unless dismissed; the database is closed first.
class Cleanup {
 public:
  explicit Cleanup(fs::path folder) : folder_(std::move(folder)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (!armed_) return;
    if (database) database->Close();
    database.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  void Dismiss() { armed_ = false; }

  std::unique_ptr<db::DB> database;

 private:
  fs::path folder_;
  bool armed_ = true;
};

Status InsertAdministrator(db::DB& database, std::string_view login, std::string_view passhash) {
  auto tx = database.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto r = tx->Exec("INSERT INTO roles (name) VALUES (?)", {kAdminGroup}); !r)
    return std::unexpected(r.error());
  auto r = tx->Exec("INSERT INTO users (login, passhash, name, role) VALUES (?, ?, '', 1)",
                    {LowerLogin(login), passhash});
  if (!r) return std::unexpected(r.error());
  return tx->Commit();
}

}  // namespace

Result<std::int32_t> Create(std::string_view login, std::string_view passhash) {
  detail::Registry& r = detail::Reg();
  // The registry lock is held through the database creation: the one nesting of locks.
  std::unique_lock lock(r.mut);

  std::int64_t id = r.list.empty() ? 1 : std::int64_t{r.list.back()->ID} + 1;
  fs::path folder;
  Status made = Fail("no workspace number left");
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt, ++id) {
    if (id > std::numeric_limits<std::int32_t>::max()) break;
    folder = core::AppDir() / "ws" / std::to_string(id);
    made = MakeFolder(folder);
    if (made) break;
  }
  if (!made) return std::unexpected(made.error());
  const auto ws_id = static_cast<std::int32_t>(id);

  Cleanup cleanup(folder);
  const fs::path storage = folder / kStorageDir;
  const fs::path db_file = folder / kDBFile;
  if (auto st = core::CreateDir(storage); !st) return std::unexpected(st.error());
  if (auto st = db::DB::Create(core::DriverName, db_file, storage); !st)
    return std::unexpected(st.error());
  auto opened = db::DB::Open(core::DriverName, db_file, storage);
  if (!opened) return std::unexpected(opened.error());
  cleanup.database = std::move(*opened);
  if (auto st = InsertAdministrator(*cleanup.database, login, passhash); !st)
    return std::unexpected(st.error());

  auto ws = std::make_unique<WS>(ws_id, std::chrono::system_clock::now(), std::string());
  ws->db_owner_ = std::move(cleanup.database);
  ws->db_.store(ws->db_owner_.get(), std::memory_order_release);
  const std::string key = URLKey(ws_id);
  std::optional<std::size_t> previous;
  if (auto it = r.by_url.find(key); it != r.by_url.end()) previous = it->second;
  r.list.push_back(std::move(ws));
  r.by_url.insert_or_assign(key, r.list.size() - 1);

  if (auto st = detail::SaveLocked(r); !st) {
    // Nobody has seen the entry: the lock was held throughout.
    cleanup.database = std::move(r.list.back()->db_owner_);
    r.list.pop_back();
    if (previous) {
      r.by_url.insert_or_assign(key, *previous);
    } else {
      r.by_url.erase(key);
    }
    return std::unexpected(st.error());
  }
  cleanup.Dismiss();
  lock.unlock();

  core::SendAlert(core::kAlertInfo, core::Sprintf("ws [%d] has been created", ws_id));
  return ws_id;
}

}  // namespace velmora::ws
