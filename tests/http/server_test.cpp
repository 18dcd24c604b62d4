// The real program over loopback: installation refusals, pages, limits, time-outs and the stop.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/passwords.h"
#include "db/db.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// extra takes whole header lines, each with its own \r\n, because it is put straight in front of
// the Connection line. That last field makes the server end the connection after its reply.
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: h\r\n" + extra + "Connection: close\r\n\r\n";
}

// Gives each test its own folder, port and running process, so that one test's log lines and stop
// cannot show in another.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    WriteInstalledFolder(dir_.Path(), port_);
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    // A fatal failure here makes the framework skip the test body but still run TearDown, which
    // then stops a program that started without listening.
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
  }
  void TearDown() override {
    // Empty when a test has already stopped the program and reset the pointer.
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
  }
  std::string AccessLog() { return ReadText(dir_ / "log/access.log"); }

  // Members are destroyed in reverse order, so program_ goes before the folder it runs in.
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Program> program_;
};

TEST_F(Server, NotFoundPageHasStatusHeadersAndAccessLine) {
  std::string res = Exchange(port_, Get("/nothing/here"));
  EXPECT_EQ(StatusOf(res), 404);
  EXPECT_NE(res.find("Cache-Control: no-store, no-cache, must-revalidate, max-age=0"),
            std::string::npos);
  EXPECT_NE(res.find("Content-Security-Policy: default-src 'self' "), std::string::npos);
  EXPECT_NE(res.find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_NE(res.find("Страница не найдена"), std::string::npos);
  // The access line may reach the file a little after the client has its reply, so the log is read
  // after a pause.
  std::this_thread::sleep_for(100ms);
  EXPECT_NE(AccessLog().find("|127.0.0.1|404|h/nothing/here|err=Not Found"), std::string::npos)
      << AccessLog();
}

TEST_F(Server, WrongMethodIsRefusedAndNotLogged) {
  std::string res = Exchange(port_, Get("/error"));
  EXPECT_EQ(StatusOf(res), 405);
  EXPECT_NE(res.find("Method Not Allowed"), std::string::npos);
  res = Exchange(port_,
                 "POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                 "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(res), 200);
  std::this_thread::sleep_for(100ms);
  // The POST was sent after the refused GET, so finding its line shows that the log had caught up
  // and that the missing GET line was left out, not merely late.
  std::string log = AccessLog();
  EXPECT_NE(log.find("|POST|h/error|"), std::string::npos) << log;
  EXPECT_EQ(log.find("GET|h/error"), std::string::npos) << log;
}

// 64 KiB is 65536 bytes: a field of 70000 passes it alone, while 60000 with the other fields stays
// below. The 404 shows that the second request got as far as routing.
TEST_F(Server, HeadersAreLimitedTo64KiB) {
  std::string big(70000, 'a');
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/x", "X-Big: " + big + "\r\n"))), 431);
  std::string fits(60000, 'a');
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/x", "X-Big: " + fits + "\r\n"))), 404);
}

TEST_F(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  Connection c(port_);
  std::string req = "POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n";
  // All three requests go out in one send. Only the last asks for a close, which lets ReadAll
  // finish without using up its 5 seconds.
  ASSERT_TRUE(c.Send(req + req +
                     "POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n"
                     "Connection: close\r\n\r\n"));
  std::string all = c.ReadAll(5s);
  std::size_t count = 0;
  for (std::size_t p = all.find("HTTP/1.1 200"); p != std::string::npos;
       p = all.find("HTTP/1.1 200", p + 1))
    ++count;
  EXPECT_EQ(count, 3u) << all;
}

TEST_F(Server, SlowClientIsCutOffWhileOthersAreServed) {
  auto start = std::chrono::steady_clock::now();
  Connection slow(port_);
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: h\r\n"));
  std::thread trickle([&] {
    for (int i = 0; i < 8; ++i) {
      std::this_thread::sleep_for(700ms);
      if (!slow.Send("X-A: b\r\n")) return;
    }
  });
  // Others are answered at once meanwhile.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(StatusOf(Exchange(port_, Get("/other"))), 404);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  bool closed = slow.ClosedWithin(8s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The thread uses slow by reference and must be joined before either is destroyed. The checks
  // before this are non-fatal, so none of them can return past the join.
  trickle.join();
  EXPECT_TRUE(closed);
  EXPECT_GE(elapsed, 4500ms);
  EXPECT_LT(elapsed, 7s);
}

TEST_F(Server, StopsInOrderOnTermination) {
  Connection idle(port_);
  ASSERT_TRUE(idle.Send("POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"));
  // The server keeps this connection open, so the read ends by its 300 ms time-out and leaves an
  // idle connection behind.
  EXPECT_EQ(StatusOf(idle.ReadAll(300ms)), 200);
  // A half-sent header is the second kind of connection that could hold up the stop. The 2.5 s
  // bound is shorter than the time a slow header is otherwise given.
  Connection partial(port_);
  ASSERT_TRUE(partial.Send("GET /x HTTP/1.1\r\nHost: h\r\n"));
  std::this_thread::sleep_for(100ms);

  auto t0 = std::chrono::steady_clock::now();
  program_->Signal(SIGTERM);
  auto status = program_->Wait(5s);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(idle.ClosedWithin(1s));
  // A later start writes nothing to the console: its lines are in the console log.
  EXPECT_EQ(program_->Output(), "");
  std::string console = ReadText(dir_ / "log/console.log");
  EXPECT_NE(console.find(" start server\n"), std::string::npos) << console;
  EXPECT_NE(console.find(" shutdown server\n"), std::string::npos) << console;
  // The process has ended, so TearDown must find nothing to signal.
  program_.reset();
}

TEST_F(Server, PortInUseIsFatal) {
  TempDir second;
  // The second folder gets the port that the fixture's program already holds.
  WriteInstalledFolder(second.Path(), port_);
  Program other(VELMORA_PROGRAM, second.Path());
  auto status = other.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(ReadText(second / "log/console.log").find("listen tcp"), std::string::npos);
}

// A script in dir that runs the program with the open-file limits "soft:hard"; gives its path.
std::string UnderFileLimits(const TempDir& dir, const std::string& limits) {
  // exec keeps one process throughout: the shell becomes prlimit, which becomes the program, so a
  // signal sent to the script's process reaches the program itself.
  WriteText(dir / "run.sh",
            "#!/bin/sh\nexec prlimit --nofile=" + limits + " " + VELMORA_PROGRAM + "\n");
  // A script started by its path needs the execute permission.
  std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_all);
  return (dir / "run.sh").string();
}

