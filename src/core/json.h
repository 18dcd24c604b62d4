// JSON text that may sit inside an HTML page.
#pragma once

#include <string>
#include <string_view>

namespace velmora::core {

//! Writes "<", ">" and "&" of serialised JSON as \u003c, \u003e and \u0026. In JSON text these
//! characters only occur inside strings, where the escapes mean the same, so the value is
//! unchanged while no "</script>" can end a script element around it.
std::string EscapeForScript(std::string_view json);

}  // namespace velmora::core
