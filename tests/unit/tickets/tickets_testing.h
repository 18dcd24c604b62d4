// The API tests' workspace with the ticket routes, and direct calls of the ticket model.
#pragma once

#include <string>

#include "api_testing.h"
#include "core/app.h"
#include "core/lang.h"
#include "tickets/tickets.h"
#include "web_testing.h"

namespace velmora::tickets::testing {

// Prepares a workspace in which tests can reach tickets both through the routes and by calling the
// model directly. The base SetUp must run first, because the module registers on router_ and w_
// takes its workspace from ws_. Model calls such as NewTicket go through w_, while the helpers
// read results straight from the database.
class TicketsTest : public api::testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Being static, the module outlives each single test, while Init runs again for every one.
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
    req_ = web::testing::MakeRequest("POST", "/x");
    w_ = std::make_unique<web::Web>(req_, res_);
    w_->WS = ws_;
    w_->Lang = &core::DefaultLang();
  }
  void TearDown() override {
    // Clears the channel so that one set by a test does not carry over into the next.
    SetChannel(nullptr);
    ApiTest::TearDown();
  }

  //! A new ticket from the customer; gives its number.
  std::int64_t Ticket(const std::string& title = "Printer", const std::string& text = "It jams",
                      const std::string& username = "Ann") {
    NewTicketReq req{.Title = title, .Text = text, .Source = "web", .Username = username};
    auto st = NewTicket(*w_, req);
    EXPECT_TRUE(st) << st.error().Message();
    // The newest ticket has the highest number.
    return Int("SELECT max(id) FROM tickets");
  }
  std::int64_t Int(const std::string& sql, const db::Args& args = {}) {
    auto n = db_->QueryInt(sql, args);
    EXPECT_TRUE(n) << sql << ": " << n.error().Message();
    // EXPECT does not stop the test, so a failed query yields -1 and the caller carries on.
    return n.value_or(-1);
  }
  std::string Text(const std::string& sql, const db::Args& args = {}) {
    auto t = db_->QueryText(sql, args);
    EXPECT_TRUE(t) << sql << ": " << t.error().Message();
    return t.value_or("");
  }
  //! Everything stored about tickets, to show that a refused request wrote nothing.
  std::string Snapshot() {
    std::string out;
    // The two counts cover whole tables, so one added message or file changes every row.
    auto rows = db_->Query(
        "SELECT id, state, last, userid, lockid, (SELECT count(*) FROM topics), (SELECT "
        "count(*) FROM storage) FROM tickets ORDER BY id");
    EXPECT_TRUE(rows);
    while (rows && rows->Next().value_or(false)) {
      for (const std::string& v : rows->Texts()) out += v + ",";
      out += ";";
    }
    return out;
  }
  static std::string Lng(std::string_view key) { return core::DefaultLang().Get(key); }

  web::Request req_;
  web::Response res_;
  std::unique_ptr<web::Web> w_;
};

}  // namespace velmora::tickets::testing
