// The functions the search ranks with: what bm25 needs of a matching row (its length, the
// weighted count of each phrase) and of the index (rows, tokens), so that the search can weigh
// the phrases itself, and the words of a text as the index's tokenizer makes them.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "db/search.h"

namespace velmora::db::detail {

namespace {

// search_terms(index, weight of column 0, weight of column 1, ...): the weighted count of every
// phrase of the query in the row, as text "f0 f1 ...". A phrase found in column c counts the
// weight of c (1 when not given), as in bm25().
void TermsFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  const int phrases = api->xPhraseCount(fts);
  std::vector<double> freq(static_cast<std::size_t>(std::max(phrases, 0)));
  int count = 0;
  int rc = api->xInstCount(fts, &count);
  for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK && phrase >= 0 && phrase < phrases)
      freq[static_cast<std::size_t>(phrase)] +=
          column < argc ? sqlite3_value_double(argv[column]) : 1.0;
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  std::string out;
  char buf[32];
  for (double f : freq) {
    if (!out.empty()) out.push_back(' ');
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
    out.append(buf, end);
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// search_totals(index): "rows tokens", the number of rows in the index and of tokens in them;
// read once per statement.
void TotalsFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int,
                    sqlite3_value**) {
  auto* totals = static_cast<std::string*>(api->xGetAuxdata(fts, 0));
  if (totals == nullptr) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    totals = new std::string(std::to_string(rows) + " " + std::to_string(tokens));
    rc = api->xSetAuxdata(fts, totals, [](void* p) { delete static_cast<std::string*>(p); });
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }
  sqlite3_result_text(ctx, totals->data(), static_cast<int>(totals->size()), SQLITE_TRANSIENT);
}

int AddToken(void* out, int, const char* token, int bytes, int, int) {
  auto* text = static_cast<std::string*>(out);
  if (!text->empty()) text->push_back(' ');
  text->append(token, static_cast<std::size_t>(bytes));
  return SQLITE_OK;
}

// search_tokens(text): the words of text as the index has them (case and diacritics folded),
// separated by spaces.
void TokensFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* fts = static_cast<fts5_api*>(sqlite3_user_data(ctx));
  void* user = nullptr;
  fts5_tokenizer tokenizer{};
  Fts5Tokenizer* tok = nullptr;
  const char* args[] = {"remove_diacritics", "2"};
  int rc = fts->xFindTokenizer(fts, "unicode61", &user, &tokenizer);
  if (rc == SQLITE_OK) rc = tokenizer.xCreate(user, args, 2, &tok);
  std::string out;
  if (rc == SQLITE_OK) {
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    rc = tokenizer.xTokenize(tok, &out, FTS5_TOKENIZE_QUERY, text ? text : "",
                             sqlite3_value_bytes(argv[0]), AddToken);
    tokenizer.xDelete(tok);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

fts5_api* Fts5(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return api;
}

}  // namespace

bool RegisterSearchRank(sqlite3* db) {
  fts5_api* api = Fts5(db);
  return api != nullptr &&
         api->xCreateFunction(api, "search_terms", nullptr, TermsFunction, nullptr) == SQLITE_OK &&
         api->xCreateFunction(api, "search_totals", nullptr, TotalsFunction, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_function_v2(db, "search_tokens", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, api,
                                    TokensFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace velmora::db::detail
