// Access and error lines (folding, cleaning, cutting, joining), log files, console lines, alerts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/log.h"
#include "support/logline.h"
#include "support/tempdir.h"

namespace velmora::core {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using velmora::testing::ReadText;
using velmora::testing::TempDir;
using velmora::testing::WriteText;

// What TimeStamp makes of SampleTime(). It is 17 characters long, which is why the patterns below
// match a stamp with {17}.
constexpr char kStamp[] = "14.12.26 16:20:30";

// 14 December 2026, 16:20:30 local time.
Clock::time_point SampleTime() {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 2026 is stored as 126 and December as 11.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 16;
  tm.tm_min = 20;
  tm.tm_sec = 30;
  // A negative value lets mktime work out whether daylight saving applies. A fixed 0 would move
  // the clock by an hour in zones that have summer time in December.
  tm.tm_isdst = -1;
  // mktime reads the fields as local time, so the expected text is the same in whatever time zone
  // the tests run.
  return Clock::from_time_t(std::mktime(&tm));
}

// Builds a record with a fixed host, method and time, so that a test varies just the address,
// status, URL and agent. WS, UID and Message keep the defaults of LogRecord. With status 0 the
// third field of the line shows the method, otherwise the status.
LogRecord Request(std::string ip, int status, std::string url = "/x",
                  std::string agent = "agent/1") {
  LogRecord r;
  r.Host = "h";
  r.Method = "GET";
  r.IP = std::move(ip);
  r.Agent = std::move(agent);
  r.URL = std::move(url);
  r.Time = SampleTime();
  r.Status = status;
  return r;
}

// The fields of a line without its line end.
std::vector<std::string> Fields(const std::string& line) { return testing::LogFields(line); }

// The second date has single-digit parts throughout, which shows that each one is padded with a
// zero: day 2 of month 0 in 2005 becomes 02.01.05.
TEST(TimeStamp, DayMonthShortYearAndClock) {
  EXPECT_EQ(TimeStamp(SampleTime()), kStamp);
  std::tm tm{};
  tm.tm_year = 2005 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  EXPECT_EQ(TimeStamp(Clock::from_time_t(std::mktime(&tm))), "02.01.05 03:04:05");
}

// One Logger serves the whole test, because each line depends on what was written before it: a
// repeated agent is left out and a repeated 404 is folded.
TEST(LoggerWrite, AccessLinesOfTheWorkedExample) {
  Logger log;
  LogRecord op = Request("10.0.0.5", 0, "/api/app",
                         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML)");
  op.Method = "POST";
  op.WS = 1;
  op.UID = 3;
  // The first line for this address carries the agent, shortened to the text inside its first pair
  // of brackets.
  EXPECT_EQ(
      log.Write(op, true),
      "14.12.26 16:20:30|10.0.0.5|POST|h/api/app|ws=1,uid=3,agent=Windows NT 10.0; Win64; x64\n");
  EXPECT_EQ(log.Write(op, true), "14.12.26 16:20:30|10.0.0.5|POST|h/api/app|ws=1,uid=3\n");

  LogRecord scan = Request("10.0.0.9", 404, "/nothing", "Mozilla/5.0 (compatible; scanner)");
  scan.WS = 1;
  EXPECT_EQ(
      log.Write(scan, true),
      "14.12.26 16:20:30|10.0.0.9|404|h/nothing|ws=1,err=Not Found,agent=compatible; scanner\n");
  // The second 404 in a row from one address is written as 429 with the matching status text.
  // Later ones give an empty string, which means that no line was made.
  EXPECT_EQ(log.Write(scan, true),
            "14.12.26 16:20:30|10.0.0.9|429|h/nothing|ws=1,err=Too Many Requests\n");
  EXPECT_EQ(log.Write(scan, true), "");
  EXPECT_EQ(log.Write(scan, true), "");
}

// Folding depends on the last line that was written. A 404 whose address matches that line becomes
// 429, and once a 429 stands there, further 404s from that address are dropped until a different
// line is written.
TEST(LoggerWrite, FoldsRunsOfNotFound) {
  struct Step {
    const char* ip;
    int status;
    std::optional<std::string> recorded;  // field 3 of the line; nothing when dropped
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Traced for "a dropped line is not remembered": A writes 404, then 429, then its third 404 is
  // dropped. B writes GET and becomes the last address, so the next 404 of A counts as a first one
  // and stays 404.
  const std::vector<Case> cases = {
      {"404 after another address keeps 404", {{"A", 0, "GET"}, {"B", 404, "404"}}},
      {"404 after an ordinary request of the same address is 429",
       {{"A", 0, "GET"}, {"A", 404, "429"}}},
      {"404 after a 404 of the same address is 429", {{"A", 404, "404"}, {"A", 404, "429"}}},
      {"silence after 429 until an ordinary request",
       {{"A", 0, "GET"},
        {"A", 404, "429"},
        {"A", 404, std::nullopt},
        {"A", 404, std::nullopt},
        {"A", 200, "200"},
        {"A", 404, "429"},
        {"A", 404, std::nullopt}}},
      {"another address between 404s brings 404 back",
       {{"A", 404, "404"}, {"B", 404, "404"}, {"A", 404, "404"}, {"A", 404, "429"}}},
      {"a dropped line is not remembered",
       {{"A", 404, "404"},
        {"A", 404, "429"},
        {"A", 404, std::nullopt},
        {"B", 0, "GET"},
        {"A", 404, "404"}}},
      {"other statuses of the same address are written as they are",
       {{"A", 500, "500"}, {"A", 401, "401"}, {"A", 404, "429"}, {"A", 403, "403"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Logger for each case, since the address remembered from the previous case would
    // change how its first 404 is written.
    Logger log;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      std::string line = log.Write(Request(s.ip, s.status), true);
      // A dropped line has no fields, so it is checked here and the step ends before the line is
      // split.
      if (!s.recorded) {
        EXPECT_EQ(line, "");
        continue;
      }
      ASSERT_FALSE(line.empty());
      // Index 2 is the third field, after the time and the address.
      EXPECT_EQ(Fields(line)[2], *s.recorded);
    }
  }
}

// Passing false selects the error log behaviour: three equal 404s in a row keep their status, and
// the agent is repeated on each line.
TEST(LoggerWrite, ErrorLogNeverFolds) {
  Logger log;
  for (int i = 0; i < 3; ++i) {
    std::string line = log.Write(Request("A", 404), false);
    EXPECT_EQ(Fields(line)[2], "404");
    EXPECT_THAT(line, HasSubstr("agent=agent/1"));
  }
}

// Address and agent are compared with those of the previous line, and a change in either brings
// the agent back. Here "two" is written for A and again for B, although the agent itself did not
// change.
TEST(LoggerWrite, AgentIsLeftOutOnlyWhenAddressAndAgentRepeat) {
  Logger log;
  EXPECT_THAT(log.Write(Request("A", 0, "/", "one"), true), HasSubstr("agent=one"));
  EXPECT_THAT(log.Write(Request("A", 0, "/", "one"), true), Not(HasSubstr("agent=")));
  EXPECT_THAT(log.Write(Request("A", 0, "/", "two"), true), HasSubstr("agent=two"));
  EXPECT_THAT(log.Write(Request("B", 0, "/", "two"), true), HasSubstr("agent=two"));
  // Agents that differ only in what shortening and cleaning remove count as the same.
  EXPECT_THAT(log.Write(Request("B", 0, "/", "Mozilla/5.0 (two) Gecko"), true),
              Not(HasSubstr("agent=")));
  // With no agent, status, workspace, user or message the list is empty, but its separator is
  // still written, so the line keeps its five fields.
  EXPECT_THAT(log.Write(Request("B", 0, "/", ""), true), EndsWith("|\n"));
}

// Agents that start with Mozilla are reduced to the text in their first brackets. Others, and
// those without a complete pair, stay as they are. A closing bracket before the opening one is
// passed over, so ") first (then)" gives "then".
TEST(LoggerWrite, ShortensAndCleansAgents) {
  // 100 letters are cut to 65 and followed by three dots, the same limit that the URL test below
  // checks at its edge.
  const std::string long_agent(100, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)",
       "X11; Linux x86_64"},
      {"curl/8.0 (x86_64)", "curl/8.0 (x86_64)"},
      {"Mozilla/5.0 without brackets", "Mozilla/5.0 without brackets"},
      {"Mozilla/5.0 (unterminated", "Mozilla/5.0 (unterminated"},
      {"Mozilla/5.0 ) first (then)", "then"},
      {"Mozilla/5.0 (a|b,c\td)", "a_b_c_d"},
      {"Mozilla/5.0 ()", ""},
      {long_agent, long_agent.substr(0, 65) + "..."},
  };
  for (const auto& [agent, expected] : cases) {
    SCOPED_TRACE(agent);
    Logger log;
    std::string line = log.Write(Request("A", 0, "/", agent), false);
    std::string list = Fields(line)[4];
    if (expected.empty()) {
      // Empty brackets leave no agent text, and then the whole entry is missing instead of a bare
      // "agent=".
      EXPECT_THAT(list, Not(HasSubstr("agent=")));
    } else {
      EXPECT_EQ(list, "agent=" + expected);
    }
  }
}

TEST(LoggerWrite, CleansAndCutsUrlAndMessage) {
  // The two lengths on either side of the limit, counting the leading slash: 64 bytes are written
  // whole, while 65 bytes are kept but already get the dots.
  const std::string url64 = "/" + std::string(63, 'u');
  const std::string url65 = "/" + std::string(64, 'u');
  std::string cyrillic = "/";
  for (int i = 0; i < 40; ++i) cyrillic += "ж";  // 2 bytes each, from offset 1
  struct Case {
    std::string url, message, field4, field5;
  };
  // The cut falls after the first character that starts at byte 64 or later, so a character is
  // never split. ASCII text therefore keeps 65 bytes, and the Cyrillic URL keeps 1 + 33 * 2 = 67.
  // Separators and control characters become underscores, and an invalid byte becomes the three
  // bytes of U+FFFD.
  const std::vector<Case> cases = {
      {"/x", "a|b,c\n", "/x", "err=a_b_c_"},
      {url64, "", url64, ""},
      {url65, "", url65 + "...", ""},
      {"/" + std::string(200, 'v'), "", "/" + std::string(64, 'v') + "...", ""},
      // "ж" number 32 starts at byte 63, number 33 at byte 65: the first at 64 or later.
      {cyrillic, "", cyrillic.substr(0, 1 + 33 * 2) + "...", ""},
      {"/a|b,c\x01", "", "/a_b_c_", ""},
      {"/bad\xff", "", "/bad\xEF\xBF\xBD", ""},
      // Messages are cleaned but never cut.
      {"/", std::string(100, 'm'), "/", "err=" + std::string(100, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    LogRecord r = Request("A", 0, c.url, "");
    // Without a host the URL is written alone, so the byte counts above are not shifted by a "h"
    // in front.
    r.Host.clear();
    r.Message = c.message;
    Logger log;
    auto fields = Fields(log.Write(r, false));
    // Stops before fields 3 and 4 are indexed. It also shows that a bar inside the URL or message
    // did not start a new field.
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[3], c.field4);
    EXPECT_EQ(fields[4], c.field5);
  }
}

// With a host, the path is normalised the way a file path is: repeated slashes merge, "."
// disappears, ".." removes the part before it, and a trailing slash goes. So "/a/./b/../c" turns
// into /a/c. The part from the question mark on is only cleaned.
TEST(LoggerWrite, JoinsHostAndUrlAsNormalisedPath) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"h", "/a/b/", "h/a/b"},
      {"h", "/", "h"},
      {"h", "", "h"},
      {"h", "//a///b", "h/a/b"},
      {"h", "/a/./b/../c", "h/a/c"},
      {"h:5101", "/api/app", "h:5101/api/app"},
      // The query is data: its slashes and dots stay as they were sent.
      {"h", "/api/x?next=/a/../b//c/", "h/api/x?next=/a/../b//c/"},
      {"h", "/a/b/?q=1", "h/a/b?q=1"},
      {"h", "/a?x=1,2|3", "h/a?x=1_2_3"},
      // A hostile Host header cannot add fields.
      {"h|x", "/", "h_x"},
      // Without a host the URL is written as sent, only cleaned and cut.
      {"", "/a//b/./", "/a//b/./"},
  };
  for (const auto& [host, url, expected] : cases) {
    SCOPED_TRACE(host + " " + url);
    LogRecord r = Request("A", 0, url);
    r.Host = host;
    Logger log;
    EXPECT_EQ(Fields(log.Write(r, false))[3], expected);
  }
}

