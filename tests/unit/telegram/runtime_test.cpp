// Running bots against the fake Bot API: webhooks, the client's envelope handling, retries and
// time-outs, and fetching files with the size and type rules.
#include <chrono>
#include <regex>

#include "telegram_testing.h"

namespace velmora::telegram::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Runs registered bots and bare API clients against the fake server, then compares the returned
// result with the calls that server recorded. Registered puts a bot into workspace 1, lets the
// background work finish and clears the record, so later counts cover only the test's own actions.
// Failures are scripted with the "fail" control just before the call that should meet them.
// Several tests also look for the bot's token in errors and in the log, where it must not appear.
class RuntimeTest : public TelegramTest {
 protected:
  // A registered customer bot of workspace 1 (not started).
  TokenPtr Registered(std::int64_t tg_id, const std::string& name, bool notify = false) {
    std::string token = fake_->AddBot(tg_id, name);
    auto id = AddBot(1, token, notify);
    EXPECT_TRUE(id) << (id ? "" : id.error().Message());
    // The wait must come before the reset, or calls from the background work could land in the
    // cleared record. The reset drops recorded calls but keeps the bots known to the server.
    WaitBackground();
    fake_->Control("reset");
    // Null after a failed registration, so callers check the pointer before using it.
    return id ? Get(*id) : nullptr;
  }
  std::vector<std::string> FetchedNames;
};

TEST(WebhookPath, UsesURLKeysOfWorkspaceAndBot) {
  // The last argument chooses /tgcmd/ over /tg/. The keys read as base 32 with digits counted from
  // "1": 32 is 1 * 32 + 0, written "21", and 35 is 1 * 32 + 3, written "24".
  EXPECT_EQ(WebhookPath(1, 1, false), "/tg/2-2");
  EXPECT_EQ(WebhookPath(1, 32, true), "/tgcmd/2-21");
  EXPECT_EQ(WebhookPath(1, 35, false), "/tg/2-24");
}

TEST(PhotoRules, PickTheSizeAndTheType) {
  struct Case {
    std::vector<PhotoSize> sizes;
    int want;
  };
  // The result is an index into the list, or -1 if nothing fits. A size of 6,000,000 bytes still
  // fits and 6,000,001 does not. Dimensions count too: in the second row d has only 2,000,000
  // bytes, but at 4000 by 3000 it loses to c.
  const Case cases[] = {
      {{{"a", 1000, 90, 90},
        {"b", 20000, 320, 320},
        {"c", 90000, 800, 800},
        {"d", 200000, 1280, 1280}},
       3},
      {{{"a", 1000, 90, 90},
        {"b", 20000, 320, 320},
        {"c", 900000, 2560, 1440},
        {"d", 2000000, 4000, 3000}},
       2},
      {{{"a", 7000000, 90, 90}, {"b", 9000000, 320, 320}}, -1},
      {{{"a", 1000, 90, 90}, {"b", 6000001, 1280, 1280}}, 0},
      {{{"a", 6000000, 1500, 1500}}, 0},
      {{}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(PickPhotoSize(c.sizes), c.want);
  // The extension decides, in any letter case, and only in the last path component: the dot of
  // "a.b/file" belongs to a directory. Types other than JPEG and PNG fall back to the general one.
  const std::pair<std::string, std::string> mimes[] = {{"photos/file_1.JPG", "image/jpeg"},
                                                       {"file_2.jpeg", "image/jpeg"},
                                                       {"file_3.Png", "image/png"},
                                                       {"file_4", "application/octet-stream"},
                                                       {"a.b/file", "application/octet-stream"},
                                                       {"file.gif", "application/octet-stream"}};
  for (const auto& [name, mime] : mimes) EXPECT_EQ(PhotoMime(name), mime) << name;
}

TEST_F(RuntimeTest, StartSetsTheWebhookWithAddressAndSecret) {
  TokenPtr bot = Registered(3001, "desk_bot");
  ASSERT_TRUE(bot);
  ASSERT_TRUE(RunBot(bot, true));
  EXPECT_TRUE(bot->IsActive());
  json hook = fake_->Webhook(bot->Token);
  EXPECT_EQ(hook["url"], "https://help.example.com" + WebhookPath(1, bot->ID, false));
  std::string secret = bot->Secret();
  EXPECT_EQ(hook["secret_token"], secret);
  // Telegram allows only these characters in a webhook secret and at most 256 of them. The minimum
  // of 32 is this test's own demand.
  EXPECT_TRUE(std::regex_match(secret, std::regex("[A-Za-z0-9_-]{32,256}"))) << secret;

  // The secret depends on the workspace, the name and the server's keys.
  Token other;
  // The name stays the same, so a different secret can only come from the workspace.
  other.WS = 2;
  other.Name = bot->Name;
  EXPECT_NE(other.Secret(), secret);
  // The secret follows the current configuration and is not kept in the bot. The usual
  // configuration has to be back before the bot is started again below.
  Configure("help.example.com", "another-salt-16chars");
  EXPECT_NE(bot->Secret(), secret);
  Configure("help.example.com");

  // A second start removes the first webhook before it sets the new one.
  fake_->Control("reset");
  ASSERT_TRUE(RunBot(bot, true));
  std::vector<std::string> urls;
  for (const auto& c : fake_->Calls("setWebhook")) urls.push_back(c["params"]["url"]);
  // Removing a webhook is itself a setWebhook call, with an empty url, so one restart records two
  // calls.
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], "");
  EXPECT_EQ(urls[1], hook["url"]);

  // Stop removes it and clears the client.
  ASSERT_TRUE(RunBot(bot, false));
  EXPECT_FALSE(bot->IsActive());
  EXPECT_EQ(fake_->Webhook(bot->Token)["url"], "");
  EXPECT_TRUE(RunBot(bot, false)) << "stopping a stopped bot is success";
}

