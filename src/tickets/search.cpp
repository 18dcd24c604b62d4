// The operators' ticket search over the full-text index: ranking, the ticket number first,
// paging, and snippets marked after escaping.
#include "tickets/search.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "core/format.h"
#include "core/gate.h"
#include "core/json.h"
#include "db/display.h"
#include "db/search.h"
#include "tickets/detail.h"
#include "ws/user.h"

namespace velmora::tickets {

namespace {

using json = nlohmann::ordered_json;

// Only the newest kSearchCandidates matching messages and ticket headers are ranked: the index
// hands them out newest first without scoring the rest, which keeps a word found in most
// messages as quick to search as a rare one. Each comes with what bm25 needs of it: the count
// of each phrase (search_terms) and its length, which the index keeps as a varint per column in
// its docsize table (read in the same statement, which is cheaper than asking the index row by
// row), and a message with its ticket.
constexpr const char* kTopicHitsSQL = R"(SELECT c.id, p.ticket, c.terms, c.totals, d.sz FROM (
  SELECT rowid AS id, search_terms(topics_search) AS terms,
      search_totals(topics_search) AS totals
    FROM topics_search WHERE topics_search MATCH ?1 ORDER BY rowid DESC LIMIT ?2) AS c
  JOIN topics AS p ON p.id = c.id LEFT JOIN topics_search_docsize AS d ON d.id = c.id)";
// A title word weighs more than a word of the name, which weighs more than the source.
constexpr const char* kTicketHitsSQL = R"(SELECT c.id, c.id, c.terms, c.totals, d.sz FROM (
  SELECT rowid AS id, search_terms(tickets_search, 4.0, 2.0, 1.0) AS terms,
      search_totals(tickets_search) AS totals
    FROM tickets_search WHERE tickets_search MATCH ?1 ORDER BY rowid DESC LIMIT ?2) AS c
  LEFT JOIN tickets_search_docsize AS d ON d.id = c.id)";

// The snippets of a page's best messages, made from their stored texts around the operator's
// phrases: a few rows read by id, where asking the index would walk every match of the phrases
// between the oldest and the newest of them.
constexpr const char* kSnippetSQL =
    "SELECT id, search_snippet(text, ?2) FROM topics "
    "WHERE id IN (SELECT value FROM json_each(?1))";

// bm25's constants, as the index's own bm25() has them.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// A prefix standing for more words than this is left to the index as a prefix.
constexpr std::int64_t kMaxPrefixWords = 32;

// One index: its FTS5 table, its word list, and the table whose ids are its row ids.
struct Index {
  const char* fts;
  const char* vocab;
  const char* table;
  const char* hits_sql;
};
constexpr Index kTopics{"topics_search", "topics_search_vocab", "topics", kTopicHitsSQL};
constexpr Index kTickets{"tickets_search", "tickets_search_vocab", "tickets", kTicketHitsSQL};

// The query as one index is asked it. A prefix ("word"*) is looked up in the index's word list
// and asked as the words it stands for, ("word1" OR "word2" ...), which the index reads newest
// first and stops at the candidates, like one word; given as a prefix, the index merges the
// rows of all those words before it hands out the first. The index numbers the phrases of the
// expression in order; phrase_of tells which of the operator's phrases each one stands for.
struct Asked {
  std::string match;
  std::vector<std::string> parts;  // the expression of each of the operator's phrases
  std::vector<std::size_t> phrase_of;
  std::vector<std::string> phrases;  // every phrase of the expression, in order
  bool none = false;                 // a prefix no word of the index begins with: nothing matches
};

