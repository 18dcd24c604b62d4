// Ticket keys and file keys of the public pages, and the customer's access check.
#include <algorithm>

#include "crypto/crypto.h"
#include "form/form.h"
#include "sys/idkey.h"
#include "web/deliver.h"
#include "ws/ws.h"

namespace velmora::form {

namespace {

// An empty text passes, since all_of over nothing is true, so callers need their own length test.
bool InAlphabet(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return sys::IDAlphabet.find(c) != std::string_view::npos; });
}

}  // namespace

bool WellFormedRand(std::string_view rand) {
  return rand.size() >= kMinRand && rand.size() <= 16 && InAlphabet(rand);
}

std::optional<TicketKey> ReadTicketKey(std::string_view key) {
  // The length is tested before anything is parsed, so an oversized key costs no more than this
  // comparison.
  if (key.size() > kMaxTicketKey || !InAlphabet(key)) return std::nullopt;
  sys::IDHash read = sys::GetIDHash(key);
  if (read.id <= 0 || !WellFormedRand(read.tail)) return std::nullopt;
  // Only the key as it is written names the ticket: no leading zero digits, no wrapped number.
  if (sys::SetIDHash(static_cast<std::uint64_t>(read.id), read.tail) != key) return std::nullopt;
  return TicketKey{read.id, std::move(read.tail)};
}

// Every refusal gives the same error, so the caller cannot tell a malformed number from an unknown
// ticket or a wrong key half; database failures are told apart only in the log.
Status pubTicketAccess(web::Web& w, std::string_view id, std::string_view rand) {
  auto number = tickets::TicketNumber(id);
  if (!number || !WellFormedRand(rand)) return std::unexpected(ErrNotFound());
  if (!w.WS) return std::unexpected(ErrNotFound());
  auto db = w.WS->GetDB();
  if (!db) {
    w.LogError(db.error());
    return std::unexpected(ErrNotFound());
  }
  auto stored = (*db)->QueryText("SELECT rand FROM tickets WHERE id = ?", {*number});
  if (!stored) {
    // NoRows just means that no ticket has this number, so it is not logged.
    if (!stored.error().Is(ErrorKind::NoRows)) w.LogError(stored.error());
    return std::unexpected(ErrNotFound());
  }
  // Constant time keeps the duration of the reply from showing how much of the key half matched. A
  // stored rand that is empty or shorter than kMinRand can never match, because rand has passed
  // WellFormedRand.
  if (!crypto::ConstantTimeEqual(*stored, rand)) return std::unexpected(ErrNotFound());
  return {};
}

void SetFileKeys(const web::Web& w, tickets::TicketResp& ticket) {
  for (tickets::TopicData& topic : ticket.Topics) {
    for (db::FileStorage& file : topic.Files) {
      // The hash depends on the topic as well as the file name, so it is made inside the loop over
      // the topics. Deliver in files.cpp splits the finished key back into number and hash.
      file.Hash = sys::SetIDHash(static_cast<std::uint64_t>(file.ID),
                                 web::FileHash(w, topic.ID, file.Name));
    }
  }
}

}  // namespace velmora::form