// The entries come in the fixed order ws, uid, err, agent, and one without a value is left out.
// Numbers must be positive to appear, so -1 and -5 vanish just as 0 does.
TEST(LoggerWrite, ListOfWorkspaceUserErrorAndAgent) {
  struct Case {
    int ws, uid, status;
    std::string message, agent, list;
  };
  // Status 299 has no standard text, so no err entry is written, and the message "lost" does not
  // come back in its place.
  const std::vector<Case> cases = {
      {0, 0, 0, "", "", ""},
      {0, 0, 0, "", "b", "agent=b"},
      {2, 0, 0, "", "", "ws=2"},
      {0, 7, 0, "", "", "uid=7"},
      {1, 3, 0, "boom", "b", "ws=1,uid=3,err=boom,agent=b"},
      {-1, -5, 0, "", "", ""},
      // The status text replaces the message once a status is recorded.
      {1, 0, 401, "token expired", "", "ws=1,err=Unauthorized"},
      {0, 0, 500, "", "", "err=Internal Server Error"},
      {0, 0, 415, "", "", "err=Unsupported Media Type"},
      {0, 0, 299, "lost", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    LogRecord r = Request("A", c.status, "/", c.agent);
    r.WS = c.ws;
    r.UID = c.uid;
    r.Message = c.message;
    Logger log;
    auto fields = Fields(log.Write(r, false));
    // A positive status takes the place of the method in the third field.
    EXPECT_EQ(fields[2], c.status > 0 ? std::to_string(c.status) : "GET");
    EXPECT_EQ(fields[4], c.list);
  }
}

// Address and method can hold separators too. A raw bar in the address would push the method from
// index 2 to index 3, and a raw line end would split the record into two lines.
TEST(LoggerWrite, CleansAddressAndMethod) {
  LogRecord r = Request("1.2.3.4|x", 0);
  r.Method = "GE|T\n";
  Logger log;
  auto fields = Fields(log.Write(r, false));
  EXPECT_EQ(fields[1], "1.2.3.4_x");
  EXPECT_EQ(fields[2], "GE_T_");
}

TEST(LoggerWrite, WritesEachLineWholeToTheFile) {
  TempDir dir;
  auto path = dir / "access.log";
  // O_APPEND places each write at the current end of the file, so lines from several threads do
  // not overwrite one another.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  Logger log(fd);
  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the started threads are still
    // running. The Logger is captured by reference, as sharing it is the point of the test.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        LogRecord r = Request("10.0.0." + std::to_string(t), 0, "/t" + std::to_string(t));
        // 200 equal letters per thread make a mixed line easy to spot: a foreign letter in the run
        // fails the comparison below.
        r.Message = std::string(200, static_cast<char>('a' + t));
        log.Write(r, false);
      }
    });
  }
  // The threads must be finished before Close, or a late write would meet a closed descriptor.
  for (auto& t : threads) t.join();
  log.Close();
  EXPECT_EQ(log.Fd(), -1);

  // Every line is one whole record: thread t wrote address t, URL t and letter t.
  std::istringstream in(ReadText(path));
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    auto fields = Fields(line);
    ASSERT_EQ(fields.size(), 5u) << line;
    // "10.0.0." plus one digit is 8 characters, so the last one is the thread number. With 10 or
    // more threads this would no longer hold.
    ASSERT_EQ(fields[1].size(), 8u) << line;
    char t = fields[1].back();
    // Rebuilds the letter from the digit: '2' - '0' is 2, which gives 'c'.
    std::string letter(1, static_cast<char>('a' + (t - '0')));
    EXPECT_EQ(fields[0], kStamp);
    EXPECT_EQ(fields[1], std::string("10.0.0.") + t);
    EXPECT_EQ(fields[3], std::string("h/t") + t);
    EXPECT_EQ(fields[4], "err=" + std::string(200, letter[0]) + ",agent=agent/1") << line;
  }
  // 4 threads with 250 lines each give 1000, so no line was lost or split in two.
  EXPECT_EQ(count, kThreads * kLines);
}

