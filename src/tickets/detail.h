// What the ticket model and the ticket routes share inside src/tickets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/data.h"
#include "core/result.h"
#include "db/db.h"
#include "telegram/telegram.h"
#include "telegram/update.h"
#include "web/web.h"

namespace velmora::tickets::detail {

using api::Database;

//! The error of a ticket number that names no ticket ("notfoundrow").
Error NotFoundTicket(std::string_view id);
//! One integer of a ticket's row or messages (the SQL takes the ticket number); a ticket that
//! does not exist is NotFoundTicket.
Result<std::int64_t> TicketInt(db::Querier& q, std::string_view sql, std::int64_t ticket);
//! Stored Unix seconds as local "DD.MM.YYYY HH:MM:SS"; empty for a text that is not an integer.
std::string StoredTime(std::string_view seconds);

//! The answer to a bot that writes to one of ours.
inline constexpr std::string_view kNoBots = "This bot does not communicate with other bots.";

//! A message delivered to one of the workspace's bots.
struct Incoming {
  telegram::TokenPtr Bot;
  telegram::TgMessage Message;
};
//! What both webhooks do first. The path after "<prefix>/" names the workspace and the bot by
//! their URL keys; a malformed path, an unknown workspace, or a bot that is not this
//! workspace's bot of the kind is answered "404 page not found"; a bot without its running
//! client (a restart in progress) "Service Unavailable", so that Telegram sends the update
//! again. Then the secret header must match, the body must be an update with a message, and its
//! update id must not have been handled already; otherwise the handling ends (logged where it
//! matters) and Telegram gets an empty reply.
std::optional<Incoming> ReceiveUpdate(web::Web& w, std::string_view prefix, bool notify);

//! The background key of a bot's chat: the work of one chat runs in order.
std::string ChatKey(std::int32_t bot, std::int64_t chat);
//! Sends the text to the chat through the bot in the background, after the chat's earlier work.
void Answer(web::Web& w, const telegram::TokenPtr& bot, std::int64_t chat, std::string text);

//! A copy of a request's context that outlives the request, for work done after the reply.
class Later {
 public:
  explicit Later(const web::Web& w);
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;
  web::Web& W() { return w_; }

 private:
  web::Request req_;
  web::Response res_;
  web::Web w_;
};

//! Runs the work now when the chat has nothing waiting and it needs no Telegram call, else after
//! the chat's earlier work in the background (also when `slow`); a full queue runs it now.
void InOrder(web::Web& w, const std::string& key, bool slow, std::function<void(web::Web&)> work);

}  // namespace velmora::tickets::detail
