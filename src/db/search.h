// The full-text index of tickets: its tables, views and triggers in the workspace database,
// building it for databases that lack it, and turning what an operator types into a query.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace velmora::db {

class DB;

//! The index of ticket headers (FTS5; rowid = ticket number): title, username, source.
inline constexpr std::string_view kTicketsSearch = "tickets_search";
//! The index of messages (FTS5; rowid = topic id): text.
inline constexpr std::string_view kTopicsSearch = "topics_search";
//! The words of each index with the number of rows holding them (fts5vocab), where a prefix is
//! looked up.
inline constexpr std::string_view kTicketsVocab = "tickets_search_vocab";
inline constexpr std::string_view kTopicsVocab = "topics_search_vocab";
//! How far the index has been built, one row per table ("tickets", "topics"): rows with ids up
//! to `done` are indexed, the build ends at `target` (the last id when it began; later rows come
//! by the triggers).
inline constexpr std::string_view kSearchBuild = "tickets_search_build";
//! The ids of messages written and not yet in the message index: it takes them all right before
//! the commit that finds kSearchPending of them waiting, and before a search (CatchUpSearchIndex),
//! so a search finds every message committed. Writes of a program without that step (the SQLite
//! shell) wait there as well. Rolled back with the messages of a transaction that is.
inline constexpr std::string_view kTopicsPending = "topics_search_pending";
//! Messages waiting for the index that a commit puts into it together.
inline constexpr std::int64_t kSearchPending = 32;
//! Row ids indexed per transaction while an index is built.
inline constexpr std::int64_t kSearchBatch = 20000;

//! The longest search text, in bytes, and the most words and phrases it may hold.
inline constexpr std::size_t kMaxSearchText = 256;
inline constexpr std::size_t kMaxSearchTerms = 12;

//! The snippet marks the index's snippet() is asked to put around matched words; the indexed
//! texts never hold them, so after escaping they are safely replaced by HTML marks.
inline constexpr char kMarkOpen = '\x01';
inline constexpr char kMarkClose = '\x02';

//! True when the schema has the ticket and message tables the index is made of.
bool HasSearch(const DB& db);

//! Makes sure the index exists and is complete: creates it (with the triggers that keep it
//! current inside every transaction that writes tickets or topics) when any part of it is
//! missing, then indexes the existing rows in batches of kSearchBatch ids, one transaction each,
//! so a build stopped half-way goes on where it stopped. Does nothing on a complete index.
//! batch and max_batches (all when negative) let tests stop a build half-way.
Status EnsureSearchIndex(DB& db, std::int64_t batch = kSearchBatch, int max_batches = -1);

//! Puts the messages waiting in kTopicsPending into the index, so that a search finds them; costs
//! one read when none wait.
Status CatchUpSearchIndex(DB& db);

//! Drops the index with its views and triggers; the next EnsureSearchIndex builds it again.
Status DropSearchIndex(DB& db);

//! While one is alive, the queries of this thread read through readers that map the database
//! file: for searches, which read many scattered pages of a file that changes rarely meanwhile.
class MappedReads {
 public:
  MappedReads();
  ~MappedReads();
  MappedReads(const MappedReads&) = delete;
  MappedReads& operator=(const MappedReads&) = delete;
};

//! The phrases of a search text, each an FTS5 phrase (see SearchMatch); empty when the text
//! holds no word.
Result<std::vector<std::string>> SearchTerms(std::string_view text);

//! The FTS5 query for a search text: words (all must match; "word*" a prefix) and "quoted
//! phrases", each passed to the index as a quoted string so that no input is query syntax.
//! "ё" is searched as "е", as it is indexed. Empty when the text holds no word; an error past
//! kMaxSearchText or kMaxSearchTerms.
Result<std::string> SearchMatch(std::string_view text);

//! A snippet made by the index with kMarkOpen/kMarkClose around matched words, as HTML: the
//! text escaped first, then the marks turned into <mark> and </mark>.
std::string SnippetHTML(std::string_view snippet);

namespace detail {

//! Folds "ё" and "Ё" into "е" and "Е" in place, as the index has its words (its tokenizer does
//! not); both pairs are two bytes in UTF-8, so every other character keeps its offset.
void FoldYo(std::string& text);

//! Registers the functions the search ranks with on the connection: search_terms(index,
//! weight of column 0, ...), the weighted count of every phrase of the query in a matching row
//! as text ("f0 f1 ..."); search_totals(index), "rows tokens" of the whole index;
//! search_tokens(text), the words of a text as the index folds them, separated by spaces;
//! search_snippet(stored text, phrases), the stretch of a message around the phrases, marked.
bool RegisterSearchRank(sqlite3* db);

}  // namespace detail

}  // namespace velmora::db
