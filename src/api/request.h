// What the API routes share: optional keys of request bodies, the workspace database.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/db.h"
#include "web/web.h"
#include "ws/ws.h"

namespace velmora::api::detail {

//! Reads the key into out when present and not null; a value of another type throws, which
//! web::Web::Bind turns into the decoding error of the call.
template <class T>
void Opt(const nlohmann::ordered_json& j, const char* key, T& out) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "body is not an object", &j);
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

//! The raw JSON of the key, null when absent.
inline nlohmann::ordered_json Raw(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nlohmann::ordered_json() : *it;
}

//! The database of the request's workspace.
inline Result<db::DB*> Database(const web::Web& w) {
  if (!w.WS) return Fail("workspace is undefined");
  return w.WS->GetDB();
}

}  // namespace velmora::api::detail
