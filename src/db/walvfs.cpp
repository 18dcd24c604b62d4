// A VFS over the platform's own that turns the many small writes of a write-ahead log commit into
// one write at the log's sync. Every other file, and every other call, goes to the platform's VFS
// unchanged.
#include "db/walvfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace velmora::db::detail {

namespace {

constexpr char kName[] = "velmora-gather";
// A run of writes goes to the file before it grows past this: the platform's VFS hands at most
// 128 KiB - 1 to one system call and takes a larger write for a full disk.
constexpr std::size_t kGatherLimit = 120 << 10;

// A log file: the platform's file lies right behind this record in the memory SQLite gives.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real = nullptr;
  // Bytes written and not yet handed to the file, which belong at offset `start`.
  std::string pending;
  sqlite3_int64 start = 0;
};

constexpr std::size_t kRealOffset = (sizeof(LogFile) + 15) & ~std::size_t{15};

sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
LogFile* Log(sqlite3_file* file) { return reinterpret_cast<LogFile*>(file); }

int Flush(LogFile* f) {
  if (f->pending.empty()) return SQLITE_OK;
  int rc = f->real->pMethods->xWrite(f->real, f->pending.data(),
                                     static_cast<int>(f->pending.size()), f->start);
  f->pending.clear();
  return rc;
}

int Close(sqlite3_file* file) {
  LogFile* f = Log(file);
  int flushed = Flush(f);
  int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->~LogFile();
  return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  LogFile* f = Log(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LogFile* f = Log(file);
  const auto size = static_cast<std::size_t>(amount);
  // A write right behind the gathered ones joins them; any other first sends those, in order.
  if (!f->pending.empty() && offset == f->start + static_cast<sqlite3_int64>(f->pending.size()) &&
      f->pending.size() + size <= kGatherLimit) {
    f->pending.append(static_cast<const char*>(data), size);
    return SQLITE_OK;
  }
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  if (size >= kGatherLimit) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  try {
    f->pending.assign(static_cast<const char*>(data), size);
  } catch (const std::bad_alloc&) {
    return f->real->pMethods->xWrite(f->real, data, amount, offset);
  }
  f->start = offset;
  return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  LogFile* f = Log(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

// The calling thread's deferral of log syncs, and whether it owes one.
thread_local bool defer_syncs = false;
thread_local bool owed_sync = false;
thread_local bool failed_sync = false;
// Log syncs still to fail (tests).
std::atomic<int> sync_faults{0};
std::atomic<void (*)()> sync_hook{nullptr};

int Sync(sqlite3_file* file, int flags) {
  LogFile* f = Log(file);
  // Only the sync that ends a commit's frames is left to the caller. SQLite also syncs a new or
  // restarted log's header before it writes the first frame behind it (the header is all that
  // was written then, at the file's start): that sync must be made at once, or after a power
  // failure frames could reach the disk ahead of their header and be taken as valid.
  const bool frames = !f->pending.empty() && f->start > 0;
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  if (defer_syncs && frames) {
    owed_sync = true;
    return SQLITE_OK;
  }
  int rc = TakeLogSyncFault() ? SQLITE_IOERR_FSYNC : f->real->pMethods->xSync(f->real, flags);
  if (rc == SQLITE_OK) {
    owed_sync = false;
  } else {
    failed_sync = true;
  }
  return rc;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  LogFile* f = Log(file);
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file* file, int level) {
  LogFile* f = Log(file);
  return f->real->pMethods->xLock(f->real, level);
}

int Unlock(sqlite3_file* file, int level) {
  LogFile* f = Log(file);
  return f->real->pMethods->xUnlock(f->real, level);
}

int CheckReservedLock(sqlite3_file* file, int* out) {
  LogFile* f = Log(file);
  return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  LogFile* f = Log(file);
  // Size hints and the like act on the file as written so far.
  if (int rc = Flush(f); rc != SQLITE_OK) return rc;
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  LogFile* f = Log(file);
  return f->real->pMethods->xSectorSize(f->real);
}

int DeviceCharacteristics(sqlite3_file* file) {
  LogFile* f = Log(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

// A log is never mapped nor shared memory: version 1 is all SQLite asks of it.
const sqlite3_io_methods kLogMethods = {1,
                                        Close,
                                        Read,
                                        Write,
                                        Truncate,
                                        Sync,
                                        FileSize,
                                        Lock,
                                        Unlock,
                                        CheckReservedLock,
                                        FileControl,
                                        SectorSize,
                                        DeviceCharacteristics,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* real = Real(vfs);
  // Any other file is the platform's own, in the same memory.
  if ((flags & SQLITE_OPEN_WAL) == 0) return real->xOpen(real, name, file, flags, out_flags);
  auto* f = new (file) LogFile;
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->real->pMethods = nullptr;
  int rc = real->xOpen(real, name, f->real, flags, out_flags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->~LogFile();
    file->pMethods = nullptr;
    return rc;
  }
  f->base.pMethods = &kLogMethods;
  return SQLITE_OK;
}

int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return Real(vfs)->xDelete(Real(vfs), name, sync_dir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Real(vfs)->xFullPathname(Real(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { Real(vfs)->xDlError(Real(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Real(vfs)->xDlClose(Real(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xRandomness(Real(vfs), size, out);
}
int Sleep(sqlite3_vfs* vfs, int micros) { return Real(vfs)->xSleep(Real(vfs), micros); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Real(vfs)->xGetLastError ? Real(vfs)->xGetLastError(Real(vfs), size, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* real = Real(vfs);
  if (real->iVersion >= 2 && real->xCurrentTimeInt64) return real->xCurrentTimeInt64(real, out);
  double days = 0;
  int rc = real->xCurrentTime(real, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

sqlite3_vfs gathering{};

}  // namespace

const char* GatheringVFS() {
  static const bool registered = [] {
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return false;
    gathering.iVersion = 2;
    gathering.szOsFile = static_cast<int>(kRealOffset) + real->szOsFile;
    gathering.mxPathname = real->mxPathname;
    gathering.zName = kName;
    gathering.pAppData = real;
    gathering.xOpen = Open;
    gathering.xDelete = Delete;
    gathering.xAccess = Access;
    gathering.xFullPathname = FullPathname;
    gathering.xDlOpen = DlOpen;
    gathering.xDlError = DlError;
    gathering.xDlSym = DlSym;
    gathering.xDlClose = DlClose;
    gathering.xRandomness = Randomness;
    gathering.xSleep = Sleep;
    gathering.xCurrentTime = CurrentTime;
    gathering.xGetLastError = GetLastError;
    gathering.xCurrentTimeInt64 = CurrentTimeInt64;
    return sqlite3_vfs_register(&gathering, 0) == SQLITE_OK;
  }();
  return registered ? kName : nullptr;
}

bool DeferLogSyncs(bool on) { return std::exchange(defer_syncs, on); }

bool TakeOwedLogSync() { return std::exchange(owed_sync, false); }

bool TakeFailedLogSync() { return std::exchange(failed_sync, false); }

void FailLogSyncs(int count) { sync_faults.store(count); }

void SetLogSyncHook(void (*hook)()) { sync_hook.store(hook); }

void RunLogSyncHook() {
  if (auto hook = sync_hook.load()) hook();
}

bool TakeLogSyncFault() {
  int left = sync_faults.load();
  while (left > 0) {
    if (sync_faults.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace velmora::db::detail
