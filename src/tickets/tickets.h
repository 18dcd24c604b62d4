// Tickets and their messages: creating tickets and topics, reading a ticket for display, the
// ticket lock, the operators' ticket routes and the hook of the Telegram channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/db.h"
#include "db/rows.h"
#include "sys/text.h"
#include "web/router.h"
#include "web/web.h"

namespace velmora::tickets {

//! Ticket states.
inline constexpr int kStateWaiting = 0;
//! An operator wrote last, or reopened the ticket.
inline constexpr int kStateAnswered = 1;
//! Closed by an operator or by the customer.
inline constexpr int kStateClosed = 2;

//! The refusal of an empty message.
inline constexpr std::string_view kErrEmptyTopic = "empty topic";

//! How titles and message texts are stored: HTML-escaped.
using sys::EscapeHTML;
//! EscapeHTML of the longest beginning of the text whose escaped form has at most max_chars
//! characters: a text with a declared size is cut before it is escaped, so no entity is split.
std::string EscapeHTMLWithin(std::string_view text, std::size_t max_chars);

//! A ticket number given by a client: a whole decimal number above 0 of at most 64 bits, digits
//! only; anything else is the parsing error.
Result<std::int64_t> TicketNumber(std::string_view text);

//! The input of NewTicket.
struct NewTicketReq {
  std::string Title;
  std::string Text;
  std::string Source;
  std::string Username;
  std::string Email;
  std::int64_t ChatID = 0;
  int BotID = 0;
  std::vector<db::FileUpload> Files;
  //! Output: the ticket key of the new ticket; empty when the message joined an open ticket.
  std::string Hash;
};

//! The input of NewTopic.
struct NewTopicReq {
  //! The ticket number as text.
  std::string ID;
  std::string Text;
  //! The operator who writes; 0 for the customer.
  int UserID = 0;
  std::vector<db::FileUpload> Files;
  //! The state set when StateOnly is set.
  int State = 0;
  //! The message records a change of state and nothing else.
  bool StateOnly = false;
};

//! One message as clients see it.
struct TopicData {
  std::string ID;
  //! HTML of the Markdown text.
  std::string Text;
  //! Local time "DD.MM.YYYY HH:MM:SS", empty when unknown.
  std::string Time;
  //! The operator's name, empty for the customer.
  std::string User;
  bool IsAnswer = false;
  std::vector<db::FileStorage> Files;
  //! Count of attached files (not sent).
  std::int64_t Attached = 0;
  //! The writer (not sent).
  std::int64_t UserID = 0;
};
//! {"id","text","time","user","isanswer","files"}; "files" only when there are some.
void to_json(nlohmann::ordered_json& j, const TopicData& t);

//! A ticket as clients see it, after the reply envelope.
struct TicketResp {
  //! The reply envelope: "error", "message", "redirect".
  web::Resp Envelope;
  std::int64_t ID = 0;
  bool IsOpen = false;
  std::string Title;
  std::string Username;
  //! Name of the operator holding the lock; empty when free.
  std::string Locked;
  std::int64_t Lockid = 0;
  //! The requesting operator holds the lock.
  bool LockMe = false;
  std::vector<TopicData> Topics;
  //! Not sent.
  int State = 0;
  //! Not sent: the secret half of the ticket key.
  std::string Rand;
};
//! The envelope's keys, then {"id","open","title","username","locked","lockid","lockme","topics"}.
void to_json(nlohmann::ordered_json& j, const TicketResp& t);

//! The customer's chat and bot of a ticket.
struct TicketBot {
  std::int64_t ChatID = 0;
  int BotID = 0;
};

//! Stores a new ticket with its first message in one transaction, or adds the message to the
//! customer's open Telegram ticket. On success a new ticket's key is in req.Hash.
Status NewTicket(web::Web& w, NewTicketReq& req);
//! Adds a message to a ticket and updates the ticket in one transaction; an ordinary message
//! stamps the time, sets the state by the writer and releases the ticket lock.
Status NewTopic(web::Web& w, const NewTopicReq& req);

//! Why an answer was not stored.
enum class Refusal {
  //! Stored.
  None,
  //! Another operator holds the ticket lock ("islockticket").
  Locked,
  //! More messages are stored than the writer has seen ("updticket").
  Changed,
};
//! NewTopic for an answer written after seeing `seen` messages: inside the transaction the
//! ticket row is changed only when the ticket holds at most `seen` messages and, with
//! check_lock, nobody but the writer holds its lock. A refusal writes nothing. With
//! `undelivered`, an answer stored but not delivered to the customer's Telegram chat is a
//! success and the reason is written there.
Result<Refusal> AnswerTopic(web::Web& w, const NewTopicReq& req, std::int64_t seen, bool check_lock,
                            std::string* undelivered = nullptr);

//! Reads a ticket with its messages for display and refreshes the polling counters of the
//! workspace. A ticket that does not exist is the "notfoundrow" error.
Status GetTicket(web::Web& w, std::string_view id, TicketResp& out);

//! The chat and bot of a ticket; true also when the ticket does not exist (out stays zero),
//! false after logging on a database error.
bool IsTicketBot(web::Web& w, std::string_view id, TicketBot& out);

//! The ticket lock. With `take`, releases every open ticket the user holds and takes the ticket
//! unless someone holds it; without, only releases. One process-wide mutex serialises it and
//! one transaction holds its writes. Gives the "islockticket" text when someone else holds the
//! ticket, else an empty text; a ticket that does not exist is an error and changes nothing. An
//! empty id without `take` releases every open ticket the user holds.
Result<std::string> lock(db::DB& db, std::int64_t user, std::string_view id, bool take);

//! True when the configured host begins with "localhost": nothing goes to Telegram then.
bool IsLocalHost();

//! Where messages to Telegram go: by default the bots of the registry (answers to the
//! customer's chat at once, team notices in the background); tests record them instead.
class Channel {
 public:
  virtual ~Channel() = default;
  //! The workspace's customer bot `bot` has a running client to send with.
  virtual bool CustomerBot(web::Web& w, int bot) { return false; }
  //! Sends an operator's answer (text and files) to the customer's chat.
  virtual Status SendAnswer(web::Web& w, int bot, std::int64_t chat, std::string_view text,
                            const std::vector<db::FileUpload>& files) {
    return {};
  }
  //! The workspace has a notification bot with a running client.
  virtual bool TeamBot(web::Web& w) { return false; }
  //! Tells the team of something about the ticket: only `only` when above 0, else everybody but
  //! `except`.
  virtual void NotifyTeam(web::Web& w, std::string_view ticket, std::string_view text,
                          std::int64_t only, std::int64_t except) {}
};
//! Replaces the channel (nullptr restores the default); set at start-up, before serving.
void SetChannel(Channel* channel);

//! Route "tickets/list": one page of the tickets of a state, most recently changed first.
Status ListApi(web::Web& w);
//! Route "tickets/ticket".
Status TicketApi(web::Web& w);
//! Route "tickets/answer": an operator's answer with the lock and history checks.
Status AnswerApi(web::Web& w);
//! Route "tickets/lock".
Status LockApi(web::Web& w);
//! Route "tickets/close": closes or reopens with a message.
Status CloseApi(web::Web& w);
//! Route "tickets/check": the polling counters of a ticket, from memory.
Status CheckApi(web::Web& w);

//! The request of reading a ticket: its number (a text, or a whole number sent as such) and, on
//! the customer's routes, the ticket's key.
struct TicketReq {
  std::string ID;
  std::string Key;
};
void from_json(const nlohmann::ordered_json& j, TicketReq& r);
//! The request of an answer: the ticket as in TicketReq, the text, and the number of messages the
//! client shows (the history check).
struct AnswerReq {
  std::string ID;
  std::string Key;
  std::string Value;
  std::int64_t Count = 0;
};
void from_json(const nlohmann::ordered_json& j, AnswerReq& r);

//! The reply of "tickets/post": the envelope, the address of the new ticket's page ("ticket")
//! and the ticket key ("hash").
struct FormResp {
  web::Resp Envelope;
  std::string Ticket;
  std::string Hash;
};
void to_json(nlohmann::ordered_json& j, const FormResp& r);

//! The address of a customer's ticket page: "/ticket/" and the key, below the workspace's own
//! prefix when the request came through one.
std::string TicketLink(const web::Web& w, std::string_view key);

//! Route "tickets/post": a new ticket from a public form (values "title", "text", "username",
//! "source" as texts, files under "attach"), limited per client address; the reply names the
//! customer's ticket page.
Status PostApi(web::Web& w);

//! Closes the chat's open tickets of the bot; no message is added and nobody is told.
Status CloseBotTicket(web::Web& w, std::int64_t chat, int bot);
//! Route "tg/<workspace>-<bot>": the updates of a customer bot.
Status TelegramHook(web::Web& w);
//! Route "tgcmd/<workspace>-<bot>": the updates of a workspace's notification bot.
Status CmdTelegramHook(web::Web& w);
//! The digest "/open" answers with: the ticket's newest run of messages by one writer and the
//! run before it, oldest first, each with its time and author; "lockedticket" and the holder
//! when another user holds the ticket. With an error, the text is "ticketnotfound".
std::pair<std::string, Status> latestTopics(db::DB& db, std::int64_t user, std::string_view id);

//! The tickets module.
class Mod : public web::Module {
 public:
  //! Registers the POST routes below "tickets/".
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::tickets
