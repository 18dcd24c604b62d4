// The workspace registry: every workspace of the installation with its database, its cached
// users and its polling counters, the list file "ws.txt", and workspace creation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/db.h"
#include "ws/notify.h"
#include "ws/user.h"

namespace velmora::ws {

//! The list file below AppDir.
inline constexpr std::string_view kListFile = "ws.txt";
//! The database file in a workspace's folder.
inline constexpr std::string_view kDBFile = "app.db";
//! The storage folder in a workspace's folder.
inline constexpr std::string_view kStorageDir = "storage";
//! The name of the administrators' group made with a workspace.
inline constexpr std::string_view kAdminGroup = "Администраторы";
//! How many folder numbers Create tries.
inline constexpr int kCreateAttempts = 12;
//! The query that loads a user with its group's rights.
inline constexpr std::string_view kUserQuery =
    "SELECT u.id,login,passhash,u.name,branch,role,r.rights \n\t\tFROM users as u LEFT JOIN "
    "roles as r ON r.id = u.role where u.id=?";

//! One workspace. Records live as long as the process (the registry never drops one it has
//! published), so pointers to them stay valid.
class WS {
 public:
  //! A workspace without a database; it is opened on first use.
  WS(std::int32_t id, std::chrono::system_clock::time_point last, std::string alias);
  WS(const WS&) = delete;
  WS& operator=(const WS&) = delete;

  //! The workspace number, 1 for the first.
  const std::int32_t ID;
  //! The time recorded in the list; the creation time for a workspace made by Create.
  const std::chrono::system_clock::time_point Last;
  //! The optional name from the list file.
  const std::string Alias;
  //! The per-ticket polling counters.
  ws::Notify Notify;

  //! The alias that maps to this workspace, else its ID in decimal: the workspace text shown
  //! to the client.
  std::string GetID() const;

  //! The open database, opened on first use; after a failure the next call tries again.
  Result<db::DB*> GetDB();

  //! The cached user, or the user loaded from the database with its group's rights and its
  //! state store. A missing row, a database error and a state-file error are returned.
  Result<std::shared_ptr<ws::User>> User(std::int32_t id);

  //! Drops a user from the cache (all users for an id of 0 or below), so that the next request
  //! loads its changed rights and password.
  void ClearUser(std::int32_t id);

 private:
  friend Result<std::int32_t> Create(std::string_view login, std::string_view passhash);

  // Published once set; readers use it without mut_.
  std::atomic<db::DB*> db_{nullptr};

  mutable std::shared_mutex mut_;  // guards users_ and the opening of the database (db_owner_)
  std::unique_ptr<db::DB> db_owner_;
  std::map<std::int32_t, std::shared_ptr<ws::User>> users_;
};

//! Loads the built-in grid and card description, then reads "ws.txt" into the registry.
//! Returns the description's error or the file's error (a missing list is an error).
Status Init();

//! Reads "ws.txt" from AppDir into the registry. A line with a bad number is reported on
//! standard error and skipped; a line with fewer than two fields is skipped silently.
Status ReadList();

//! Creates a workspace: its folder (trying up to 12 numbers), storage folder and database
//! with the administrators' group and the administrator (login lower-cased, the given hash);
//! then registers it and writes the list. Every failure leaves no folder, no open database
//! and the list unchanged. Gives the new ID.
Result<std::int32_t> Create(std::string_view login, std::string_view passhash);

//! The workspace of the ID, or nullptr.
WS* GetByID(std::int32_t id);
//! The workspace of the URL key, or nullptr.
WS* GetByURL(std::string_view key);
//! The workspace with the alias; else, for an unsigned decimal of at most 32 bits, the
//! workspace of that ID; else nullptr.
WS* Get(std::string_view text);

//! Writes "ws.txt" from the registry (atomically, permissions 0600).
Status Save();

//! The text of "ws.txt" for the registry as it is.
std::string ListText();

//! The login in lower case as workspace creation stores it (Latin, Latin-1, Latin Extended-A,
//! Greek and Cyrillic capitals are lowered; other bytes are kept). Sign-in lowers the typed
//! login the same way.
std::string LowerLogin(std::string_view login);

//! The URL key of a workspace ID ("2" for 1).
std::string URLKey(std::int32_t id);

//! Forgets every workspace (tests only: pointers handed out before become invalid).
void ResetForTests();

}  // namespace velmora::ws
