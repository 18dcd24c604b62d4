// Reading updates, remembering their ids, cutting long texts, and the background queue.
#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "telegram/botapi.h"
#include "telegram/outbox.h"
#include "telegram/update.h"

namespace velmora::telegram {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Feeds JSON to ParseUpdate, ids to FirstDelivery, texts to SplitText and jobs to Queue, and
// checks what comes back. The remembered ids and the queued jobs outlive a single call, so the id
// test clears the memory before and after itself, and the queue test drains its jobs before
// reading what they wrote. The parsing and splitting tests share nothing and can run in any order.
TEST(Update, ReadsTheFieldsOfAMessage) {
  auto u = ParseUpdate(R"({"update_id": 7, "message": {"message_id": 1,
    "from": {"id": 42, "is_bot": false, "first_name": "Анна", "username": "ann"},
    "chat": {"id": 42, "type": "private"}, "caption": "see",
    "photo": [{"file_id": "a", "file_size": 10, "width": 90, "height": 90}],
    "document": {"file_id": "d", "file_name": "x.pdf", "mime_type": "application/pdf",
                 "file_size": 5},
    "voice": {"file_id": "v", "file_size": 3}, "sticker": {"file_id": "s"}}})");
  ASSERT_TRUE(u.has_value()) << u.error().Message();
  EXPECT_EQ(u->UpdateID, 7);
  ASSERT_TRUE(u->Message && u->Message->From);
  const TgMessage& m = *u->Message;
  EXPECT_EQ(m.From->ID, 42);
  EXPECT_EQ(m.From->FirstName, "Анна");
  EXPECT_EQ(m.From->LastName, "");
  EXPECT_EQ(m.ChatType, "private");
  EXPECT_EQ(m.Caption, "see");
  ASSERT_EQ(m.Photo.size(), 1u);
  EXPECT_EQ(m.Photo[0].Width, 90);
  EXPECT_EQ(m.Document->FileName, "x.pdf");
  EXPECT_EQ(m.Voice->FileSize, 3);
  EXPECT_FALSE(m.Audio);
  EXPECT_TRUE(m.HasFiles());

  // Other kinds of update carry no message.
  auto edited = ParseUpdate(R"({"update_id": 8, "edited_message": {"text": "x"}})");
  ASSERT_TRUE(edited.has_value());
  EXPECT_FALSE(edited->Message);
}

TEST(Update, RefusesWhatIsNotAnUpdate) {
  // A hundred open brackets with no closing one: the body is deeply nested and incomplete at once.
  std::string deep(100, '[');
  for (std::string_view body :
       {std::string_view("[1, 2]"), std::string_view("{\"update_"),
        std::string_view(R"({"message": {"text": 5}})"),
        std::string_view(R"({"message": {"from": "me"}})"),
        std::string_view(R"({"message": {"photo": {"file_id": "a"}}})"),
        std::string_view(R"({"update_id": "7"})"), std::string_view(deep)}) {
    EXPECT_FALSE(ParseUpdate(body).has_value()) << body;
  }
  // The JSON is well formed and its field has the right type. The text alone already takes
  // kMaxUpdate bytes, so the whole body is over the limit and its size is what gets it refused.
  std::string big = R"({"message": {"text": ")" + std::string(kMaxUpdate, 'a') + "\"}}";
  EXPECT_FALSE(ParseUpdate(big).has_value());
}

TEST(Update, ARepeatedUpdateIdIsSeenOncePerBot) {
  ForgetUpdatesForTests();
  EXPECT_TRUE(FirstDelivery(1, 100));
  EXPECT_FALSE(FirstDelivery(1, 100));
  EXPECT_TRUE(FirstDelivery(2, 100));
  // Id 0 is not remembered, so a repeat of it still counts as a first delivery.
  EXPECT_TRUE(FirstDelivery(1, 0));
  EXPECT_TRUE(FirstDelivery(1, 0));
  // The memory is bounded: the oldest ids are forgotten first.
  for (std::int64_t id = 1000; id < 1000 + static_cast<std::int64_t>(kMaxRemembered); ++id)
    FirstDelivery(1, id);
  // The loop added kMaxRemembered newer ids, which pushed 100 out, so it counts as new again. The
  // last id of the loop is the youngest but one after this call and must still be known.
  EXPECT_TRUE(FirstDelivery(1, 100));
  EXPECT_FALSE(FirstDelivery(1, 1000 + static_cast<std::int64_t>(kMaxRemembered) - 1));
  ForgetUpdatesForTests();
}