// The descriptor is open for reading only, so write fails with EBADF. The failure is reported on
// standard output, while the caller still gets its line and the file stays empty.
TEST(LoggerWrite, FailedWritePrintsTrace) {
  TempDir dir;
  WriteText(dir / "ro.log", "");
  int fd = ::open((dir / "ro.log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  Logger log(fd);
  ::testing::internal::CaptureStdout();
  std::string line = log.Write(Request("A", 0), true);
  std::string out = ::testing::internal::GetCapturedStdout();
  ::close(fd);
  EXPECT_THAT(line, StartsWith(kStamp));  // the line is still built
  EXPECT_THAT(out, MatchesRegex(R"(TRACE core/log\.cpp \[[0-9]+\] .*)"
                                "\n"));
  EXPECT_THAT(out, HasSubstr(std::strerror(EBADF)));
  EXPECT_EQ(ReadText(dir / "ro.log"), "");
}

// Println puts one space between its arguments. The empty string therefore leaves two spaces
// before "true". An empty PrintLine writes the stamp alone, without a trailing space.
TEST(PrintLine, OneTimeStampedLineOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  Println("start", 42, std::string("x y"), "", true);
  PrintLine("");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, MatchesRegex(R"([0-9]{2}\.[0-9]{2}\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )"
                                R"(start 42 x y  true)"
                                "\n"
                                R"([0-9]{2}\.[0-9]{2}\.[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})"
                                "\n"));
}

// EXPECT_EXIT runs the block in a child process, so Fatal ends that child and neither the exit nor
// the dup2 reaches the test run itself.
TEST(FatalTest, PrintsAndExitsWithStatusOne) {
  // Standard output is pointed at standard error, which the death test reads.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        Fatal(Error("config.yaml: bad"));
      },
      ::testing::ExitedWithCode(1), "[0-9]{2}:[0-9]{2}:[0-9]{2} config.yaml: bad");
}