TEST_F(RuntimeTest, BulkStartLogsRejectedTokensAndGoesOn) {
  TokenPtr good = Registered(3002, "good_bot");
  TokenPtr gone = Registered(3003, "gone_bot");
  // The second bot's token is revoked after it was connected (and started).
  ASSERT_TRUE(gone->IsActive());
  // The failure is tied to one token, so getMe still works for good_bot.
  fake_->Control("fail", {{"method", "getMe"},
                          {"token", gone->Token},
                          {"status", 401},
                          {"description", "Unauthorized"},
                          {"times", 2}});
  ::testing::internal::CaptureStdout();
  Start();
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(good->IsActive());
  // The bot was active before Start; a refused token must also clear that state.
  EXPECT_FALSE(gone->IsActive());
  // The console tells when the bulk start is over, counting the bots that run.
  EXPECT_NE(console.find("telegram bots started: 1 of 2\n"), std::string::npos) << console;
  std::string log = ErrorLog();
  EXPECT_NE(log.find("bot.Start"), std::string::npos) << log;
  EXPECT_NE(log.find("401 Unauthorized"), std::string::npos) << log;

  Stop();
  EXPECT_FALSE(good->IsActive());
  EXPECT_EQ(fake_->Webhook(good->Token)["url"], "");
}

TEST_F(RuntimeTest, LocalHostRunsNoBot) {
  // Has to come before Registered, since adding a bot under a public host also starts it in the
  // background.
  Configure("localhost:8080");
  TokenPtr bot = Registered(3004, "local_bot");
  ASSERT_TRUE(bot);
  ::testing::internal::CaptureStdout();
  Start();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // On a local host, starting a bot reports success but does nothing: no call is made, no client
  // is set and no error is logged.
  EXPECT_TRUE(RunBot(bot, true));
  EXPECT_FALSE(bot->IsActive());
  EXPECT_TRUE(fake_->Calls().empty());
  EXPECT_EQ(ErrorLog().find("bot.Start"), std::string::npos);
}