Result<std::vector<std::string>> Words(db::DB& db, const std::string& text) {
  auto row = db.QueryRow("SELECT search_tokens(?1)", {text});
  if (!row) return std::unexpected(row.error());
  std::vector<std::string> words;
  if (!*row) return words;
  std::string_view rest = (**row)[0];
  while (!rest.empty()) {
    std::size_t end = rest.find(' ');
    if (end == std::string_view::npos) end = rest.size();
    if (end > 0) words.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  return words;
}

std::string Quote(const std::string& words) {
  std::string out = "\"";
  for (char c : words) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The words of the index that begin with prefix, at most kMaxPrefixWords + 1. The word list
// counts the rows of every word it lists, which costs more than the rest of a search; the set of
// words changes rarely, so it is remembered for a few seconds.
Result<std::vector<std::string>> PrefixWords(db::DB& db, const Index& index,
                                             const std::string& prefix) {
  db::SearchCache& cache = db.Search();
  const std::string key = std::string(index.vocab) + '\n' + prefix;
  const auto now = cache.Now();
  if (auto known = cache.Words.Get(key, now)) return std::move(*known);
  // Every word beginning with prefix sorts from prefix up to prefix with its final byte raised
  // (UTF-8 never holds 0xff).
  std::string upper = prefix;
  upper.back() = static_cast<char>(static_cast<unsigned char>(upper.back()) + 1);
  auto rows = db.Query(core::Sprintf("SELECT term FROM %s WHERE term >= ?1 AND term < ?2 "
                                     "ORDER BY term LIMIT ?3",
                                     index.vocab),
                       {prefix, upper, kMaxPrefixWords + 1});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> found;
  for (;;) {
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    found.push_back(rows->Text(0));
  }
  cache.Words.Put(key, found, now);
  return found;
}

Result<Asked> Ask(db::DB& db, const Index& index, const std::vector<std::string>& phrases) {
  Asked asked;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const std::string& phrase = phrases[i];
    std::string part = phrase;
    std::size_t count = 1;
    if (phrase.size() > 3 && phrase.back() == '*') {
      // "text"* with its quotes doubled inside.
      std::string text;
      for (std::size_t k = 1; k + 2 < phrase.size(); ++k) {
        text += phrase[k];
        if (phrase[k] == '"') ++k;
      }
      auto words = Words(db, text);
      if (!words) return std::unexpected(words.error());
      if (!words->empty()) {
        const std::string last = words->back();
        words->pop_back();
        std::string head;
        for (const std::string& w : *words) head += w + " ";
        auto found = PrefixWords(db, index, last);
        if (!found) return std::unexpected(found.error());
        if (found->empty()) {
          asked.none = true;
          return asked;
        }
        if (static_cast<std::int64_t>(found->size()) <= kMaxPrefixWords) {
          part = "(";
          for (std::size_t k = 0; k < found->size(); ++k) {
            asked.phrases.push_back(Quote(head + (*found)[k]));
            part += (k ? " OR " : "") + asked.phrases.back();
          }
          part += ")";
          count = found->size();
        }
      }
    }
    if (part == phrase) asked.phrases.push_back(part);
    // Explicit: FTS5 takes two phrases side by side as both, but not two (...) groups.
    asked.match += (i ? " AND " : "") + part;
    asked.parts.push_back(part);
    asked.phrase_of.insert(asked.phrase_of.end(), count, i);
  }
  return asked;
}

// A matching row of an index: the ticket it counts for, its length in tokens and the weighted
// count of each of the operator's phrases in it.
struct Hit {
  std::int64_t id = 0;
  std::int64_t ticket = 0;
  double length = 0;
  std::vector<double> freq;
};

struct Hits {
  std::vector<Hit> rows;
  double total = 0;    // rows in the index
  double average = 1;  // tokens per row
};

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    double v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) break;
    out.push_back(v);
    p = next;
    while (p < end && *p == ' ') ++p;
  }
  return out;
}

// The tokens of a row: the sum of the varints of its docsize blob, one per column.
double Length(const std::string& sizes) {
  double total = 0;
  std::uint64_t value = 0;
  int bytes = 0;
  for (char ch : sizes) {
    auto c = static_cast<unsigned char>(ch);
    if (++bytes == 9) {
      value = (value << 8) | c;
    } else {
      value = (value << 7) | (c & 0x7f);
      if (c & 0x80) continue;
    }
    total += static_cast<double>(value);
    value = 0;
    bytes = 0;
  }
  return total;
}

Result<Hits> HitsOf(db::DB& db, const Index& index, const Asked& asked, std::size_t phrases) {
  Hits hits;
  if (asked.none) return hits;
  auto rows = db.Query(index.hits_sql, {asked.match, kSearchCandidates});
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    Hit hit{.id = rows->Int(0), .ticket = rows->Int(1), .freq = std::vector<double>(phrases)};
    std::vector<double> terms = Numbers(rows->Text(2));
    for (std::size_t k = 0; k < terms.size() && k < asked.phrase_of.size(); ++k)
      hit.freq[asked.phrase_of[k]] += terms[k];
    hit.length = Length(rows->Text(4));
    hits.rows.push_back(std::move(hit));
    if (hits.rows.size() == 1) {
      std::vector<double> totals = Numbers(rows->Text(3));
      if (totals.size() == 2 && totals[0] > 0) {
        hits.total = totals[0];
        hits.average = totals[1] > 0 ? totals[1] / totals[0] : 1;
      }
    }
  }
  return hits;
}