// Started with a soft limit of 64 open files, the program raises it to the hard limit and then
// serves more connections at once than the soft limit would have let it hold.
TEST(Connections, TheOpenFileLimitIsRaisedAtStart) {
  TempDir dir;
  int port = FreePort();
  WriteInstalledFolder(dir.Path(), port);
  Program program(UnderFileLimits(dir, "64:1024"), dir.Path());
  ASSERT_TRUE(WaitForPort(port, 10s)) << program.Output();
  std::string console = ReadText(dir / "log/console.log");
  EXPECT_NE(console.find("open files: soft limit 64 raised to 1024, hard limit 1024"),
            std::string::npos)
      << console;

  // Holding the connections here keeps them open together: 200 is above the soft limit of 64 and
  // below the hard limit of 1024.
  std::vector<std::unique_ptr<Connection>> open;
  for (int i = 0; i < 200; ++i) {
    open.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(open.back()->Send("POST /error HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"));
  }
  // Every connection is held open at the same time and answered.
  std::this_thread::sleep_for(1s);
  std::size_t answered = 0;
  // The replies have arrived during the pause. As the connections stay open, each read may last
  // its full 20 ms, about 4 s for all 200.
  for (auto& c : open) answered += c->ReadAll(20ms).starts_with("HTTP/1.1 200") ? 1 : 0;
  EXPECT_EQ(answered, open.size());
  open.clear();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0);
}