TEST(SplitText, CutsAtLinesThenWordsThenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::vector<std::string> pieces;
  };
  const std::string ya = "я";     // one UTF-16 unit, two bytes
  const std::string smile = "😀";  // two UTF-16 units, four bytes
  // The limit counts UTF-16 units, not bytes: two smiles need four units, so a limit of 3 leaves
  // one in each piece. With limit 9, "one two three" would be cut inside "three", so the cut moves
  // back to the space and that space is dropped. A piece made only of blanks is not returned.
  for (const Case& c : {
           Case{"short\n", 10, {"short\n"}},
           Case{"", 10, {}},
           Case{"one two\nthree four", 12, {"one two", "three four"}},
           Case{"one two three", 9, {"one two", "three"}},
           Case{"abcdefghij", 4, {"abcd", "efgh", "ij"}},
           Case{ya + ya + ya + ya + ya, 2, {ya + ya, ya + ya, ya}},
           Case{smile + smile + smile, 3, {smile, smile, smile}},
           Case{"a\n\n\nb", 3, {"a", "b"}},
           Case{"  \n  x", 2, {"x"}},
       }) {
    EXPECT_EQ(SplitText(c.text, c.limit), c.pieces) << c.text;
  }
  // Nothing is lost from a long text but the breaks at the cuts.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "слово" + std::to_string(i) + (i % 10 ? " " : "\n");
  auto words = [](std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string word; in >> word;) out.push_back(word);
    return out;
  };
  std::vector<std::string> pieces = SplitText(text);
  EXPECT_GT(pieces.size(), 1u);
  std::vector<std::string> rejoined;
  for (const std::string& p : pieces) {
    // The text holds Cyrillic letters of two bytes and ASCII of one, each a single UTF-16 unit, so
    // a piece within the limit has at most twice as many bytes as units.
    EXPECT_LE(p.size(), 2 * kMaxMessage);
    for (std::string& w : words(p)) rejoined.push_back(std::move(w));
  }
  EXPECT_TRUE(rejoined == words(text));
}

TEST(Outbox, KeepsEachKeysOrderAndRunsKeysSideBySide) {
  // The jobs below hold references to these locals, so they must all have finished before the test
  // returns.
  std::mutex mu;
  std::vector<std::string> order;
  std::atomic<bool> release{false};
  // A slow job of one key holds up neither another key nor anything else.
  ASSERT_TRUE(Queue("slow", [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mu);
    order.push_back("slow");
  }));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(Queue("fast", [&, i] {
      std::lock_guard lock(mu);
      order.push_back("fast" + std::to_string(i));
    }));
  // Waits up to 200 times 10 ms, two seconds in all, for the five fast jobs. The size is read
  // under the mutex because the jobs append from other threads.
  for (int i = 0; i < 200 &&
                  [&] {
                    std::lock_guard lock(mu);
                    return order.size() < 5;
                  }();
       ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(Pending("slow"));
  // The slow job is still spinning, so this short wait has to give up. The flag must be set before
  // the next Drain, or that one would time out as well.
  EXPECT_FALSE(Drain(20ms));
  release = true;
  EXPECT_TRUE(Drain(5s));
  EXPECT_FALSE(Pending("slow"));
  EXPECT_THAT(order, ElementsAre("fast0", "fast1", "fast2", "fast3", "fast4", "slow"));

  // A job that throws is logged and the queue goes on.
  ASSERT_TRUE(Queue("k", [] { throw std::runtime_error("boom"); }));
  // A plain bool is enough, as it is read only after Drain reports that the jobs are done.
  bool ran = false;
  ASSERT_TRUE(Queue("k", [&] { ran = true; }));
  EXPECT_TRUE(Drain(5s));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace velmora::telegram
