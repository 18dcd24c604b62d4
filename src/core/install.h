// The installation dialogue of the first start.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core {

//! One console prompt: the language text of key formatted with the default, ": ", then the first
//! word of the answer line, or the default when there is none.
std::string input(std::string_view key, std::string_view def);

//! Part A: asks for host and port, writes config.yaml, tls.txt, ws.txt and the folders below the
//! working directory. On a write failure config.yaml is removed again.
Status Install();

//! The administrator's answers of part B.
struct AdminAnswers {
  std::string login;
  std::string password;
};

//! Part B's dialogue: the administrator's login, the password and its repetition.
Result<AdminAnswers> AskAdministrator();

//! The number of Unicode characters of a UTF-8 text.
std::size_t CountRunes(std::string_view text);

}  // namespace velmora::core
