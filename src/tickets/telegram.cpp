// The customer bots' webhook ("tg"): what a customer writes to a bot becomes a message of the
// chat's open ticket, or a new ticket. Telegram gets its reply at once; whatever talks to
// Telegram (fetching attachments, answering the customer) runs after it, in the chat's order.
#include "core/lang.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "sys/idkey.h"
#include "sys/text.h"
#include "telegram/outbox.h"
#include "tickets/detail.h"
#include "tickets/tickets.h"
#include "web/router.h"
#include "ws/ws.h"

namespace velmora::tickets {

namespace detail {

namespace {

constexpr std::string_view kSecretHeader = "X-Telegram-Bot-Api-Secret-Token";

std::nullopt_t NotFound(web::Web& w) {
  web::PlainError(w.Res, "404 page not found", 404);
  w.Status = 404;
  return std::nullopt;
}

}  // namespace

std::optional<Incoming> ReceiveUpdate(web::Web& w, std::string_view prefix, bool notify) {
  std::string_view path = w.Path;
  if (path.size() <= prefix.size() || !path.starts_with(prefix) || path[prefix.size()] != '/')
    return NotFound(w);
  path.remove_prefix(prefix.size() + 1);
  auto dash = path.find('-');
  if (dash == std::string_view::npos || path.find('-', dash + 1) != std::string_view::npos)
    return NotFound(w);
  ws::WS* ws = ws::GetByURL(path.substr(0, dash));
  if (!ws) return NotFound(w);
  w.WS = ws;
  w.WSID = ws->ID;
  auto number = static_cast<std::int32_t>(sys::ParseURLKey(path.substr(dash + 1)));
  telegram::TokenPtr bot = number > 0 ? telegram::Get(number) : nullptr;
  if (!bot || bot->WS != ws->ID || bot->Notify != notify) return NotFound(w);

  if (!bot->IsActive()) {
    // A registered bot is without its client only while it is being (re)started: Telegram is
    // asked to send the update again rather than have it dropped.
    w.LogError(core::Sprintf("not active bot %d:%s", bot->ID, bot->Name));
    web::PlainError(w.Res, "Service Unavailable", 503);
    w.Status = 503;
    return std::nullopt;
  }
  if (!crypto::ConstantTimeEqual(w.Req.Header(kSecretHeader), bot->Secret())) {
    w.LogError("invalid token secret");
    return std::nullopt;
  }
  auto body = w.Req.BodyBytes();
  if (!body) {
    w.LogError(body.error());
    return std::nullopt;
  }
  auto update = telegram::ParseUpdate(*body);
  if (!update) {
    w.LogError(update.error());
    return std::nullopt;
  }
  if (!update->Message) return std::nullopt;
  // Telegram sends an update again when it thinks the first delivery failed.
  if (!telegram::FirstDelivery(bot->ID, update->UpdateID)) return std::nullopt;
  return Incoming{std::move(bot), std::move(*update->Message)};
}

std::string ChatKey(std::int32_t bot, std::int64_t chat) {
  return "chat-" + std::to_string(bot) + "-" + std::to_string(chat);
}

void Answer(web::Web& w, const telegram::TokenPtr& bot, std::int64_t chat, std::string text) {
  if (text.empty()) return;
  bool queued = telegram::Queue(ChatKey(bot->ID, chat), [bot, chat, text = std::move(text)] {
    auto client = bot->Bot();
    if (!client) return;
    if (auto sent = client->SendText(chat, text); !sent)
      core::ErrFunc("telegramMsg", sent.error().Message());
  });
  if (!queued) w.LogError(core::Sprintf("telegram queue full: no answer to chat %d", chat));
}

Later::Later(const web::Web& w) : req_(w.Req), w_(req_, res_) {
  req_.Body.clear();
  w_.Now = w.Now;
  w_.RealIP = w.RealIP;
  w_.Path = w.Path;
  w_.RelPath = w.RelPath;
  w_.Host = w.Host;
  w_.Lang = w.Lang;
  w_.WS = w.WS;
  w_.WSID = w.WSID;
}

void InOrder(web::Web& w, const std::string& key, bool slow, std::function<void(web::Web&)> work) {
  if (!slow && !telegram::Pending(key)) {
    work(w);
    return;
  }
  auto later = std::make_shared<Later>(w);
  if (!telegram::Queue(key, [later, work] { work(later->W()); })) work(w);
}

}  // namespace detail

namespace {

// The text of a customer's message: its text and caption, either alone, or "notext".
std::string MessageText(web::Web& w, const telegram::TgMessage& m) {
  if (!m.Text.empty() && !m.Caption.empty()) return m.Text + "\n" + m.Caption;
  if (!m.Text.empty()) return m.Text;
  return m.Caption.empty() ? w.Lng("notext") : m.Caption;
}

// Fetches the message's attachments in the order photo, document, audio, voice. A file that
// could not be taken is logged and the customer is told; the rest of the message goes on.
std::vector<db::FileUpload> FetchFiles(web::Web& w, const telegram::TokenPtr& bot,
                                       const telegram::TgMessage& m) {
  std::vector<db::FileUpload> files;
  auto sink = [&files](db::FileUpload f) { files.push_back(std::move(f)); };
  auto refused = [&](const Status& st, std::int64_t size, const std::string& name) {
    if (st) return;
    w.LogError(st.error());
    const char* key = size > telegram::kMaxFetch ? "tgtoobig" : "tgfilefailed";
    detail::Answer(w, bot, m.ChatID, core::Sprintf(w.Lng(key), name));
  };
  if (!m.Photo.empty()) {
    if (telegram::PickPhotoSize(m.Photo) < 0) {
      refused(Fail("too big photo"), m.Photo.front().FileSize, w.Lng("tgphoto"));
    } else {
      refused(telegram::GetImages(bot->ID, m.Photo, sink), 0, w.Lng("tgphoto"));
    }
  }
  if (m.Document)
    refused(telegram::GetDocument(bot->ID, *m.Document, sink), m.Document->FileSize,
            m.Document->FileName);
  if (m.Audio)
    refused(telegram::GetAudio(bot->ID, *m.Audio, sink), m.Audio->FileSize, m.Audio->FileName);
  if (m.Voice)
    refused(telegram::GetVoice(bot->ID, *m.Voice, sink), m.Voice->FileSize, w.Lng("tgvoice"));
  return files;
}

// Everything after the checks: the commands, then the message stored in the chat's ticket.
void CustomerMessage(web::Web& w, const telegram::TokenPtr& bot, const telegram::TgMessage& m) {
  auto db = detail::Database(w);
  if (!db) {
    w.LogError(db.error());
    return;
  }
  if (m.Text == "/start") {
    auto welcome = (*db)->QueryText("SELECT welcome FROM bots WHERE botid = ?", {bot->ID});
    if (!welcome && !welcome.error().Is(ErrorKind::NoRows)) w.LogError(welcome.error());
    // The welcome is stored escaped for pages; Telegram shows plain text.
    if (welcome) detail::Answer(w, bot, m.ChatID, sys::UnescapeHTML(*welcome));
    return;
  }
  if (m.Text == "/close") {
    if (auto closed = CloseBotTicket(w, m.ChatID, bot->ID); !closed) {
      w.LogError(closed.error());
      return;
    }
    detail::Answer(w, bot, m.ChatID, w.Lng("tgclose"));
    return;
  }
  NewTicketReq req{.Title = w.Lng("notitle"),
                   .Text = MessageText(w, m),
                   .Source = bot->Name,
                   .Username = m.From->FirstName + " " + m.From->LastName,
                   .ChatID = m.ChatID,
                   .BotID = bot->ID};
  if (m.HasFiles()) req.Files = FetchFiles(w, bot, m);
  if (auto stored = NewTicket(w, req); !stored) w.LogError(stored.error());
}

}  // namespace

Status CloseBotTicket(web::Web& w, std::int64_t chat, int bot) {
  auto db = detail::Database(w);
  if (!db) return std::unexpected(db.error());
  auto closed = (*db)->Exec(
      "UPDATE tickets SET state = ? WHERE (state = ? OR state= ?) AND chatid = ? AND botid = ?",
      {kStateClosed, kStateWaiting, kStateAnswered, chat, bot});
  if (!closed) return std::unexpected(closed.error());
  return {};
}

Status TelegramHook(web::Web& w) {
  auto in = detail::ReceiveUpdate(w, "tg", false);
  if (!in) return {};
  const telegram::TgMessage& m = in->Message;
  if (!m.From) {
    w.LogError(core::Sprintf("not telegram From %s", m.Text));
    return {};
  }
  if (m.From->IsBot) {
    detail::Answer(w, in->Bot, m.ChatID, std::string(detail::kNoBots));
    return {};
  }
  // A message with files waits for their download after the reply; the chat's later messages
  // wait behind it, so the ticket holds them in the order they were written.
  detail::InOrder(w, detail::ChatKey(in->Bot->ID, m.ChatID), m.HasFiles(),
                  [bot = in->Bot, m](web::Web& later) { CustomerMessage(later, bot, m); });
  return {};
}

}  // namespace velmora::tickets
