// The digest the notification bot answers "/open" with, and releasing by an empty "/open".
#include <gmock/gmock.h>

#include "tickets_testing.h"

namespace velmora::tickets::testing {
namespace {

using ::testing::MatchesRegex;

// Writes tickets and messages into a test database and checks the text latestTopics builds from
// them for a given user, and what lock does without a ticket number. A message written with user 0
// is the customer's, one with op_ is the operator's. The operator is added after the base SetUp
// has run, so each test starts with one in place.
class Digest : public TicketsTest {
 protected:
  void SetUp() override {
    TicketsTest::SetUp();
    op_ = static_cast<int>(AddUser("anna", 2, "03"));
  }
  void Write(std::int64_t ticket, const std::string& text, int user) {
    auto st = NewTopic(*w_, {.ID = std::to_string(ticket), .Text = text, .UserID = user});
    ASSERT_TRUE(st) << st.error().Message();
  }
  std::string Of(std::int64_t ticket, std::int64_t user) {
    auto [text, error] = latestTopics(*db_, user, std::to_string(ticket));
    EXPECT_TRUE(error) << error.error().Message();
    return text;
  }
  int op_ = 0;
};

// Matches a date and a time such as "07.03.2025 14:05:09 ", since the real moment differs with
// each run.
constexpr const char* kStamp = "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9:]{8} ";

TEST_F(Digest, HoldsTheNewestRunAndTheOneBefore) {
  // Customer A, customer B, operator C, customer D: C, then D.
  std::int64_t t = Ticket("Printer", "A", "Ann");
  Write(t, "B", 0);
  Write(t, "C <ok> & 'fine'", op_);
  Write(t, "  D  ", 0);
  // The stored text is escaped, yet the digest shows the signs as typed. The blanks around D are
  // gone.
  EXPECT_THAT(Of(t, op_), MatchesRegex(std::string(kStamp) + "Name anna\nC <ok> & 'fine'\n" +
                                       "--------\n" + kStamp + "Ann\nD"));
  // Customer A, customer B, operator C: all three.
  std::int64_t u = Ticket("Printer", "A", "Ann");
  Write(u, "B", 0);
  Write(u, "C", op_);
  EXPECT_THAT(Of(u, op_), MatchesRegex(std::string(kStamp) + "Ann\nA\n--------\n" + kStamp +
                                       "Ann\nB\n--------\n" + kStamp + "Name anna\nC"));
}

TEST_F(Digest, NamesTheHolderOrSaysTheTicketIsMissing) {
  std::int64_t t = Ticket();
  std::int64_t other = AddUser("boris", 2, "03");
  // The holder is set directly in the table, so the same ticket gives one user the notice and the
  // other the text.
  Exec("UPDATE tickets SET lockid = ? WHERE id = ?", {other, t});
  EXPECT_EQ(Of(t, op_), Lng("lockedticket") + "(Name boris)");
  EXPECT_THAT(Of(t, other), MatchesRegex(std::string(kStamp) + "Ann\nIt jams"));
  // Of expects success, so the call is made directly: here a text for the user comes together with
  // an error.
  auto [text, error] = latestTopics(*db_, op_, "99999");
  EXPECT_EQ(text, Lng("ticketnotfound"));
  EXPECT_FALSE(error);
}

TEST_F(Digest, OpenWithoutANumberReleasesTheUsersTickets) {
  std::int64_t a = Ticket(), b = Ticket();
  Exec("UPDATE tickets SET lockid = ? WHERE id IN (?, ?)", {op_, a, b});
  Exec("UPDATE tickets SET state = 2 WHERE id = ?", {b});
  auto released = lock(*db_, op_, "", false);
  ASSERT_TRUE(released) << released.error().Message();
  EXPECT_EQ(*released, "");
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id = ?", {a}), 0);
  // A closed ticket keeps its holder, as every release leaves it.
  EXPECT_EQ(Int("SELECT lockid FROM tickets WHERE id = ?", {b}), op_);
}

}  // namespace
}  // namespace velmora::tickets::testing