class RecordingSink : public IAlert {
 public:
  // Stores a copy, so the alert can be examined after the call that sent it has returned.
  void Send(const Alert& alert) override { alerts.push_back(alert); }
  std::vector<Alert> alerts;
};

TEST(ErrorLog, ErrFuncWritesLineAndAlertsSinks) {
  static RecordingSink sink;  // sinks stay registered for the life of the process
  static bool added = false;
  // The flag keeps a repeated run in the same process from registering the sink again, and
  // clearing the list removes the alerts of the earlier run.
  if (!added) AddAlertSink(&sink);
  added = true;
  sink.alerts.clear();

  TempDir dir;
  int fd = ::open((dir / "error.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  Log(kErrorLog).SetFd(fd);
  // The text is returned and sent to the sinks unchanged. Only the log line is cleaned, where
  // "boom|x" becomes "boom_x".
  EXPECT_EQ(ErrFunc("telegram.download", "boom|x"), "boom|x");

  LogRecord r = Request("10.0.0.1", 0, "/api/dbtable");
  r.Method = "POST";
  r.WS = 1;
  r.UID = 2;
  // The message is passed separately from the record and ends up as the err entry, although
  // r.Message was not set.
  EXPECT_EQ(LogErrorRecord("no such table", r), "no such table");
  // Closing detaches the process-wide error log from the temporary file, so later tests do not
  // write to it.
  Log(kErrorLog).Close();

  std::string text = ReadText(dir / "error.log");
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // A line from ErrFunc has no address. The function name stands where the method would be, and
  // "func" takes the place of the URL.
  EXPECT_THAT(text.substr(0, nl + 1),
              MatchesRegex(R"([0-9. :]{17}\|\|telegram\.download\|func\|err=boom_x)"
                           "\n"));
  EXPECT_EQ(text.substr(nl + 1),
            "14.12.26 16:20:30|10.0.0.1|POST|h/api/dbtable|ws=1,uid=2,err=no such table,"
            "agent=agent/1\n");
  ASSERT_EQ(sink.alerts.size(), 2u);
  EXPECT_EQ(sink.alerts[0].Type, kAlertError);
  EXPECT_EQ(sink.alerts[0].Message, "boom|x");
  EXPECT_EQ(sink.alerts[1].Message, "no such table");
}

// Silence matters as much as the return value: without an open file the lines are skipped before a
// write is tried, as a failed write would print a TRACE line here.
TEST(ErrorLog, WithoutLogInitLinesAreDropped) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ErrFunc("f", "quiet"), "quiet");
  LogAccessRecord(Request("A", 0));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Points the application folder at a temporary one, where LogInit looks for its log subfolder.
// TearDown closes the logs and restores the old folder before dir_ is destroyed.
class LogInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = AppDir();
    SetAppDir(dir_.Path());
  }
  void TearDown() override {
    LogClose();
    SetAppDir(saved_dir_);
  }
  static mode_t Mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits, so the result can be compared directly with values such
    // as 0600.
    return st.st_mode & 0777;
  }
  TempDir dir_;
  std::filesystem::path saved_dir_;
};

