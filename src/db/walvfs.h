// The file layer of the writer connection: the write-ahead log's writes gathered until its sync.
#pragma once

namespace velmora::db::detail {

//! The name of a SQLite VFS over the platform's own that gathers the writes of a write-ahead log
//! and hands them to the file as one write when the log is synced (or read, resized, closed).
//! SQLite writes each frame of a commit as two writes (its header and its page), which made
//! dozens of system calls per commit. Only for connections that sync every commit
//! (synchronous=FULL): other connections read the log once its commit is published, and a
//! commit is published only after its sync. Registered on first use; nullptr when that failed
//! (the connection then uses the default VFS).
const char* GatheringVFS();

}  // namespace velmora::db::detail
