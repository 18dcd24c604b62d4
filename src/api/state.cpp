// Routes "api/getstate" and "api/setstate": the client's own values in the user's state.
#include <cmath>
#include <string>

#include "api/api.h"
#include "api/data.h"
#include "api/request.h"
#include "core/json.h"
#include "ws/state_json.h"
#include "ws/states.h"
#include "ws/user.h"

namespace velmora::api {

namespace {

using json = nlohmann::ordered_json;

// Lets the client read and write values in the state of the request's user. Both handlers bind the
// request through the from_json overloads and touch the state only when the key is not empty and
// the user has a state; otherwise they answer with an empty object. Stored turns a missing value
// into JSON null, which is the sign for GetStateApi to use the default.
struct GetStateReq {
  std::string key;
  json def;
};
void from_json(const json& j, GetStateReq& r) {
  core::ReadKey(j, "key", r.key);
  r.def = detail::Raw(j, "def");
}

struct SetStateReq {
  std::string key;
  json value;
  std::string type;
};
void from_json(const json& j, SetStateReq& r) {
  core::ReadKey(j, "key", r.key);
  r.value = detail::Raw(j, "value");
  core::ReadKey(j, "type", r.type);
}

// The stored value of the key as JSON, or nothing.
json Stored(ws::States& states, std::string_view key) {
  ws::Value v = states.GetDef(key, ws::Value());
  return v.IsNull() ? json() : ws::ToJSON(v);
}

}  // namespace

Status GetStateApi(web::Web& w) {
  GetStateReq req;
  if (auto st = w.Bind(req); !st) return st;
  const std::string& key = req.key;
  const json& def = req.def;
  json reply = json::object();
  if (!key.empty() && w.User && w.User->States) {
    ws::States& states = *w.User->States;
    if (key.find(',') == std::string::npos) {
      json v = Stored(states, key);
      reply["value"] = v.is_null() ? def : v;
    } else {
      json values = json::object();
      std::size_t i = 0;
      for (std::size_t start = 0;; ++i) {
        auto comma = key.find(',', start);
        // For the last key comma is npos, and substr cuts the oversized length down to the rest of
        // the text.
        std::string one = key.substr(start, comma - start);
        json v = Stored(states, one);
        // Defaults belong to keys by position: with keys "a,b" and def [1, 2], a missing "b" gives
        // 2. Without a default at that position the value is an empty string.
        if (v.is_null()) v = def.is_array() && i < def.size() ? def[i] : json("");
        auto slash = one.rfind('/');
        // The reply is keyed by the part after the last slash, so "x/width" comes back as "width";
        // of two keys with the same last part the later one wins.
        values[slash == std::string::npos ? one : one.substr(slash + 1)] = v;
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      reply["value"] = values;
    }
    if (reply["value"].is_null()) reply.erase("value");
  }
  return w.JSON(reply);
}

Status SetStateApi(web::Web& w) {
  SetStateReq req;
  if (auto st = w.Bind(req); !st) return st;
  const std::string& key = req.key;
  const json& value = req.value;
  const std::string& type = req.type;
  if (!key.empty() && !value.is_null() && w.User && w.User->States) {
    if (type == "int64" && value.is_number()) {
      double n = value.get<double>();
      // Integers are read directly, because a double loses digits above 2^53. Fractions are cut
      // toward zero: -2.7 becomes -2.
      w.User->States->Set(key, ws::Value::Int64(value.is_number_integer()
                                                    ? value.get<std::int64_t>()
                                                    : static_cast<std::int64_t>(std::trunc(n))));
    } else {
      auto v = ws::FromJSON(value);
      if (!v) return w.JSONError(v.error());
      w.User->States->Set(key, std::move(*v));
    }
  }
  return w.JSON(json::object());
}

}  // namespace velmora::api
