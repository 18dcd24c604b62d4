// Backups of a running installation: scripts/backup.sh while four clients write tickets with
// attachments, the archive sent to a fake S3 store, scripts/restore.sh into a fresh folder, and
// the program started on the copy.
#include <signal.h>

#include <regex>

#include "http/writers.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kBucket[] = "backup-velmora";

const std::string kScripts = std::string(VELMORA_SOURCE_DIR) + "/scripts/";

// Points the copy at another port so that it can run beside the original.
void SetPort(const fs::path& config, int port) {
  std::string text = ReadText(config);
  text =
      std::regex_replace(text, std::regex("(^|\n)port: [0-9]+"), "$1port: " + std::to_string(port));
  WriteText(config, text);
}

TEST(Backup, CopyOfARunningInstallationRestoresWhole) {
  ASSERT_TRUE(fs::exists(fs::path(VELMORA_SOURCE_DIR) / "tests/fixtures/node_modules/s3rver"))
      << "s3rver is missing: run scripts/deps.sh";
  TempDir dir;
  fs::path data = dir / "data", out = dir / "out", restored = dir / "restored";
  fs::create_directories(data);
  fs::create_directories(out);
  int port = FreePort();
  auto failed = InstallFolder(VELMORA_PROGRAM, data, port);
  ASSERT_FALSE(failed) << *failed;
  int s3_port = FreePort();
  // The bucket follows the host as the program's own cloud copies do.
  std::string config = ReadText(data / "config.yaml");
  config = std::regex_replace(config, std::regex("host: [^\n]*"), "host: backup.example.com");
  WriteText(data / "config.yaml", config + "postlimit: 0\ns3endpoint: http://127.0.0.1:" +
                                      std::to_string(s3_port) + "\n");
  fs::create_directories(dir / "s3");
  FakeS3 s3(dir / "s3", s3_port, kBucket, dir / "s3rver.log");
  ASSERT_TRUE(WaitForPort(s3_port, 30s)) << ReadText(dir / "s3rver.log");

  Program program(VELMORA_PROGRAM, data);
  ASSERT_TRUE(WaitForPort(port, 10s)) << program.Output();

  // The backup starts once every client has written, and the clients go on meanwhile.
  Writers writers(port, "b");
  ASSERT_TRUE(writers.WaitForAcked(12, 60s));
  std::array<int, Writers::kClients> before{};
  for (int k = 0; k < Writers::kClients; ++k) before[k] = writers.Acked(k);
  auto started = std::chrono::steady_clock::now();
  CommandResult backup = RunCommand(
      "PATH=/usr/bin:$PATH AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER "
      "AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null "
      "AWS_SHARED_CREDENTIALS_FILE=/dev/null bash " +
      ShellQuote(kScripts + "backup.sh") + " --upload " + ShellQuote(data.string()) + " " +
      ShellQuote(out.string()));
  auto took = std::chrono::steady_clock::now() - started;
  std::array<int, Writers::kClients> after{};
  for (int k = 0; k < Writers::kClients; ++k) after[k] = writers.Attempted(k);
  writers.Stop();
  ASSERT_EQ(backup.status, 0) << backup.output;
  for (int k = 0; k < Writers::kClients; ++k) EXPECT_EQ(writers.Failure(k), "") << k;
  int during = 0;
  for (int k = 0; k < Writers::kClients; ++k) during += after[k] - before[k];
  EXPECT_GT(during, 0) << "no client wrote while the backup ran";
  std::cerr << "backup took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms while " << during << " tickets were sent\n";

  // One archive, its owner's alone, and the same bytes in the object store.
  std::string archive = backup.output.substr(backup.output.rfind('/', backup.output.size() - 1));
  archive = archive.substr(1, archive.find('\n') - 1);
  ASSERT_TRUE(fs::exists(out / archive)) << backup.output;
  EXPECT_EQ(fs::status(out / archive).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::path object = s3.ObjectPath("backups/" + archive);
  ASSERT_TRUE(fs::exists(object)) << backup.output << ReadText(dir / "s3rver.log");
  EXPECT_EQ(ReadText(object), ReadText(out / archive));

  // A folder that holds anything is refused and left as it was.
  CommandResult refused = RunCommand("bash " + ShellQuote(kScripts + "restore.sh") + " " +
                                     ShellQuote(object.string()) + " " + ShellQuote(data.string()));
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.output.find("not empty"), std::string::npos) << refused.output;

  // The copy from the object store, restored and served.
  CommandResult restore =
      RunCommand("bash " + ShellQuote(kScripts + "restore.sh") + " " + ShellQuote(object.string()) +
                 " " + ShellQuote(restored.string()));
  ASSERT_EQ(restore.status, 0) << restore.output;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(10s), 0) << program.Output();
  fs::path db = restored / "ws/1/app.db";
  CommandResult check =
      RunCommand("sqlite3 " + ShellQuote(db.string()) + " 'PRAGMA integrity_check'");
  EXPECT_EQ(check.output, "ok\n");
  for (const char* name : {"config.yaml", "ws.txt", "tls.txt", "ws/1/storage/units.txt"})
    EXPECT_EQ(ReadText(restored / name), ReadText(data / name)) << name;

  int copy_port = FreePort();
  SetPort(restored / "config.yaml", copy_port);
  Program copy(VELMORA_PROGRAM, restored);
  ASSERT_TRUE(WaitForPort(copy_port, 10s)) << copy.Output();
  auto tickets = WholeTickets(copy_port, db);
  int rows = 0;
  for (int k = 0; k < Writers::kClients; ++k)
    rows += PrefixOf(tickets, "b", k, before[k], after[k]);
  EXPECT_EQ(rows, static_cast<int>(tickets.size())) << "rows that no client wrote";
  int acked_before = 0;
  for (int k = 0; k < Writers::kClients; ++k) acked_before += before[k];
  std::cerr << rows << " tickets in the copy, " << acked_before
            << " acknowledged when the backup began\n";
  // The signed-in side works on the copy too: the administrator's password came along.
  std::string signin =
      Exchange(copy_port, PostFormRequest("/auth", "login=boss&password=secret1"), 20s);
  EXPECT_NE(CookieOf(signin), "") << signin.substr(0, 300);
  copy.Signal(SIGTERM);
  EXPECT_EQ(copy.Wait(10s), 0) << copy.Output();
  EXPECT_EQ(ReadText(restored / "log/error.log"), "");
}

}  // namespace
}  // namespace velmora::testing