// How many rows of the index hold a phrase, from the newest kSearchCandidates of them: all of
// them when fewer, else extrapolated from the share of the row ids they span. Counting every
// match instead costs as much as asking the index for all of them.
Result<double> Frequency(db::DB& db, const Index& index, std::int64_t count, std::int64_t oldest) {
  if (count < kSearchCandidates) return static_cast<double>(count);
  auto span = db.QueryRow(core::Sprintf(
      "SELECT IFNULL((SELECT min(id) FROM %s), 0), IFNULL((SELECT max(id) FROM %s), 0)",
      index.table, index.table));
  if (!span) return std::unexpected(span.error());
  if (!*span) return static_cast<double>(count);
  const double low = std::stod((**span)[0]);
  const double high = std::stod((**span)[1]);
  const double covered = std::max(1.0, high - static_cast<double>(oldest) + 1);
  return static_cast<double>(count) * std::max(1.0, high - low + 1) / covered;
}

// The newest kSearchCandidates rows of the index that hold a phrase: how many, and the oldest.
// A phrase's share of the rows changes slowly, so this is remembered for a few seconds.
Result<std::pair<std::int64_t, std::int64_t>> Window(db::DB& db, const Index& index,
                                                     const std::string& part) {
  db::SearchCache& cache = db.Search();
  const std::string key = std::string(index.fts) + '\n' + part;
  const auto now = cache.Now();
  if (auto known = cache.Counts.Get(key, now)) return *known;
  auto window = db.QueryRow(
      core::Sprintf("SELECT count(*), IFNULL(min(id), 0) FROM (SELECT rowid AS id FROM %s "
                    "WHERE %s MATCH ?1 ORDER BY rowid DESC LIMIT ?2)",
                    index.fts, index.fts),
      {part, kSearchCandidates});
  if (!window) return std::unexpected(window.error());
  std::pair<std::int64_t, std::int64_t> counted{0, 0};
  if (*window) counted = {std::stoll((**window)[0]), std::stoll((**window)[1])};
  cache.Counts.Put(key, counted, now);
  return counted;
}

// bm25's inverse document frequency of each of the operator's phrases in one index.
Result<std::vector<double>> Weights(db::DB& db, const Index& index, const Asked& asked,
                                    const Hits& hits) {
  std::vector<double> idf;
  for (std::size_t i = 0; i < asked.parts.size(); ++i) {
    std::int64_t count = 0, oldest = 0;
    if (asked.parts.size() == 1) {
      // The candidates are the phrase's own newest matches.
      count = static_cast<std::int64_t>(hits.rows.size());
      for (const Hit& h : hits.rows) oldest = oldest == 0 ? h.id : std::min(oldest, h.id);
    } else {
      auto window = Window(db, index, asked.parts[i]);
      if (!window) return std::unexpected(window.error());
      std::tie(count, oldest) = *window;
    }
    auto n = Frequency(db, index, count, oldest);
    if (!n) return std::unexpected(n.error());
    const double found = std::min(*n, hits.total);
    // As bm25(): a phrase in more than half of the rows weighs next to nothing.
    const double weight = std::log((hits.total - found + 0.5) / (found + 0.5));
    idf.push_back(weight > 0 ? weight : 1e-6);
  }
  return idf;
}

double Score(const Hit& hit, const std::vector<double>& idf, double average) {
  const double norm = kK1 * (1 - kB + kB * hit.length / average);
  double score = 0;
  for (std::size_t i = 0; i < hit.freq.size() && i < idf.size(); ++i)
    score += idf[i] * hit.freq[i] * (kK1 + 1) / (hit.freq[i] + norm);
  return -score;
}

// A ticket among the results: its best score, the best matching message (0 when only the
// header matched) and, once read, its last activity and state.
struct Ranked {
  std::int64_t ticket = 0;
  double score = 0;
  std::int64_t topic = 0;
  double best_topic = 0;  // the score of that message
  std::int64_t last = 0;
  std::int64_t state = 0;
};

std::string IdList(const std::vector<Ranked>& list, std::size_t from, std::size_t to) {
  json ids = json::array();
  for (std::size_t i = from; i < to; ++i) ids.push_back(list[i].ticket);
  return ids.dump();
}

// Reads last activity and state of list[from, to).
Status ReadTickets(db::DB& db, std::vector<Ranked>& list, std::size_t from, std::size_t to) {
  if (from >= to) return {};
  auto rows =
      db.Query("SELECT id, last, state FROM tickets WHERE id IN (SELECT value FROM json_each(?1))",
               {IdList(list, from, to)});
  if (!rows) return std::unexpected(rows.error());
  std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> read;
  for (;;) {
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    read[rows->Int(0)] = {rows->Int(1), rows->Int(2)};
  }
  for (std::size_t i = from; i < to; ++i) {
    auto it = read.find(list[i].ticket);
    if (it == read.end()) {
      list[i].state = -1;  // gone since the index was read: dropped below
    } else {
      std::tie(list[i].last, list[i].state) = it->second;
    }
  }
  return {};
}

