// Customers on the web: the public form page, the customer's ticket page and their "pub/" routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "tickets/tickets.h"
#include "web/router.h"
#include "web/templates.h"
#include "web/web.h"

namespace velmora::form {

//! The most ticket keys one "pub/history" request may carry.
inline constexpr std::size_t kMaxHistory = 100;
//! The shortest key half that can grant access; tickets are made with 12 characters.
inline constexpr std::size_t kMinRand = 12;
//! The longest ticket key read: a length character, 13 digits and a key half of the rand
//! column's 16 characters.
inline constexpr std::size_t kMaxTicketKey = 30;

//! One form for the page: {"ID","name","title","note"}, the note as HTML.
struct Form {
  std::int64_t ID = 0;
  std::string Name;
  std::string Title;
  std::string Note;
};
void to_json(nlohmann::ordered_json& j, const Form& f);

//! The properties of the form page: the common ones, the form and the browser storage key of
//! the customer's ticket keys.
struct Render {
  web::Render Common;
  velmora::form::Form Form;
  std::string StorageKey;
};

//! The customer's ticket: its number as text and its key half.
struct Ticket {
  std::string ID;
  std::string Hash;
};

//! The properties of the ticket page.
struct TicketPage {
  web::Render Common;
  velmora::form::Ticket Ticket;
};

//! A ticket key read strictly: every character from the ID alphabet, a number above 0 written
//! without leading zero digits, and a key half of at least kMinRand characters. Anything else
//! names no ticket.
struct TicketKey {
  std::int64_t ID = 0;
  std::string Rand;
};
std::optional<TicketKey> ReadTicketKey(std::string_view key);
//! A key half that may grant access: kMinRand to 16 characters of the ID alphabet.
bool WellFormedRand(std::string_view rand);

//! Whether the number (decimal text) and the key half name a ticket; the not-found error
//! ("Not found") otherwise, also for a malformed number or key half.
Status pubTicketAccess(web::Web& w, std::string_view id, std::string_view rand);

//! Gives every file of every message its public file key.
void SetFileKeys(const web::Web& w, tickets::TicketResp& ticket);

//! The property builders of the two pages (the handlers have handed on the form or the ticket
//! through Param).
Result<web::Render> FormRender(web::Web& w);
Result<web::Render> TicketRender(web::Web& w);

//! Page "form/" + name.
Status FormPage(web::Web& w);
//! Page "ticket/" + ticket key.
Status TicketPageHandler(web::Web& w);

//! Route "pub/ticket".
Status PubTicketApi(web::Web& w);
//! Route "pub/answer": the customer's message, with the history check, limited per address.
Status PubAnswerApi(web::Web& w);
//! Route "pub/check": the polling counters of a ticket, from memory.
Status PubCheckApi(web::Web& w);
//! Route "pub/history": the customer's open tickets among the stored keys.
Status PubHistoryApi(web::Web& w);
//! Routes "pub/preview/", "pub/download/", "pub/openfile/" + file key.
Status PubPreview(web::Web& w);
Status PubDownload(web::Web& w);
Status PubOpenFile(web::Web& w);

//! The module of the public pages.
class Mod : public web::Module {
 public:
  //! Registers the pages "form" and "ticket" and the routes below "pub/".
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::form
