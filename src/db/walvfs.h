// The file layer of the writer connection: the write-ahead log's writes gathered until its sync.
#pragma once

namespace velmora::db::detail {

//! The name of a SQLite VFS over the platform's own that gathers the writes of a write-ahead log
//! and hands them to the file as one write when the log is synced (or read, resized, closed).
//! SQLite writes each frame of a commit as two writes (its header and its page), which made
//! dozens of system calls per commit. Only for connections that sync every commit
//! (synchronous=FULL): other connections read the log once its commit is published, and a
//! commit is published only after its sync call, which hands the writes to the file (whether or
//! not the sync itself is deferred). Registered on first use; nullptr when that failed (the
//! connection then uses the default VFS).
const char* GatheringVFS();

//! Turns on or off, for the calling thread, the deferral of the log syncs of GatheringVFS files:
//! while on, the sync that ends a commit's frames hands them to the file and returns without
//! syncing it, and the caller owes that sync (the sync of a new log's header is made at once).
//! Returns the previous setting.
bool DeferLogSyncs(bool on);
//! Whether a log sync was deferred on this thread since the last call; clears the mark. A real
//! sync of the log made on this thread since clears it as well.
bool TakeOwedLogSync();
//! Whether a sync of a log made on this thread by GatheringVFS failed since the last call; clears
//! the mark. A failed sync may have dropped the log's writes since its last good sync while the
//! next sync of the file succeeds (the kernel reports such a loss once).
bool TakeFailedLogSync();

//! For tests: the next `count` log syncs fail as a disk error would (those of GatheringVFS and
//! the database's own, TakeLogSyncFault).
void FailLogSyncs(int count);
//! Whether the log sync about to be made is to fail (FailLogSyncs); counts it off.
bool TakeLogSyncFault();
//! For tests: a function the database's own log syncs call on their thread right before they
//! sync (nullptr: none), and that call.
void SetLogSyncHook(void (*hook)());
void RunLogSyncHook();

}  // namespace velmora::db::detail