// A soft limit that already is the hard limit is said to be so, not "raised".
TEST(Connections, AnOpenFileLimitAtTheHardLimitIsLeft) {
  TempDir dir;
  int port = FreePort();
  WriteInstalledFolder(dir.Path(), port);
  Program program(UnderFileLimits(dir, "512:512"), dir.Path());
  ASSERT_TRUE(WaitForPort(port, 10s)) << program.Output();
  std::string console = ReadText(dir / "log/console.log");
  EXPECT_NE(console.find("open files: soft limit 512, which is the hard limit"), std::string::npos)
      << console;
  EXPECT_EQ(console.find("raised"), std::string::npos) << console;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0);
}

TEST(Installation, RefusesAPortThatIsNotANumber) {
  TempDir dir;
  // A folder without a configuration makes the program install itself, with this text as its
  // console input: the blank line passes the first question and abc answers the next.
  Program p(VELMORA_PROGRAM, dir.Path(), "\nabc\n");
  auto status = p.Wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  // A refused installation must not leave a configuration behind, or the next start would take the
  // folder as installed.
  EXPECT_FALSE(std::filesystem::exists(dir / "config.yaml"));
  std::string out = p.Output();
  EXPECT_NE(out.find("Установка системы"), std::string::npos);
  EXPECT_NE(out.find("\"abc\""), std::string::npos) << out;
}

TEST(Installation, CreatesTheFirstWorkspaceWithItsAdministrator) {
  TempDir dir;
  // The capital in Boss and the spaces around the first password are deliberate: the checks below
  // expect the login as boss and a hash that matches secret1 without spaces.
  Program p(VELMORA_PROGRAM, dir.Path(), "\n\nBoss\n  secret1  \nsecret1\n");
  auto status = p.Wait(60s);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(*status, 0) << p.Output();
  EXPECT_NE(p.Output().find("Установка закончена успешно"), std::string::npos);
  std::string list = ReadText(dir / "ws.txt");
  EXPECT_TRUE(list.starts_with("1 ") && list.ends_with(" \n")) << list;
  ASSERT_TRUE(std::filesystem::exists(dir / "ws/1/app.db"));

  auto db = db::DB::OpenDB("sqlite", dir / "ws/1/app.db");
  ASSERT_TRUE(db) << db.error().Message();
  auto login = (*db)->QueryText("SELECT login FROM users WHERE id=1", {});
  ASSERT_TRUE(login);
  EXPECT_EQ(*login, "boss");
  auto hash = (*db)->QueryText("SELECT passhash FROM users WHERE id=1", {});
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->size(), 120u);
  EXPECT_TRUE(crypto::security::CheckPassHash("secret1", *hash));
  // A wrong password must fail too, otherwise a check that accepts everything would pass.
  EXPECT_FALSE(crypto::security::CheckPassHash("secret2", *hash));

  // The next start serves.
  int port = FreePort();
  auto config = ReadText(dir / "config.yaml");
  // Replaces the first line of the configuration, which is taken to be the port, and keeps the
  // rest. It must be written before the program starts.
  WriteText(dir / "config.yaml",
            "port: " + std::to_string(port) + "\n" + config.substr(config.find('\n') + 1));
  Program server(VELMORA_PROGRAM, dir.Path());
  ASSERT_TRUE(WaitForPort(port, 10s)) << server.Output();
  server.Signal(SIGTERM);
  // A stop that takes over 10 s gives no status; -1 then fails the comparison.
  EXPECT_EQ(server.Wait(10s).value_or(-1), 0);
}

}  // namespace
}  // namespace velmora::testing
