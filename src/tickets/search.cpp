// The operators' ticket search over the full-text index: ranking, the ticket number first,
// paging, and snippets marked after escaping.
#include "tickets/search.h"

#include <algorithm>
#include <unordered_map>

#include "core/format.h"
#include "core/json.h"
#include "db/display.h"
#include "db/search.h"
#include "tickets/detail.h"
#include "ws/user.h"

namespace velmora::tickets {

namespace {

using json = nlohmann::ordered_json;

// Messages rank their ticket by the best of them (bm25, as the index's rank); the ticket's own
// words rank it too, weighted title above name above source. The best message is the one the
// snippet is made of. Only the newest kSearchCandidates matching messages and ticket headers are
// ranked: the index hands them out newest first without scoring the rest, which keeps a word
// found in most messages as quick to search as a rare one.
constexpr const char* kSearchSQL = R"(WITH cand AS (
  SELECT rowid AS id, rank AS score FROM topics_search WHERE topics_search MATCH ?1
    ORDER BY rowid DESC LIMIT ?6),
msg AS (
  SELECT p.ticket AS ticket, min(c.score) AS score, c.id AS topic
    FROM cand AS c JOIN topics AS p ON p.id = c.id GROUP BY p.ticket),
hits AS (
  SELECT ticket, score, topic FROM msg
  UNION ALL
  SELECT * FROM (SELECT rowid, rank, 0 FROM tickets_search WHERE tickets_search MATCH ?1
    ORDER BY rowid DESC LIMIT ?6)),
best AS (SELECT ticket, min(score) AS score, max(topic) AS topic FROM hits GROUP BY ticket)
SELECT t.id, t.title, t.state, t.last, b.topic, count(*) OVER () AS total,
    (SELECT count(*) FROM cand) AS messages
  FROM best AS b JOIN tickets AS t ON t.id = b.ticket
  WHERE (?2 < 0 OR t.state = ?2) AND t.id <> ?3
  ORDER BY b.score, t.last DESC, t.id DESC LIMIT ?4 OFFSET ?5)";

// The snippets of a page's best messages in one statement: setting a query up (merging the
// word lists of a prefix, say) is paid once, the range keeps the scan within the candidates, and
// the "+" keeps the list a filter, so that snippet() runs for the listed messages only.
constexpr const char* kSnippetSQL =
    "SELECT rowid, snippet(topics_search, 0, char(1), char(2), '…', 16) FROM topics_search "
    "WHERE topics_search MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
    "AND +rowid IN (SELECT value FROM json_each(?4))";

// "123" or "#123" (spaces around allowed): the ticket number asked for.
std::optional<std::int64_t> AskedNumber(std::string_view query) {
  while (!query.empty() && query.front() == ' ') query.remove_prefix(1);
  while (!query.empty() && query.back() == ' ') query.remove_suffix(1);
  if (!query.empty() && query.front() == '#') query.remove_prefix(1);
  if (query.empty() || query.size() > 18 ||
      !std::all_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = std::stoll(std::string(query));
  if (n <= 0) return std::nullopt;
  return n;
}

SearchHit HitOf(db::Rows& rows) {
  return {.ID = rows.Int(0),
          .Title = rows.Text(1),
          .State = rows.Int(2),
          .Last = db::detail::UTimeDisplay(rows.Text(3))};
}

}  // namespace

void from_json(const json& j, SearchReq& r) {
  core::ReadKey(j, "query", r.Query);
  if (j.contains("state") && !j["state"].is_null()) r.State = j["state"].get<std::int64_t>();
  core::ReadKey(j, "page", r.Page);
  core::ReadKey(j, "perpage", r.PerPage);
}

void to_json(json& j, const SearchResp& r) {
  j = r.Envelope;
  j["count"] = r.Count;
  j["page"] = r.Page;
  j["pages"] = r.Pages;
  j["perpage"] = r.PerPage;
  if (r.More) j["more"] = true;
  json rows = json::array();
  for (const SearchHit& h : r.Rows) {
    json row = json::object();
    row["id"] = h.ID;
    row["title"] = h.Title;
    row["state"] = h.State;
    row["last"] = h.Last;
    if (!h.Snippet.empty()) row["snippet"] = h.Snippet;
    rows.push_back(std::move(row));
  }
  j["rows"] = std::move(rows);
}

