// Searching tickets by their words: the operators' route "tickets/search" and the query behind it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/db.h"
#include "web/web.h"

namespace velmora::tickets {

//! The request of "tickets/search".
struct SearchReq {
  //! What the operator typed: words, "word*" prefixes, "quoted phrases", or a ticket number
  //! ("123" or "#123"), which is listed first.
  std::string Query;
  //! Only tickets of this state; every state when not given.
  std::optional<std::int64_t> State;
  //! 1-based page, 0 means 1.
  std::int64_t Page = 0;
  //! Page size, 0 means kSearchPerPage.
  std::int64_t PerPage = 0;
};
void from_json(const nlohmann::ordered_json& j, SearchReq& r);

//! One found ticket.
struct SearchHit {
  std::int64_t ID = 0;
  //! As stored (HTML-escaped), like the title of the ticket lists.
  std::string Title;
  std::int64_t State = 0;
  //! Last activity as local "DD.MM.YY HH:MM:SS", "0" when none.
  std::string Last;
  //! Where the ticket came from and the name of the operator who answered last (empty when
  //! none), as stored, like the cards of the ticket lists show them.
  std::string Source;
  std::string Operator;
  //! HTML: a part of the best matching message, escaped, with <mark> around matched words;
  //! empty when only the ticket's title, name or source matched.
  std::string Snippet;
};

//! The reply of "tickets/search", best match first.
struct SearchResp {
  web::Resp Envelope;
  //! Matching tickets in all (among the ranked candidates when More is set).
  std::int64_t Count = 0;
  std::int64_t Page = 0;
  std::int64_t Pages = 0;
  std::int64_t PerPage = 0;
  std::vector<SearchHit> Rows;
  //! More messages match than were ranked ("more", left out when false): the results are the
  //! best of the newest kSearchCandidates matching messages.
  bool More = false;
};
void to_json(nlohmann::ordered_json& j, const SearchResp& r);

//! The default and the largest page of search results.
inline constexpr std::int64_t kSearchPerPage = 25;
inline constexpr std::int64_t kSearchMaxPerPage = 100;
//! How many of the newest matching messages (and ticket headers) are ranked.
inline constexpr std::int64_t kSearchCandidates = 1000;

//! Finds tickets: bm25 order (a ticket ranks by its best matching message or header) among the
//! newest kSearchCandidates matches, ties by latest activity; a ticket number asked for comes
//! first. The words a prefix stands for and the counts the phrase weights come from are
//! remembered for db::kSearchCacheLife (a word new to the index is found by a prefix after at
//! most that long). Errors: a search text past its limits, a page size out of range, database
//! failures.
Result<SearchResp> SearchTickets(db::DB& db, const SearchReq& req);

//! "tickets/search": signed in, read access to tickets.
Status SearchApi(web::Web& w);

}  // namespace velmora::tickets