TEST_F(LogInitTest, CreatesFilesWithMode0600WhateverTheUmask) {
  // The folder has to exist beforehand, because LogInit reports an error instead of creating it.
  std::filesystem::create_directory(dir_ / "log");
  // With a umask of 0 nothing is taken away from the requested mode, so the files show exactly
  // what LogInit asked for. The old mask is put back before the first assertion that could leave
  // the test.
  mode_t old = ::umask(0);
  auto st = LogInit(false);
  ::umask(old);
  ASSERT_TRUE(st) << st.error().Message();
  for (const char* name : {"access.log", "error.log", "console.log"}) {
    EXPECT_EQ(Mode(dir_ / "log" / name), 0600u) << name;
  }
  LogAccessRecord(Request("A", 0, "/one"));
  ErrFunc("f", "two");
  LogClose();
  EXPECT_THAT(ReadText(dir_ / "log" / "access.log"), EndsWith("|A|GET|h/one|agent=agent/1\n"));
  EXPECT_THAT(ReadText(dir_ / "log" / "error.log"), EndsWith("||f|func|err=two\n"));
  // Without redirection console.log is still created, but nothing is written to it.
  EXPECT_EQ(ReadText(dir_ / "log" / "console.log"), "");
}

TEST_F(LogInitTest, AppendsToExistingFilesAndKeepsTheirMode) {
  std::filesystem::create_directory(dir_ / "log");
  WriteText(dir_ / "log" / "access.log", "old line\n");
  // 0644 differs from the 0600 given to new files, so a LogInit that changed the mode of an
  // existing file would be noticed.
  std::filesystem::permissions(dir_ / "log" / "access.log", std::filesystem::perms(0644));
  ASSERT_TRUE(LogInit(false));
  LogAccessRecord(Request("A", 0, "/new"));
  LogClose();
  std::string text = ReadText(dir_ / "log" / "access.log");
  EXPECT_THAT(text, StartsWith("old line\n14.12.26 16:20:30|A|GET|h/new|"));
  EXPECT_EQ(Mode(dir_ / "log" / "access.log"), 0644u);
}

