// The registry's process-wide state, shared by the files of the registry only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "ws/ws.h"

namespace velmora::ws::detail {

//! The registry's data and its lock.
struct Registry {
  //! Room for 32 workspaces from the start.
  Registry() { list.reserve(32); }

  //! The registry lock: guards list, by_url and by_alias.
  std::shared_mutex mut;
  //! The workspaces in list order; a record is never dropped once others may have seen it.
  std::vector<std::unique_ptr<WS>> list;
  //! URL key to list index.
  std::map<std::string, std::size_t, std::less<>> by_url;
  //! Alias to list index.
  std::map<std::string, std::size_t, std::less<>> by_alias;
};

//! The registry.
Registry& Reg();
//! GetByID with r.mut held.
WS* GetByIDLocked(const Registry& r, std::int32_t id);
//! The list text with r.mut held.
std::string ListTextLocked(const Registry& r);
//! Save with r.mut held for writing.
Status SaveLocked(const Registry& r);

}  // namespace velmora::ws::detail
