// Helpers shared by the row operations of the database layer: the request error and file record
// removal with the byte removal put off until a commit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "db/display.h"

namespace velmora::db::detail {

//! The language text "erequest" with the name.
Error ErrRequest(std::string_view name);

//! Bytes of a file kept by itself (or a cloud copy) to remove once its record is gone for good.
struct Removal {
  //! 0 or storage::CloudUnit.
  std::int64_t Unit = 0;
  //! Storage id.
  std::int64_t ID = 0;
};

//! Removes the file record in the transaction; the bytes of a file kept by itself go to
//! `later` when given (removed by the caller after its commit), else they are removed now.
Status DeleteFileRecord(DB& db, Querier& tx, std::string_view id, std::vector<Removal>* later);

//! Removes the bytes listed (the caller holds the storage lock); failures are logged, as the
//! records are already gone.
void RemoveBytes(DB& db, const std::vector<Removal>& removals, std::string_view function);

}  // namespace velmora::db::detail