TEST_F(LogInitTest, MissingFolderIsAnError) {
  auto st = LogInit(false);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), HasSubstr("access.log"));
  EXPECT_EQ(Log(kAccessLog).Fd(), -1);
}

TEST_F(LogInitTest, RedirectSendsStandardOutputAndErrorToConsoleLog) {
  std::filesystem::create_directory(dir_ / "log");
  // Empties the stdio buffers first. Text still waiting in them would otherwise be written after
  // the switch and land in the console log.
  std::fflush(stdout);
  std::fflush(stderr);
  // These duplicates keep the real outputs reachable, since the redirection replaces descriptors 1
  // and 2 themselves.
  int saved_out = ::dup(STDOUT_FILENO);
  int saved_err = ::dup(STDERR_FILENO);
  ASSERT_GE(saved_out, 0);
  ASSERT_GE(saved_err, 0);
  // The result is checked only after both outputs are restored. An assertion that left the test
  // here would keep the rest of the run writing to the log file.
  auto st = LogInit(true);
  PrintLine("to the console log");
  std::fprintf(stderr, "from stderr\n");
  // Pushes the text out while descriptor 2 still points at the console log.
  std::fflush(stderr);
  ::dup2(saved_out, STDOUT_FILENO);
  ::dup2(saved_err, STDERR_FILENO);
  ::close(saved_out);
  ::close(saved_err);
  ASSERT_TRUE(st) << st.error().Message();
  LogClose();
  std::string text = ReadText(dir_ / "log" / "console.log");
  EXPECT_THAT(text, MatchesRegex("[0-9. :]{17} to the console log\nfrom stderr\n"));
}

}  // namespace
}  // namespace velmora::core
