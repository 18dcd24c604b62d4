// The real program with Telegram bots: installed in a temporary folder with a host that is not
// "localhost" and the fake Bot API as its Telegram, a demonstration workspace, an operator
// "op1" beside the administrator "boss", and a notification bot known to the fake.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_botapi.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {

using namespace std::chrono_literals;
using json = nlohmann::json;

class TelegramProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    auto failed = InstallFolder(VELMORA_PROGRAM, dir_.Path(), port_);
    ASSERT_FALSE(failed) << *failed;
    // Webhooks name a host that is not "localhost", and the Bot API is the fake.
    std::string config = ReadText(dir_ / "config.yaml");
    auto at = config.find("host: ");
    ASSERT_NE(at, std::string::npos);
    config.replace(at, config.find('\n', at) - at, "host: 127.0.0.1:8443");
    config += "tgapi: " + fake_.URL() + "\n";
    WriteText(dir_ / "config.yaml", config);
    std::string seed = std::string(VELMORA_SOURCE_DIR) + "/scripts/demo-tickets.sh 3 " +
                       (dir_ / "ws/1").string() + " >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);
    std::string users =
        "sqlite3 " + (dir_ / "ws/1/app.db").string() +
        " \"INSERT INTO roles (name, rights) VALUES ('Operators', '03'), ('Readers', '01'); "
        "INSERT INTO users (login, name, passhash, role, telegram) SELECT 'op1', 'Operator "
        "One', passhash, (SELECT id FROM roles WHERE name = 'Operators'), '@op_one' FROM users "
        "WHERE id = 1; INSERT INTO users (login, name, passhash, role, telegram) SELECT "
        "'viewer', 'Viewer', passhash, (SELECT id FROM roles WHERE name = 'Readers'), "
        "'viewer_tg' FROM users WHERE id = 1; UPDATE users SET "
        "chatid = 900 WHERE login = 'boss'; "
        // Ticket 1 waits for its first answer, whatever the demonstration script drew.
        "UPDATE tickets SET state = 0, userid = 0 WHERE id = 1; "
        "DELETE FROM topics WHERE ticket = 1 AND userid != 0\"";
    ASSERT_EQ(std::system(users.c_str()), 0);
    token_ = fake_.AddBot(8001, "desk_team_bot");
    fake_.Control("chats", {{"chat_id", 900}});
  }
  void TearDown() override { Stop(); }

  //! Starts the program; with settled, also waits out the start of every registered bot that
  //! it makes two seconds after listening.
  void Start(bool settled = false) {
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
    if (settled) std::this_thread::sleep_for(2500ms);
  }
  void Stop() {
    if (!program_) return;
    program_->Signal(SIGTERM);
    program_->Wait(10s);
    program_.reset();
  }
  std::string SignIn(const std::string& login) {
    std::string res =
        Exchange(port_, PostFormRequest("/auth", "login=" + login + "&password=secret1"), 20s);
    EXPECT_NE(res.find("Set-Cookie: "), std::string::npos) << res;
    return CookieOf(res);
  }
  json Post(const std::string& route, const json& body, const std::string& cookie) {
    std::string text = body.dump();
    std::string res = Exchange(port_, PostJSONRequest("/" + route, text, cookie), 20s);
    auto at = res.find("\r\n\r\n");
    json j = json::parse(at == std::string::npos ? "" : res.substr(at + 4), nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << route << ": " << res;
    return j;
  }
  // Waits until the fake has recorded a call of the method that the predicate accepts.
  bool Eventually(const std::string& method, const std::function<bool(const json&)>& fits) {
    return Until([&] {
      for (const auto& c : fake_.Calls(method))
        if (fits(c)) return true;
      return false;
    });
  }
  //! One value (or rows joined by "|" and lines) of a query on the workspace database.
  std::string Sql(const std::string& query) {
    std::string command =
        "sqlite3 -batch " + (dir_ / "ws/1/app.db").string() + " \"" + query + "\" 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
      pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  //! Has the fake deliver the update to the webhook path ("tg/2-2") as Telegram would, with the
  //! webhook's secret unless another is given; gives {"status", "body", "update_id"}.
  json Deliver(const std::string& token, const std::string& path, const json& update,
               const std::optional<std::string>& secret = std::nullopt) {
    json body = {{"token", token},
                 {"update", update},
                 {"to", "http://127.0.0.1:" + std::to_string(port_) + "/" + path}};
    if (secret) body["secret"] = *secret;
    return fake_.Control("deliver", body);
  }
  //! Waits until the predicate holds (30 s at most: the machine may be busy).
  static bool Until(const std::function<bool()>& holds) {
    for (int i = 0; i < 300; ++i) {
      if (holds()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return holds();
  }

  telegram::testing::FakeBotApi fake_;
  TempDir dir_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<Program> program_;
};

}  // namespace velmora::testing
