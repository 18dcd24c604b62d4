// The bot registry: its sealed file, numbering, replacement and the lookups.
#include <sys/stat.h>

#include <filesystem>

#include "crypto/crypto.h"
#include "crypto/security.h"
#include "telegram_testing.h"

namespace velmora::telegram::testing {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadText;

// Exercises the bot registry through its sealed file and its lookups. Tests either seal a registry
// by hand and load it with Init, or register bots of the fake server with AddBot. The registry is
// shared state, so ResetForTests followed by Init plays a restart and shows that what was seen in
// memory also reached the file. AddBot leaves work running in the background, and WaitBackground
// is called before the file is compared or the registry reset.
class BotRegistryTest : public TelegramTest {
 protected:
  fs::path File() { return dir_ / "tgbots"; }
  // Seals with the appid and salt configured at the time of the call, so a changed configuration
  // must be in place first.
  void Seal(const std::string& plain) {
    ASSERT_TRUE(crypto::security::WriteFile(File(), plain, core::Cfg().appid, core::Cfg().salt));
  }
};

TEST_F(BotRegistryTest, FileRoundTripKeepsTokensWithCommasAndTheLaterNotificationLine) {
  Seal(
      "3,1,,Desk_bot,3:AA,B,C\n"
      "7,1,n,old_team,7:first\n"
      "9,1,xn,new_team,9:second\n"
      "bad line\n"
      "4,2,,Zed,4:z\n");
  ASSERT_TRUE(Init());
  EXPECT_EQ(Get(3)->Token, "3:AA,B,C");
  EXPECT_EQ(Get(3)->Name, "Desk_bot");
  ASSERT_NE(WSNotify(1), nullptr);
  EXPECT_EQ(WSNotify(1)->ID, 9);
  EXPECT_EQ(WSNotify(2), nullptr);
  EXPECT_TRUE(Get(7)->Notify);
  EXPECT_EQ(Entries().size(), 4u);

  ASSERT_TRUE(Save());
  std::string sealed = ReadText(File());
  std::string plain = FormatRegistry(Entries());
  // nonce | ciphertext | tag | salt, readable by its owner only.
  EXPECT_EQ(sealed.size(), 12 + plain.size() + 16 + 16);
  EXPECT_EQ(sealed.find("3:AA,B,C"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto pass = crypto::security::Passphrase(core::Cfg().appid, core::Cfg().salt);
  // Opens the file without the registry's own reader, so the format is checked and not just that
  // Save and Init agree.
  auto opened = crypto::AESDecrypt(
      crypto::Bytes(reinterpret_cast<const char*>(pass.data()), pass.size()), sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  EXPECT_NE(plain.find("3,1,,Desk_bot,3:AA,B,C\n"), std::string::npos);
  // Of the flags "xn" only the known "n" is written back.
  EXPECT_NE(plain.find("9,1,n,new_team,9:second\n"), std::string::npos);

  ResetForTests();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Get(3)->Token, "3:AA,B,C");
  EXPECT_EQ(WSNotify(1)->ID, 9);
}

TEST_F(BotRegistryTest, BrokenFilesAndSettingsStopTheStart) {
  Seal("1,1,,a,1:a\n");
  std::string good = ReadText(File());
  struct Case {
    std::string name;
    std::string file;
    std::string salt;
  };
  std::string flipped = good;
  // Byte 20 lies in the ciphertext: the nonce takes bytes 0 to 11 and the 11 bytes of text follow
  // it.
  flipped[20] ^= 1;
  // Nonce, tag and salt alone take 12 + 16 + 16 = 44 bytes, so a file of 43 cannot be complete.
  const Case cases[] = {
      {"tampered", flipped, "123456789abcdefg"},
      {"short", good.substr(0, 43), "123456789abcdefg"},
      {"another salt", good, "gfedcba987654321"},
      {"salt too short", good, "short"},
  };
  for (const auto& c : cases) {
    velmora::testing::WriteText(File(), c.file);
    Configure("help.example.com", c.salt);
    EXPECT_FALSE(Init()) << c.name;
  }
  Configure("help.example.com");
  // Unlike a line without fields, which is skipped, a full line whose number does not parse stops
  // the load.
  Seal("x1,1,,a,1:a\n");
  auto st = Init();
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().Message().find("invalid syntax"), std::string::npos);
  fs::remove(File());
  EXPECT_TRUE(Init()) << "no file is an empty registry";
  Configure("help.example.com", "");
  EXPECT_FALSE(Init()) << "no salt seals nothing";
}

TEST_F(BotRegistryTest, NumbersFollowTheFileAndReplacementKeepsTheNumber) {
  Seal("3,3,,three,3:x\n7,3,,seven,7:x\n");
  ASSERT_TRUE(Init());
  std::string a = fake_->AddBot(1001, "alpha_bot");
  std::string b = fake_->AddBot(1002, "Beta_bot");
  auto id = AddBot(1, a, false);
  ASSERT_TRUE(id) << id.error().Message();
  // Numbering goes on from the highest number in the file, 7, whichever workspace holds it.
  EXPECT_EQ(*id, 8);

  // The same token from another workspace as its notification bot: the number stays, the entry
  // moves, and the next number still advances.
  auto moved = AddBot(2, a, true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 8);
  EXPECT_EQ(Get(8)->WS, 2);
  EXPECT_EQ(WSNotify(2)->ID, 8);
  EXPECT_TRUE(WSBots(1).empty());

  // A new token of the same bot (same user name) replaces it too; as a customer bot the
  // notification link goes.
  fake_->Control("bots", {{"token", "1001:rotated"}, {"id", 1001}, {"username", "alpha_bot"}});
  auto rotated = AddBot(2, "1001:rotated", false);
  ASSERT_TRUE(rotated);
  EXPECT_EQ(*rotated, 8);
  EXPECT_EQ(Get(8)->Token, "1001:rotated");
  EXPECT_EQ(WSNotify(2), nullptr);

  auto next = AddBot(2, b, false);
  ASSERT_TRUE(next);
  // Both replacements above kept 8 but used up 9 and 10.
  EXPECT_EQ(*next, 11);
  WaitBackground();

  // Customer bots in byte order of their names; the reload sees the same registry.
  auto bots = WSBots(2);
  ASSERT_EQ(bots.size(), 2u);
  // Upper-case letters come before lower-case ones in byte order, so "Beta_bot" precedes
  // "alpha_bot".
  EXPECT_EQ(bots[0]->Name, "Beta_bot");
  EXPECT_EQ(bots[1]->Name, "alpha_bot");
  ResetForTests();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Get(8)->Token, "1001:rotated");
  EXPECT_EQ(Get(11)->Name, "Beta_bot");
}

TEST_F(BotRegistryTest, RejectedTokensChangeNothing) {
  for (const std::string token : {"", "   ", "42:unknown", "not a token", "1/2:x", "5:a\nb"}) {
    auto id = AddBot(1, token, false);
    EXPECT_FALSE(id) << token;
    // An error must not repeat the token. Blank tokens are left out of this check: empty text is
    // found in every string, and spaces may occur in any message.
    if (!id && !token.empty() && token.find_first_not_of(' ') != std::string::npos) {
      EXPECT_EQ(id.error().Message().find(token), std::string::npos) << id.error().Message();
    }
  }
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(BotRegistryTest, DeletingDropsTheEntryAndItsLinkOnly) {
  std::string team1 = fake_->AddBot(2001, "team_one");
  std::string team2 = fake_->AddBot(2002, "team_two");
  auto one = AddBot(1, team1, true);
  auto two = AddBot(2, team2, true);
  ASSERT_TRUE(one && two);
  WaitBackground();
  std::string before = ReadText(File());
  // Deleting an unknown number succeeds.
  ASSERT_TRUE(Delete(99));
  EXPECT_EQ(ReadText(File()), before) << "an unknown number writes nothing";

  ASSERT_TRUE(Delete(*one));
  EXPECT_EQ(Get(*one), nullptr);
  EXPECT_EQ(WSNotify(1), nullptr);
  ASSERT_NE(WSNotify(2), nullptr);
  EXPECT_EQ(WSNotify(2)->ID, *two);
  EXPECT_NE(ReadText(File()), before);
  ResetForTests();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Entries().size(), 1u);
}

}  // namespace
}  // namespace velmora::telegram::testing
