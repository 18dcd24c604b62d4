// Running programs: streams, exit statuses and arguments passed without a shell.
#include <gtest/gtest.h>

#include <thread>

#include "sys/process.h"

namespace velmora::sys {
namespace {

// Runs real programs through Process and checks what comes back: collected output, error text, and
// either success or an error with its message. Pattern builds repeatable input, so a round trip
// through cat can be compared byte for byte. The tests go from plain round trips to streams left
// out, failing programs and a child that leaves its input unread, and end with several threads
// starting children at once.
std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // The low byte of i * 31 repeats every 256 positions. Mixing in i >> 11 changes the sequence
  // every 2048 bytes (byte 0 is 0, byte 2048 is 1), so neighbouring blocks differ and a lost or
  // swapped one shows.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31) ^ (i >> 11));
  return s;
}

TEST(Process, FeedsInputAndCollectsOutput) {
  // Larger than a pipe's buffer both ways: feeding and reading must overlap.
  for (std::size_t size : {std::size_t{0}, std::size_t{11}, std::size_t{3} << 20}) {
    // The output starts non-empty to show that Process appends to the string and does not replace
    // it.
    std::string input = Pattern(size), output = "kept:", error;
    auto st = Process("/bin/cat", input, &output, &error, {});
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(output, "kept:" + input) << size;
    EXPECT_EQ(error, "");
  }
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  std::string output;
  // The last argument is empty and must still arrive as one, hence the closing "[]".
  auto st = Process("/usr/bin/printf", std::nullopt, &output, nullptr,
                    {"[%s][%s][%s]", "a b", "$HOME;|&`x`", ""});
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(output, "[a b][$HOME;|&`x`][]");
}

TEST(Process, NamesAreLookedUpInPath) {
  std::string output;
  ASSERT_TRUE(Process("printf", std::nullopt, &output, nullptr, {"ok"}).has_value());
  EXPECT_EQ(output, "ok");
}

TEST(Process, StreamsNotGivenAreTheNullDevice) {
  // cat reads an empty standard input and ends; its output goes nowhere.
  ASSERT_TRUE(Process("/bin/cat", std::nullopt, nullptr, nullptr, {}).has_value());
  std::string output;
  ASSERT_TRUE(Process("/bin/cat", std::nullopt, &output, nullptr, {}).has_value());
  EXPECT_EQ(output, "");
}

TEST(Process, FailuresAreErrors) {
  auto st = Process("/bin/false", std::nullopt, nullptr, nullptr, {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "exit status 1");

  std::string error;
  st = Process("/bin/cat", std::nullopt, nullptr, &error, {"/nonexistent/velmora-file"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "exit status 1");
  EXPECT_NE(error.find("/nonexistent/velmora-file"), std::string::npos) << error;

  // A program that cannot be started gives the quoted path and the system's reason, not an exit
  // status.
  st = Process("/nonexistent/velmora-tool", std::nullopt, nullptr, nullptr, {"arg"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "exec: \"/nonexistent/velmora-tool\": No such file or directory");
}

TEST(Process, ProgramThatIgnoresItsInput) {
  // /bin/false never reads: the pending input must neither block nor kill us.
  auto st = Process("/bin/false", Pattern(4 << 20), nullptr, nullptr, {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "exit status 1");
  std::string output;
  // Exit status 0 is success even if the 4 MiB of input were never read.
  ASSERT_TRUE(Process("/usr/bin/printf", Pattern(4 << 20), &output, nullptr, {"x"}).has_value());
  EXPECT_EQ(output, "x");
}

TEST(Process, RunsFromManyThreads) {
  constexpr int kThreads = 4, kRuns = 15;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRuns; ++i) {
        std::string input = "thread " + std::to_string(t) + " run " + std::to_string(i);
        // Each thread's input differs in text and length, so output mixed up between children
        // cannot compare equal.
        input += Pattern(100000 + t);
        std::string output;
        // Each thread writes only its own element of good, which is read after the joins, so no
        // lock is needed.
        if (Process("/bin/cat", input, &output, nullptr, {}).has_value() && output == input)
          ++good[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRuns) << t;
}

}  // namespace
}  // namespace velmora::sys