Result<SearchResp> SearchTickets(db::DB& db, const SearchReq& req) {
  if (req.PerPage < 0 || req.PerPage > kSearchMaxPerPage)
    return Failf("perpage must be from 0 to %d", kSearchMaxPerPage);
  if (req.Page < 0) return Fail("page must not be negative");
  auto match = db::SearchMatch(req.Query);
  if (!match) return std::unexpected(match.error());
  const std::int64_t state = req.State.value_or(-1);

  SearchResp resp;
  resp.PerPage = req.PerPage == 0 ? kSearchPerPage : req.PerPage;
  // Results never reach this many pages; the bound keeps the offsets far from overflowing.
  resp.Page = std::clamp<std::int64_t>(req.Page, 1, kSearchCandidates * 2 + 1);

  // The ticket whose number was typed, when it exists (in the state asked for).
  std::optional<SearchHit> asked;
  if (auto number = AskedNumber(req.Query)) {
    auto rows = db.Query(
        "SELECT id, title, state, last FROM tickets WHERE id=? AND (? < 0 OR "
        "state = ?)",
        {*number, state, state});
    if (!rows) return std::unexpected(rows.error());
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (*next) asked = HitOf(*rows);
  }
  const std::int64_t first = asked ? 1 : 0;
  bool capped = false;

  // One page of the index's hits; the asked ticket takes the first place of the first page.
  auto page_of = [&](std::int64_t page, std::vector<SearchHit>& hits,
                     std::vector<std::int64_t>& topics) -> Result<std::int64_t> {
    hits.clear();
    topics.clear();
    if (page == 1 && asked) {
      hits.push_back(*asked);
      topics.push_back(0);
    }
    if (match->empty()) return 0;
    std::int64_t offset = (page - 1) * resp.PerPage - (page > 1 ? first : 0);
    std::int64_t limit = resp.PerPage - (page == 1 ? first : 0);
    auto rows = db.Query(kSearchSQL,
                         {*match, state, asked ? asked->ID : 0, limit, offset, kSearchCandidates});
    if (!rows) return std::unexpected(rows.error());
    std::int64_t total = 0;
    for (;;) {
      auto next = rows->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      hits.push_back(HitOf(*rows));
      topics.push_back(rows->Int(4));
      total = rows->Int(5);
      capped = capped || rows->Int(6) >= kSearchCandidates;
    }
    // A page past the end still needs the number of hits.
    if (page > 1 && hits.empty()) {
      auto count =
          db.Query(kSearchSQL, {*match, state, asked ? asked->ID : 0, 1, 0, kSearchCandidates});
      if (!count) return std::unexpected(count.error());
      auto next = count->Next();
      if (!next) return std::unexpected(next.error());
      if (*next) {
        total = count->Int(5);
        capped = capped || count->Int(6) >= kSearchCandidates;
      }
    }
    return total;
  };

  std::vector<std::int64_t> topics;
  auto total = page_of(resp.Page, resp.Rows, topics);
  if (!total) return std::unexpected(total.error());
  resp.Count = *total + first;
  resp.More = capped;
  resp.Pages = (resp.Count + resp.PerPage - 1) / resp.PerPage;
  if (resp.Page > resp.Pages) {
    // Past the last page: the last one, as the ticket lists do (0 when nothing matched).
    resp.Page = resp.Pages;
    resp.Rows.clear();
    if (resp.Page > 0) {
      auto again = page_of(resp.Page, resp.Rows, topics);
      if (!again) return std::unexpected(again.error());
    }
  }

  std::vector<std::int64_t> wanted;
  for (std::int64_t topic : topics) {
    if (topic > 0) wanted.push_back(topic);
  }
  if (!wanted.empty()) {
    auto [low, high] = std::minmax_element(wanted.begin(), wanted.end());
    auto rows = db.Query(kSnippetSQL, {*match, *low, *high, json(wanted).dump()});
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::int64_t, std::string> snippets;
    for (;;) {
      auto next = rows->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      snippets[rows->Int(0)] = db::SnippetHTML(rows->Text(1));
    }
    for (std::size_t i = 0; i < resp.Rows.size(); ++i) {
      if (auto it = snippets.find(topics[i]); it != snippets.end())
        resp.Rows[i].Snippet = it->second;
    }
  }
  return resp;
}

Status SearchApi(web::Web& w) {
  SearchReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessRead); !st) return w.JSONError(st.error());
  auto db = detail::Database(w);
  if (!db) return w.JSONError(db.error());
  auto found = SearchTickets(**db, req);
  if (!found) return w.JSONError(found.error());
  return w.JSON(*found);
}

}  // namespace velmora::tickets
