// The fake Bot API server as a child process.
#include "fake_botapi.h"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::telegram::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Starts a Node script that plays the Telegram Bot API and steers it over loopback HTTP. The
// constructor picks the port, launches the script and waits until the port answers. Control posts
// JSON to the script's own /_fake/ routes, and AddBot, Calls and Webhook are built on it.
FakeBotApi::FakeBotApi() {
  port_ = velmora::testing::FreePort();
  // The environment variable wins over the compiled-in directory; with neither, the current
  // directory is used.
  const char* source = std::getenv("VELMORA_SOURCE_DIR");
#ifdef VELMORA_SOURCE_DIR
  if (!source) source = VELMORA_SOURCE_DIR;
#endif
  std::string script = std::string(source ? source : ".") + "/tests/fixtures/botapi.mjs";
  EXPECT_TRUE(std::filesystem::exists(script)) << script;
  // With exec, node replaces the shell, so the destructor's signals reach node itself.
  node_ = std::make_unique<velmora::testing::Program>(
      "/bin/sh", dir_.Path(), "exec node " + script + " " + std::to_string(port_) + "\n");
  EXPECT_TRUE(velmora::testing::WaitForPort(port_, 20s)) << node_->Output();
}

FakeBotApi::~FakeBotApi() {
  node_->Signal(SIGTERM);
  // The child must end here: dir_ is declared after node_ and is therefore destroyed before it.
  if (!node_->Wait(5s)) {
    node_->Signal(SIGKILL);
    node_->Wait(5s);
  }
}

std::string FakeBotApi::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

json FakeBotApi::Control(const std::string& route, const json& body) {
  std::string text = body.dump();
  std::string res = velmora::testing::Exchange(
      port_,
      "POST /_fake/" + route + " HTTP/1.1\r\nHost: fake\r\nContent-Type: application/json\r\n" +
          "Content-Length: " + std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text,
      10s);
  auto at = res.find("\r\n\r\n");
  // Parsing does not throw. An answer without a header end is parsed as empty text, which is
  // discarded as well and fails the check below.
  json j = json::parse(at == std::string::npos ? "" : res.substr(at + 4), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << route << ": " << res;
  return j;
}

std::string FakeBotApi::AddBot(std::int64_t id, const std::string& username) {
  std::string token = std::to_string(id) + ":AAH" + username + "-secret_Part";
  Control("bots", {{"token", token}, {"id", id}, {"username", username}});
  return token;
}

json FakeBotApi::Calls(const std::string& method) {
  json all = Control("calls");
  if (method.empty()) return all;
  json out = json::array();
  for (const auto& c : all)
    if (c["method"] == method) out.push_back(c);
  return out;
}

// A token missing from the answer gives null.
json FakeBotApi::Webhook(const std::string& token) { return Control("webhooks")[token]; }

}  // namespace velmora::telegram::testing