TEST_F(RuntimeTest, ClientReadsTheEnvelopeRetriesOnceAfter429AndTimesOut) {
  std::string token = fake_->AddBot(3005, "client_bot");
  fake_->Control("chats", {{"chat_id", 77}});
  // New asks getMe itself, so the client knows its own name and id before any other call.
  auto bot = Bot::New(token);
  ASSERT_TRUE(bot) << bot.error().Message();
  EXPECT_EQ((*bot)->Me().Name, "client_bot");
  EXPECT_EQ((*bot)->Me().ID, 3005);

  // A 429 is answered after its wait, once.
  fake_->Control("reset");
  // Without "times" the failure is used up by one call, so the repeated request succeeds.
  fake_->Control("fail", {{"method", "sendMessage"}, {"status", 429}, {"retry_after", 1}});
  auto start = std::chrono::steady_clock::now();
  auto sent = (*bot)->SendMessage(77, "hello");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_GE(waited, 1s);
  // The refused call and its repeat are both recorded, and the repeat carries the same text.
  EXPECT_EQ(fake_->Calls("sendMessage").size(), 2u);
  EXPECT_EQ(fake_->Calls("sendMessage")[1]["params"]["text"], "hello");

  // Twice in a row, or a wait longer than the bound: the error, without a long sleep.
  fake_->Control("reset");
  fake_->Control("fail",
                 {{"method", "sendMessage"}, {"status", 429}, {"retry_after", 0}, {"times", 2}});
  EXPECT_FALSE((*bot)->SendMessage(77, "again"));
  // Two scripted refusals and exactly two calls: there is no third try.
  EXPECT_EQ(fake_->Calls("sendMessage").size(), 2u);
  fake_->Control("fail", {{"method", "sendMessage"}, {"status", 429}, {"retry_after", 3600}});
  start = std::chrono::steady_clock::now();
  auto refused = (*bot)->SendMessage(77, "later");
  ASSERT_FALSE(refused);
  // With retry_after at 3600 seconds the client gives up at once. The bound of 5 s leaves room for
  // a slow machine but not for any real wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(refused.error().Message().find("429"), std::string::npos);

  // Error shapes: a JSON error, an HTML page, an unknown chat, a hang past the time-out.
  fake_->Control("fail", {{"method", "setWebhook"},
                          {"status", 400},
                          {"description", "Bad Request: bad webhook: " + token}});
  // The fake server puts the token into its description on purpose; the client has to remove it
  // from the error.
  auto bad = (*bot)->SetWebhook("https://x.example/", "s");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().find(token), std::string::npos) << bad.error().Message();
  fake_->Control("fail", {{"method", "getFile"}, {"status", 502}, {"html", true}});
  auto html = (*bot)->GetFile("x");
  ASSERT_FALSE(html);
  // An HTML page carries no code or description to quote, so the message falls back to the HTTP
  // status. The unknown chat below shows the other form, with the server's code and description.
  EXPECT_EQ(html.error().Message(), "getFile: HTTP 502");
  auto unknown = (*bot)->SendMessage(78, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "sendMessage: 400 Bad Request: chat not found");

  // Set for the class, not for one client. Both values are far below the scripted hang of 2000 ms,
  // and the limit of 1500 ms below proves that the client gave up before the answer came.
  Bot::SetTimeoutsForTests(700ms, 300ms);
  fake_->Control("fail", {{"method", "getMe"}, {"hang_ms", 2000}});
  start = std::chrono::steady_clock::now();
  auto slow = Bot::New(token);
  ASSERT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(slow.error().Message().find(token), std::string::npos) << slow.error().Message();
  fake_->Control("fail", {{"method", "sendMessage"}, {"hang_ms", 2000}});
  auto hung = (*bot)->SendMessage(77, "x");
  ASSERT_FALSE(hung);
  // A transport error names the method and the address. Bot API addresses contain the token, so
  // the next check makes sure that part is gone.
  EXPECT_NE(hung.error().Message().find("sendMessage: Post \"http://127.0.0.1:"), std::string::npos)
      << hung.error().Message();
  EXPECT_EQ(hung.error().Message().find(token), std::string::npos) << hung.error().Message();
}

TEST_F(RuntimeTest, DocumentsUploadAsMultipart) {
  std::string token = fake_->AddBot(3006, "upload_bot");
  fake_->Control("chats", {{"chat_id", 55}});
  auto bot = Bot::New(token);
  ASSERT_TRUE(bot);
  // The explicit length keeps the zero byte at the end; built from the bare literal, the string
  // would stop after four bytes.
  db::FileUpload file{.Name = "отчёт 1.pdf",
                      .Size = 5,
                      .Mime = "application/pdf",
                      .Bytes = std::string("%PDF\0", 5)};
  ASSERT_TRUE((*bot)->SendDocument(55, file));
  json calls = fake_->Calls("sendDocument");
  ASSERT_EQ(calls.size(), 1u);
  // Form fields are text, so the number arrives as a string.
  EXPECT_EQ(calls[0]["params"]["chat_id"], "55");
  ASSERT_EQ(calls[0]["files"].size(), 1u);
  EXPECT_EQ(calls[0]["files"][0]["name"], "document");
  EXPECT_EQ(calls[0]["files"][0]["filename"], "отчёт 1.pdf");
  // Eight base64 characters with one "=" stand for five bytes, so the zero byte was sent too.
  EXPECT_EQ(calls[0]["files"][0]["base64"], "JVBERgA=");
}

