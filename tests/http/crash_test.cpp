// Killing the program (SIGKILL) while four clients submit tickets with attachments: nothing that
// was acknowledged is lost, the database stays sound, and the next start is clean.
#include <signal.h>

#include <random>

#include "http/writers.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Crash, KilledDuringUploadsLosesNothingAcknowledged) {
  TempDir dir;
  int port = FreePort();
  auto failed = InstallFolder(VELMORA_PROGRAM, dir.Path(), port);
  ASSERT_FALSE(failed) << *failed;
  WriteText(dir / "config.yaml", ReadText(dir / "config.yaml") + "postlimit: 0\n");
  const fs::path db = dir / "ws/1/app.db";
  std::mt19937 random(std::random_device{}());

  struct Round {
    std::string label;
    std::array<int, Writers::kClients> acked{}, attempted{};
  };
  std::vector<Round> rounds;
  for (int r = 1; r <= 3; ++r) {
    std::string errors_before = ReadText(dir / "log/error.log");
    auto program = std::make_unique<Program>(VELMORA_PROGRAM, dir.Path());
    ASSERT_TRUE(WaitForPort(port, 10s)) << "round " << r << ": " << program->Output();
    // The start after a kill finds everything of the rounds before it, whole.
    auto tickets = WholeTickets(port, db);
    for (const Round& before : rounds)
      for (int k = 0; k < Writers::kClients; ++k)
        PrefixOf(tickets, before.label, k, before.acked[k], before.attempted[k]);
    EXPECT_EQ(ReadText(dir / "log/error.log"), errors_before) << "round " << r;

    Round round{"r" + std::to_string(r)};
    {
      Writers writers(port, round.label);
      ASSERT_TRUE(writers.WaitForAcked(8, 60s)) << program->Output();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
      program->Signal(SIGKILL);
      ASSERT_TRUE(program->Wait(10s)) << "round " << r;
      writers.Stop();
      for (int k = 0; k < Writers::kClients; ++k) {
        round.acked[k] = writers.Acked(k);
        round.attempted[k] = writers.Attempted(k);
      }
    }
    rounds.push_back(round);
    CommandResult check =
        RunCommand("sqlite3 " + ShellQuote(db.string()) + " 'PRAGMA integrity_check'");
    EXPECT_EQ(check.output, "ok\n") << "round " << r;
  }

  // A last, clean start serves every acknowledged ticket of all three rounds.
  Program program(VELMORA_PROGRAM, dir.Path());
  ASSERT_TRUE(WaitForPort(port, 10s)) << program.Output();
  auto tickets = WholeTickets(port, db);
  int acked = 0, kept = 0;
  for (const Round& round : rounds)
    for (int k = 0; k < Writers::kClients; ++k) {
      kept += PrefixOf(tickets, round.label, k, round.acked[k], round.attempted[k]);
      acked += round.acked[k];
    }
  EXPECT_EQ(kept, static_cast<int>(tickets.size()));
  std::cerr << acked << " tickets acknowledged, " << kept << " kept over three kills\n";
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0) << program.Output();
}

}  // namespace
}  // namespace velmora::testing
