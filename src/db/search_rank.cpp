// The functions the search ranks with: what bm25 needs of a matching row (its length, the
// weighted count of each phrase) and of the index (rows, tokens), so that the search can weigh
// the phrases itself, and the words of a text as the index's tokenizer makes them.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/search.h"
#include "sys/text.h"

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

std::string_view TextArg(sqlite3_value* value) {
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return {text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// A tokenizer of the index's kind, made for one call and deleted after it.
class Tokenizer {
 public:
  explicit Tokenizer(fts5_api* fts) {
    void* user = nullptr;
    const char* args[] = {"remove_diacritics", "2"};
    rc_ = fts->xFindTokenizer(fts, "unicode61", &user, &api_);
    if (rc_ == SQLITE_OK) rc_ = api_.xCreate(user, args, 2, &tok_);
  }
  ~Tokenizer() {
    if (tok_ != nullptr) api_.xDelete(tok_);
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  int Run(void* out, int flags, std::string_view text,
          int (*add)(void*, int, const char*, int, int, int)) {
    if (rc_ != SQLITE_OK) return rc_;
    return api_.xTokenize(tok_, out, flags, text.data(), static_cast<int>(text.size()), add);
  }

 private:
  fts5_tokenizer api_{};
  Fts5Tokenizer* tok_ = nullptr;
  int rc_ = SQLITE_OK;
};

int AddToken(void* out, int, const char* token, int bytes, int, int) {
  auto* text = static_cast<std::string*>(out);
  if (!text->empty()) text->push_back(' ');
  text->append(token, static_cast<std::size_t>(bytes));
  return SQLITE_OK;
}

// search_tokens(text): the words of text as the index has them (case and diacritics folded),
// separated by spaces.
void TokensFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Tokenizer tokenizer(static_cast<fts5_api*>(sqlite3_user_data(ctx)));
  std::string out;
  const int rc = tokenizer.Run(&out, FTS5_TOKENIZE_QUERY, TextArg(argv[0]), AddToken);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// A word of a text as the index folds it, and where it stands in the text.
struct Token {
  std::string word;
  int start = 0;
  int end = 0;
};

int AddTokenAt(void* out, int, const char* token, int bytes, int start, int end) {
  static_cast<std::vector<Token>*>(out)->push_back(
      {std::string(token, static_cast<std::size_t>(bytes)), start, end});
  return SQLITE_OK;
}

// A phrase of the query: its words, the last one a prefix when asked so.
struct Phrase {
  std::vector<std::string> words;
  bool prefix = false;
};

// The phrases of a search as its terms come ("word" or "word"*, one per line, quotes doubled
// inside), folded by the tokenizer.
std::vector<Phrase> ReadPhrases(Tokenizer& tokenizer, std::string_view terms, int& rc) {
  std::vector<Phrase> phrases;
  while (!terms.empty() && rc == SQLITE_OK) {
    std::size_t end = terms.find('\n');
    std::string_view term = terms.substr(0, end);
    terms.remove_prefix(end == std::string_view::npos ? terms.size() : end + 1);
    Phrase phrase;
    if (!term.empty() && term.back() == '*') {
      phrase.prefix = true;
      term.remove_suffix(1);
    }
    if (term.size() >= 2 && term.front() == '"' && term.back() == '"')
      term = term.substr(1, term.size() - 2);
    std::string text;
    for (std::size_t i = 0; i < term.size(); ++i) {
      text += term[i];
      if (term[i] == '"' && i + 1 < term.size() && term[i + 1] == '"') ++i;
    }
    std::vector<Token> tokens;
    rc = tokenizer.Run(&tokens, FTS5_TOKENIZE_QUERY, text, AddTokenAt);
    for (Token& t : tokens) phrase.words.push_back(std::move(t.word));
    if (!phrase.words.empty()) phrases.push_back(std::move(phrase));
  }
  return phrases;
}

// What a snippet needs of its search, made once per statement.
struct SnippetSetup {
  explicit SnippetSetup(fts5_api* fts) : tokenizer(fts) {}
  Tokenizer tokenizer;
  std::vector<Phrase> phrases;
};

// How many words of a phrase begin at tokens[at]; 0 when it does not stand there.
std::size_t PhraseAt(const Phrase& phrase, const std::vector<Token>& tokens, std::size_t at) {
  const std::size_t n = phrase.words.size();
  if (at + n > tokens.size()) return 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& word = tokens[at + k].word;
    const std::string& want = phrase.words[k];
    const bool last = k + 1 == n;
    if (last && phrase.prefix ? !word.starts_with(want) : word != want) return 0;
  }
  return n;
}

struct Found {
  std::size_t first = 0;  // token
  std::size_t last = 0;   // token, inclusive
  std::size_t phrase = 0;
};

// A message's text as stored (HTML entities), as it is shown: the entities decoded and the
// snippet marks made spaces, as the index's view reads it.
std::string ShownText(std::string_view stored) {
  std::string text = sys::UnescapeHTML(stored);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == kMarkOpen || c == kMarkClose; }, ' ');
  return text;
}