TEST_F(RuntimeTest, FetchingFilesFollowsTheLimitsAndTypes) {
  TokenPtr bot = Registered(3007, "files_bot");
  ASSERT_TRUE(bot);
  // Stores a file of the given length on the fake server and returns its id. Keys in extra are
  // merged last and win over the defaults, as with the status 502 further down.
  auto add = [&](std::size_t length, const std::string& name, json extra = json::object()) {
    json body = {{"token", bot->Token}, {"length", length}, {"name", name}};
    body.update(extra);
    return fake_->Control("files", body)["file_id"].get<std::string>();
  };
  std::vector<db::FileUpload> got;
  // Collects what each fetch delivers. The vector is cleared between parts of the test, so its
  // size tells how many files came from the latest ones.
  FileSink sink = [&](db::FileUpload f) { got.push_back(std::move(f)); };

  // Exactly 6,000,000 bytes are fetched; one more is refused before anything is asked.
  std::string big = add(6'000'000, "big.pdf");
  ASSERT_TRUE(GetDocument(bot->ID, {big, "Отчёт.pdf", "", 6'000'000}, sink));
  ASSERT_EQ(got.size(), 1u);
  // The name sent with the document is used, not the "big.pdf" the server knows, and an empty type
  // becomes the general one.
  EXPECT_EQ(got[0].Name, "Отчёт.pdf");
  EXPECT_EQ(got[0].Mime, "application/octet-stream");
  EXPECT_EQ(got[0].Size, 6'000'000);
  EXPECT_EQ(got[0].Bytes.size(), 6'000'000u);
  fake_->Control("reset");
  // The reported size decides here: the stored file is still 6,000,000 bytes, yet the request is
  // refused without a single call.
  auto too_big = GetDocument(bot->ID, {big, "huge.pdf", "application/pdf", 6'000'001}, sink);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().Message(), "too big file huge.pdf");
  auto voice_big = GetVoice(bot->ID, {big, "audio/ogg", 6'000'001}, sink);
  ASSERT_FALSE(voice_big);
  EXPECT_EQ(voice_big.error().Message(), "too big voice file");
  EXPECT_TRUE(fake_->Calls().empty());
  // The bot is looked up by its registry number, and 999 belongs to none.
  auto unknown = GetAudio(999, {big, "a.mp3", "", 1}, sink);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown botID 999");

  // A photo by its server-side name; the size counted is the size received, a different
  // report is logged.
  got.clear();
  std::string photo = add(1000, "file_9.JPG");
  ASSERT_TRUE(GetImages(bot->ID, {{photo, 999, 90, 90}}, sink));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "file_9.JPG");
  EXPECT_EQ(got[0].Mime, "image/jpeg");
  // The report says 999 and 1000 bytes arrive: the received count is stored, and the mismatch is
  // logged without failing the fetch.
  EXPECT_EQ(got[0].Size, 1000);
  EXPECT_NE(ErrorLog().find("Size 999 != 1000"), std::string::npos);
  got.clear();
  // No size of this photo is within the limit. For photos that is success with nothing delivered,
  // whereas an oversized document or voice message is an error.
  ASSERT_TRUE(GetImages(bot->ID, {{photo, 7'000'000, 90, 90}}, sink));
  EXPECT_TRUE(got.empty());

  // Voice keeps the server-side name; a download answered 502 is a failure, not a file.
  std::string voice = add(10, "voice_1.oga");
  ASSERT_TRUE(GetVoice(bot->ID, {voice, "audio/ogg", 10}, sink));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "voice_1.oga");
  EXPECT_EQ(got[0].Mime, "audio/ogg");
  // The status belongs to the stored file, so it is the download that fails, as the error text
  // shows.
  std::string broken = add(10, "broken.pdf", {{"status", 502}});
  auto failed = GetDocument(bot->ID, {broken, "broken.pdf", "application/pdf", 10}, sink);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "download: HTTP 502");
  // The one entry is still the voice file: the sink is not called for a failed download.
  EXPECT_EQ(got.size(), 1u);

  // Checked last, so it covers everything this test has logged. Download addresses of the Bot API
  // contain the token as well.
  EXPECT_EQ(ErrorLog().find(bot->Token), std::string::npos);
}

}  // namespace
}  // namespace velmora::telegram::testing
