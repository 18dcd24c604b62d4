// The ticket routes of the real program, over loopback, on a workspace filled by the
// demonstration script.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Sets the number of inserted accounts, sessions and racing threads alike; the accounts are op1 to
// op8.
constexpr int kOperators = 8;

// Takes what follows the first blank line, skipping its four characters. A reply without one gives
// an empty string, which Post's parse rejects and reports as a test failure.
std::string Body(const std::string& res) {
  auto at = res.find("\r\n\r\n");
  return at == std::string::npos ? "" : res.substr(at + 4);
}

class TicketsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    auto failed = InstallFolder(VELMORA_PROGRAM, dir_.Path(), port_);
    ASSERT_FALSE(failed) << *failed;
    // Demonstration tickets, and operators sharing the administrator's password.
    std::string db = (dir_ / "ws/1/app.db").string();
    // The script and the insert below write straight to the workspace on disk, so both run before
    // the program is started on it.
    std::string seed = std::string(VELMORA_SOURCE_DIR) + "/scripts/demo-tickets.sh 40 " +
                       (dir_ / "ws/1").string() + " >/dev/null";
    ASSERT_EQ(std::system(seed.c_str()), 0);
    // The recursive query counts from 1 and adds i+1 while i < 8, so its last row is 8. Each row
    // copies the password hash of user 1, which is why SignIn can use one fixed password for every
    // login.
    std::string users =
        "sqlite3 " + db +
        " \"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " +
        std::to_string(kOperators) +
        ") INSERT INTO users (login, name, passhash, role) SELECT 'op' || i, 'Operator ' || i, "
        "(SELECT passhash FROM users WHERE id = 1), 1 FROM n\"";
    ASSERT_EQ(std::system(users.c_str()), 0);
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
  }
  void TearDown() override {
    // TearDown also runs when an assertion ended SetUp early, and then there is no process to
    // stop.
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
  }

  std::string SignIn(const std::string& login) {
    std::string res =
        Exchange(port_, PostFormRequest("/auth", "login=" + login + "&password=secret1"), 20s);
    EXPECT_NE(res.find("Set-Cookie: "), std::string::npos) << res;
    return CookieOf(res);
  }
  // Returns the parsed reply. A body that is not JSON is recorded as a failure and gives a null
  // value, so a caller's contains() is false instead of throwing.
  json Post(const std::string& route, const json& body, const std::string& cookie) {
    std::string text = body.dump();
    std::string res = Exchange(port_, PostJSONRequest("/" + route, text, cookie), 20s);
    EXPECT_EQ(StatusOf(res), 200) << res;
    try {
      return json::parse(Body(res));
    } catch (const std::exception&) {
      ADD_FAILURE() << route << ": " << res;
      return {};
    }
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Program> program_;
};

TEST_F(TicketsServer, OperatorsRaceForOneTicketAndOneAnswers) {
  std::vector<std::string> cookies;
  for (int i = 1; i <= kOperators; ++i) cookies.push_back(SignIn("op" + std::to_string(i)));

  json list = Post("tickets/list", {{"state", 0}, {"perpage", 100}}, cookies[0]);
  ASSERT_GT(list["count"].get<int>(), 0) << list.dump();
  std::string id = list["values"][0][0];
  json ticket = Post("tickets/ticket", {{"id", id}}, cookies[0]);
  ASSERT_TRUE(ticket.contains("topics")) << ticket.dump();
  // The topic count this operator has seen; it goes back as "count" with each answer below.
  const std::size_t seen = ticket["topics"].size();
  EXPECT_EQ(Post("tickets/check", {{"id", id}}, cookies[1])["counter"], seen);

  // Everybody takes the same free ticket at once: one holder.
  std::vector<json> replies(kOperators);
  // Each thread writes only its own element of the presized vector, so no lock is needed; i is
  // captured by value because the loop goes on changing it.
  std::vector<std::thread> threads;
  for (int i = 0; i < kOperators; ++i)
    threads.emplace_back([&, i] {
      replies[i] = Post("tickets/lock", {{"id", id}, {"lock", true}}, cookies[i]);
    });
  // All replies must be in before they are read.
  for (auto& t : threads) t.join();
  int holder = -1;
  for (int i = 0; i < kOperators; ++i) {
    // Indexing a missing key gives null, which is not equal to true, so a refused reply falls to
    // the else branch.
    if (replies[i]["lockme"] == true) {
      EXPECT_EQ(holder, -1) << "two holders";
      holder = i;
      EXPECT_FALSE(replies[i].contains("message"));
    } else {
      EXPECT_EQ(replies[i]["message"], "Это обращение уже взято в работу.") << replies[i].dump();
    }
  }
  ASSERT_NE(holder, -1);

  // Another operator's answer is refused; the holder's is stored and frees the ticket.
  int other = (holder + 1) % kOperators;
  json r = Post("tickets/answer", {{"id", id}, {"value", "mine"}, {"count", seen}}, cookies[other]);
  EXPECT_EQ(r["message"], "Это обращение уже взято в работу.");
  r = Post("tickets/answer", {{"id", id}, {"value", "Готово"}, {"count", seen}}, cookies[holder]);
  EXPECT_FALSE(r.contains("message")) << r.dump();
  // Exactly one more topic also shows that the refused answer stored nothing.
  EXPECT_EQ(r["topics"].size(), seen + 1);
  EXPECT_EQ(r["lockid"], 0);
  EXPECT_EQ(Post("tickets/check", {{"id", id}}, cookies[other])["counter"], seen + 1);

  json answered = Post("tickets/list", {{"state", 1}, {"perpage", 1}}, cookies[0]);
  EXPECT_EQ(answered["values"][0][0], id);  // the most recently changed first
  // Spliced into a query condition, this id would match every row; the route has to answer with an
  // error.
  EXPECT_TRUE(Post("tickets/ticket", {{"id", "1 OR 1=1"}}, cookies[0]).contains("error"));
}

}  // namespace
}  // namespace velmora::testing
