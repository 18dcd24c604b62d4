// The fake Bot API server of tests/fixtures, run as a child process on a loopback port.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::telegram::testing {

class FakeBotApi {
 public:
  //! Starts the server (node) and waits until it listens.
  FakeBotApi();
  ~FakeBotApi();
  //! "http://127.0.0.1:<port>": the tgapi setting that reaches it.
  std::string URL() const;
  //! POSTs the body to /_fake/<route> and gives the parsed answer.
  nlohmann::json Control(const std::string& route,
                         const nlohmann::json& body = nlohmann::json::object());
  //! Registers a bot; gives its token.
  std::string AddBot(std::int64_t id, const std::string& username);
  //! Every recorded call; with a method name, only the calls of that method.
  nlohmann::json Calls(const std::string& method = "");
  //! The webhook (url, secret_token) of the token.
  nlohmann::json Webhook(const std::string& token);

 private:
  int port_ = 0;
  std::unique_ptr<velmora::testing::Program> node_;
  velmora::testing::TempDir dir_;
};

}  // namespace velmora::telegram::testing