bool Before(const Ranked& a, const Ranked& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.last != b.last) return a.last > b.last;
  return a.ticket > b.ticket;
}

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

// What a result shows of a ticket; the WHERE clause that picks the tickets follows.
constexpr const char* kHitsSQL =
    "SELECT t.id, t.title, t.state, t.last, t.source, IFNULL(u.name, '') FROM tickets AS t "
    "LEFT JOIN users AS u ON u.id = t.userid ";

SearchHit HitOf(db::Rows& rows) {
  return {.ID = rows.Int(0),
          .Title = rows.Text(1),
          .State = rows.Int(2),
          .Last = db::detail::UTimeDisplay(rows.Text(3)),
          .Source = rows.Text(4),
          .Operator = rows.Text(5)};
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
    row["source"] = h.Source;
    row["operator"] = h.Operator;
    if (!h.Snippet.empty()) row["snippet"] = h.Snippet;
    rows.push_back(std::move(row));
  }
  j["rows"] = std::move(rows);
}

Result<SearchResp> SearchTickets(db::DB& db, const SearchReq& req) {
  if (req.PerPage < 0 || req.PerPage > kSearchMaxPerPage)
    return Failf("perpage must be from 0 to %d", kSearchMaxPerPage);
  if (req.Page < 0) return Fail("page must not be negative");
  auto phrases = db::SearchTerms(req.Query);
  if (!phrases) return std::unexpected(phrases.error());
  const std::string match = core::Join(*phrases, " ");
  const std::int64_t state = req.State.value_or(-1);

  SearchResp resp;
  resp.PerPage = req.PerPage == 0 ? kSearchPerPage : req.PerPage;
  // Results never reach this many pages; the bound keeps the offsets far from overflowing.
  resp.Page = std::clamp<std::int64_t>(req.Page, 1, kSearchCandidates * 2 + 1);

  // The ticket whose number was typed, when it exists (in the state asked for).
  std::optional<SearchHit> asked;
  if (auto number = AskedNumber(req.Query)) {
    auto rows = db.Query(std::string(kHitsSQL) + "WHERE t.id=? AND (? < 0 OR t.state = ?)",
                         {*number, state, state});
    if (!rows) return std::unexpected(rows.error());
    auto next = rows->Next();
    if (!next) return std::unexpected(next.error());
    if (*next) asked = HitOf(*rows);
  }
  const std::int64_t first = asked ? 1 : 0;

  // Every ticket found, by its best message or header.
  std::vector<Ranked> list;
  std::string snippet_phrases;  // the phrases asked of the message index, one per line
  if (!match.empty()) {
    auto topic_query = Ask(db, kTopics, *phrases);
    if (!topic_query) return std::unexpected(topic_query.error());
    auto header_query = Ask(db, kTickets, *phrases);
    if (!header_query) return std::unexpected(header_query.error());
    if (!topic_query->none) snippet_phrases = core::Join(topic_query->phrases, "\n");
    auto topics = HitsOf(db, kTopics, *topic_query, phrases->size());
    if (!topics) return std::unexpected(topics.error());
    auto headers = HitsOf(db, kTickets, *header_query, phrases->size());
    if (!headers) return std::unexpected(headers.error());
    resp.More = static_cast<std::int64_t>(topics->rows.size()) >= kSearchCandidates;
    std::unordered_map<std::int64_t, std::size_t> where;
    where.reserve(topics->rows.size() + headers->rows.size());
    list.reserve(topics->rows.size() + headers->rows.size());
    auto add = [&](std::int64_t ticket, double score, std::int64_t topic) {
      if (asked && ticket == asked->ID) return;
      auto [it, added] = where.try_emplace(ticket, list.size());
      if (added) {
        list.push_back({.ticket = ticket, .score = score, .topic = topic, .best_topic = score});
        return;
      }
      Ranked& r = list[it->second];
      // The snippet comes from the best message, the newest of equals.
      if (topic != 0 &&
          (r.topic == 0 || score < r.best_topic || (score == r.best_topic && topic > r.topic))) {
        r.topic = topic;
        r.best_topic = score;
      }
      r.score = std::min(r.score, score);
    };
    if (!topics->rows.empty()) {
      auto idf = Weights(db, kTopics, *topic_query, *topics);
      if (!idf) return std::unexpected(idf.error());
      for (const Hit& h : topics->rows) add(h.ticket, Score(h, *idf, topics->average), h.id);
    }
    if (!headers->rows.empty()) {
      auto idf = Weights(db, kTickets, *header_query, *headers);
      if (!idf) return std::unexpected(idf.error());
      for (const Hit& h : headers->rows) add(h.ticket, Score(h, *idf, headers->average), 0);
    }
  }

  // The order: best score first, then latest activity, then the newest ticket. Activity and
  // state are read for every ticket only when a state is asked for; otherwise for the page and
  // the tickets whose score ties with its ends.
  auto by_score = [](const Ranked& a, const Ranked& b) {
    return a.score != b.score ? a.score < b.score : a.ticket > b.ticket;
  };
  if (state >= 0) {
    if (auto read = ReadTickets(db, list, 0, list.size()); !read)
      return std::unexpected(read.error());
    std::erase_if(list, [&](const Ranked& r) { return r.state != state; });
    std::sort(list.begin(), list.end(), Before);
  } else {
    std::sort(list.begin(), list.end(), by_score);
  }

  const std::int64_t total = static_cast<std::int64_t>(list.size());
  resp.Count = total + first;
  resp.Pages = (resp.Count + resp.PerPage - 1) / resp.PerPage;
  // Past the last page: the last one, as the ticket lists do (0 when nothing matched).
  if (resp.Page > resp.Pages) resp.Page = resp.Pages;
  if (resp.Page == 0) return resp;

  if (resp.Page == 1 && asked) resp.Rows.push_back(*asked);
  const std::int64_t offset =
      std::min(total, (resp.Page - 1) * resp.PerPage - (resp.Page > 1 ? first : 0));
  const std::int64_t limit = resp.PerPage - (resp.Page == 1 ? first : 0);
  std::size_t from = static_cast<std::size_t>(offset);
  std::size_t to = static_cast<std::size_t>(std::min(total, offset + limit));
  if (state < 0 && from < to) {
    // Widen to whole runs of equal scores, order them by activity, then cut the page.
    std::size_t lo = from, hi = to;
    while (lo > 0 && list[lo - 1].score == list[from].score) --lo;
    while (hi < list.size() && list[hi].score == list[to - 1].score) ++hi;
    if (auto read = ReadTickets(db, list, lo, hi); !read) return std::unexpected(read.error());
    std::sort(list.begin() + lo, list.begin() + hi, Before);
  }

  // The page's tickets as listed, then the snippets of their best messages.
  std::vector<std::int64_t> topics;
  if (from < to) {
    auto rows = db.Query(std::string(kHitsSQL) + "WHERE t.id IN (SELECT value FROM json_each(?1))",
                         {IdList(list, from, to)});
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::int64_t, SearchHit> read;
    for (;;) {
      auto next = rows->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      SearchHit hit = HitOf(*rows);
      read.emplace(hit.ID, std::move(hit));
    }
    for (std::size_t i = from; i < to; ++i) {
      auto it = read.find(list[i].ticket);
      if (it == read.end()) continue;
      resp.Rows.push_back(std::move(it->second));
      topics.push_back(list[i].topic);
    }
  }

  std::vector<std::int64_t> wanted;
  for (std::int64_t topic : topics) {
    if (topic > 0) wanted.push_back(topic);
  }
  if (!wanted.empty() && !snippet_phrases.empty()) {
    auto rows = db.Query(kSnippetSQL, {json(wanted).dump(), snippet_phrases});
    if (!rows) return std::unexpected(rows.error());
    std::unordered_map<std::int64_t, std::string> made;
    for (;;) {
      auto next = rows->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      made[rows->Int(0)] = db::SnippetHTML(rows->Text(1));
    }
    const std::size_t shift = resp.Rows.size() - topics.size();
    for (std::size_t i = 0; i < topics.size(); ++i) {
      if (auto it = made.find(topics[i]); it != made.end())
        resp.Rows[shift + i].Snippet = it->second;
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
  // A search keeps a core busy for milliseconds: no more run at once than there are cores, and
  // the others wait their turn, which keeps every search's time near its own work.
  static core::Gate gate(std::max(1u, std::thread::hardware_concurrency()));
  core::Gate::Pass pass(gate);
  if (auto caught = db::CatchUpSearchIndex(**db); !caught) return w.JSONError(caught.error());
  db::MappedReads mapped;
  auto found = SearchTickets(**db, req);
  if (!found) return w.JSONError(found.error());
  return w.JSON(*found);
}

}  // namespace velmora::tickets