// search_snippet(stored text, terms): up to kSnippetTokens words of a message around the
// phrases of the search (terms as ReadPhrases takes them), each found phrase between kMarkOpen
// and kMarkClose, with "…" where the text goes on. The words are found in the text as the index
// reads it and cut from the text as it is shown (ShownText), so a customer's "ё" stays. The
// stretch is the one holding the most different phrases, then the most of them, then the
// earliest; it is centred on what it holds.
void SnippetFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  constexpr std::size_t kSnippetTokens = 16;
  auto* fts = static_cast<fts5_api*>(sqlite3_user_data(ctx));
  const std::string shown = ShownText(TextArg(argv[0]));
  const std::string_view text = shown;
  // The tokenizer and the phrases serve every row of the statement: the terms are the same.
  auto* setup = static_cast<SnippetSetup*>(sqlite3_get_auxdata(ctx, 1));
  std::unique_ptr<SnippetSetup> made;
  int rc = SQLITE_OK;
  if (setup == nullptr) {
    made = std::make_unique<SnippetSetup>(fts);
    made->phrases = ReadPhrases(made->tokenizer, TextArg(argv[1]), rc);
    setup = made.get();
  }
  const std::vector<Phrase>& phrases = setup->phrases;
  std::vector<Token> tokens;
  if (rc == SQLITE_OK) {
    // The words as the index reads them, at the same bytes as in the text shown.
    std::string folded = shown;
    FoldYo(folded);
    rc = setup->tokenizer.Run(&tokens, FTS5_TOKENIZE_DOCUMENT, folded, AddTokenAt);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  std::vector<Found> found;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (std::size_t p = 0; p < phrases.size(); ++p) {
      if (std::size_t n = PhraseAt(phrases[p], tokens, i)) found.push_back({i, i + n - 1, p});
    }
  }

  // The stretch [from, to) of tokens shown: of the stretches that begin at a found phrase's
  // sentence or are centred on it, the one scoring most, the earliest of equals.
  std::size_t from = 0;
  std::size_t to = std::min(tokens.size(), kSnippetTokens);
  if (tokens.size() > kSnippetTokens) {
    // A sentence begins the text and every word after a "." or ":".
    std::vector<std::size_t> sentences{0};
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      std::string_view gap =
          text.substr(static_cast<std::size_t>(tokens[i - 1].end),
                      static_cast<std::size_t>(tokens[i].start - tokens[i - 1].end));
      if (gap.find_first_of(".:") != std::string_view::npos) sentences.push_back(i);
    }
    // A phrase counts 1000 the first time a stretch holds it and 1 after; centred stretches
    // are placed around what they hold.
    auto score = [&](std::size_t start, std::size_t* centred) {
      std::vector<bool> seen(phrases.size());
      std::size_t total = 0, first = 0, last = 0;
      bool any = false;
      // Only the phrases that begin in the stretch: a text repeating a word all over is read
      // once per phrase found, not once per pair of them.
      auto f = std::lower_bound(found.begin(), found.end(), start,
                                [](const Found& x, std::size_t i) { return x.first < i; });
      for (; f != found.end() && f->first < start + kSnippetTokens; ++f) {
        total += seen[f->phrase] ? 1 : 1000;
        seen[f->phrase] = true;
        if (!any) first = f->first;
        any = true;
        last = f->last + 1;
      }
      if (centred != nullptr) {
        const std::size_t room = kSnippetTokens - std::min(kSnippetTokens, last - first);
        std::size_t at = first - std::min(first, room / 2);
        *centred = std::min(at, tokens.size() - kSnippetTokens);
      }
      return total;
    };
    std::size_t best = 0;
    for (const Found& f : found) {
      auto sentence = std::upper_bound(sentences.begin(), sentences.end(), f.first);
      const std::size_t begins = *std::prev(sentence);
      if (begins < f.first) {
        const std::size_t at = std::min(begins, tokens.size() - kSnippetTokens);
        const std::size_t got = score(begins, nullptr) + (begins == 0 ? 120 : 100);
        if (got > best) {
          best = got;
          from = at;
        }
      }
      std::size_t centred = 0;
      const std::size_t got = score(f.first, &centred);
      if (got > best) {
        best = got;
        from = centred;
      }
    }
    to = from + kSnippetTokens;
  }

  std::string out;
  if (!tokens.empty()) {
    std::size_t at = from == 0 ? 0 : static_cast<std::size_t>(tokens[from].start);
    if (from > 0) out += "…";
    auto next = std::lower_bound(found.begin(), found.end(), from,
                                 [](const Found& f, std::size_t i) { return f.first < i; });
    std::size_t open_until = 0;  // the last token of the open mark, when one is open
    bool open = false;
    for (std::size_t i = from; i < to; ++i) {
      const auto start = static_cast<std::size_t>(tokens[i].start);
      const auto end = static_cast<std::size_t>(tokens[i].end);
      out.append(text.substr(at, start - at));
      // A phrase is marked from its first word to its last, or to the end of the stretch;
      // phrases that overlap one already marked widen its mark.
      while (next != found.end() && next->first == i) {
        const std::size_t until = std::min(next->last, to - 1);
        if (!open) out += kMarkOpen;
        open_until = open ? std::max(open_until, until) : until;
        open = true;
        ++next;
      }
      out.append(text.substr(start, end - start));
      if (open && i == open_until) {
        out += kMarkClose;
        open = false;
      }
      at = end;
    }
    if (open) out += kMarkClose;
    if (to < tokens.size()) {
      out += "…";
    } else {
      out.append(text.substr(at));
    }
  } else {
    out.append(text);
  }
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  // Last: SQLite may delete what it is given at once.
  if (made) {
    sqlite3_set_auxdata(ctx, 1, made.release(),
                        [](void* p) { delete static_cast<SnippetSetup*>(p); });
  }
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
                                    TokensFunction, nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "search_snippet", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, api,
                                    SnippetFunction, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace velmora::db::detail
