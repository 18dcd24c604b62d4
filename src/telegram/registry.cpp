// The bot registry: entries, notification links and the next number under one lock, the sealed
// file, and connecting and disconnecting bots.
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "crypto/crypto.h"
#include "crypto/security.h"
#include "sys/text.h"
#include "telegram/telegram.h"

namespace velmora::telegram {
namespace {

// Keeps the bots in memory by number, with one notification link per workspace, and mirrors the
// entries to a file. Init fills the registry from that file; AddBot and Delete change it under the
// lock, stop bots outside it, and then call Save. Lookups take the lock shared and hand out shared
// pointers, so an entry in use outlives its removal. Links are not written as such: Init rebuilds
// them from the notify flag. AddBot starts a bot on a detached thread, which WaitBackground waits
// for.
struct Registry {
  std::shared_mutex mu;  // guards the three below
  std::map<std::int32_t, TokenPtr> entries;
  std::map<std::int32_t, std::int32_t> links;  // workspace -> its notification bot's number
  std::int32_t next = 1;
};
Registry registry;

// Background starts of added bots, so that tests and the shutdown can wait for them.
std::mutex background_mu;
std::condition_variable background_done;
int background_running = 0;

std::filesystem::path FilePath() { return core::AppDir() / kRegistryFile; }

TokenPtr MakeEntry(std::int32_t id, std::int32_t ws, std::string name, std::string token,
                   bool notify) {
  auto e = std::make_shared<telegram::Token>();
  e->ID = id;
  e->WS = ws;
  e->Name = std::move(name);
  e->Token = std::move(token);
  e->Notify = notify;
  return e;
}

// Removes the links that point at the number, except the workspace's own when kept.
void Unlink(Registry& r, std::int32_t id, std::int32_t keep_ws) {
  for (auto it = r.links.begin(); it != r.links.end();) {
    if (it->second == id && it->first != keep_ws)
      it = r.links.erase(it);
    else
      ++it;
  }
}

void StartInBackground(TokenPtr entry) {
  {
    // Counted before the thread exists, so a WaitBackground that follows at once cannot see zero
    // and return early.
    std::lock_guard lock(background_mu);
    ++background_running;
  }
  std::thread([entry = std::move(entry)] {
    if (auto st = RunBot(entry, true); !st) core::ErrFunc("bot.Start", st.error().Message());
    std::lock_guard lock(background_mu);
    --background_running;
    background_done.notify_all();
  }).detach();
}

}  // namespace

std::string Token::Secret() const {
  // The version is read before the settings: if they change in between, the result is cached under
  // the old version and made again on the next call.
  const std::uint64_t config = core::ConfigVersion();
  if (auto cached = secret_.load(); cached && cached->config == config) return cached->secret;
  const core::Config& cfg = core::Cfg();
  std::string key = crypto::HMACSHA256(cfg.jwt, "telegram webhook\x1f" + cfg.salt);
  // The token is not part of the text, so a new token for the same workspace and bot name keeps
  // the secret. The separator tells 1 with "2x" from 12 with "x".
  std::string text = std::to_string(WS) + '\x1f' + Name;
  auto made = std::make_shared<const SecretCache>(
      SecretCache{config, crypto::HexEncode(crypto::HMACSHA256(key, text))});
  secret_.store(made);
  return made->secret;
}

// Entry 3 of workspace 12 with notify set becomes "3,12,n,", the name, a comma and the token;
// without notify the third field is empty.
std::string FormatRegistry(const std::vector<TokenPtr>& entries) {
  std::string out;
  for (const auto& e : entries)
    out += core::Sprintf("%d,%d,%s,%s,%s\n", e->ID, e->WS, e->Notify ? "n" : "", e->Name, e->Token);
  return out;
}

Status Init() {
  if (core::Cfg().salt.size() < kMinSalt)
    return Failf("tgbots: the salt setting must have at least %d characters", kMinSalt);
  std::map<std::int32_t, TokenPtr> entries;
  std::map<std::int32_t, std::int32_t> links;
  std::int32_t next = 1;
  std::error_code ec;
  if (std::filesystem::exists(FilePath(), ec)) {
    auto plain = crypto::security::ReadFile(FilePath());
    if (!plain) return std::unexpected(plain.error());
    Status parsed;
    core::ForEachLine(*plain, [&](std::string_view line) {
      std::vector<std::string_view> parts;
      // Cuts at the first four commas only, so the rest of the line, further commas included, is
      // the token. A line with fewer is skipped.
      while (parts.size() < 4) {
        auto comma = line.find(',');
        if (comma == std::string_view::npos) break;
        parts.push_back(line.substr(0, comma));
        line.remove_prefix(comma + 1);
      }
      if (parts.size() < 4) return true;
      parts.push_back(line);
      auto id = sys::ParseDecimal<std::int32_t>(parts[0]);
      auto ws = id ? sys::ParseDecimal<std::int32_t>(parts[1]) : Result<std::int32_t>(0);
      if (!id || !ws) {
        parsed = std::unexpected(!id ? id.error() : ws.error());
        return false;
      }
      bool notify = parts[2].find('n') != std::string_view::npos;
      entries[*id] = MakeEntry(*id, *ws, std::string(parts[3]), std::string(parts[4]), notify);
      if (notify) links[*ws] = *id;
      // The next number ends one above the highest, so 2 and 5 give 6; the largest possible number
      // is left out because adding 1 would overflow.
      if (*id != std::numeric_limits<std::int32_t>::max() && next < *id + 1) next = *id + 1;
      return true;
    });
    std::fill(plain->begin(), plain->end(), '\0');
    if (!parsed) return Wrap("tgbots", parsed.error());
  } else if (ec) {
    return Failf("tgbots: %s", ec.message());
  }
  // Swapped in only after the whole file has parsed, so an error leaves the registry as it was.
  std::unique_lock lock(registry.mu);
  registry.entries = std::move(entries);
  registry.links = std::move(links);
  registry.next = next;
  return {};
}

Status Save() {
  // Held through the write, so that two saves cannot overlap and leave the older list on disk.
  std::unique_lock lock(registry.mu);
  std::vector<TokenPtr> entries;
  for (const auto& [id, e] : registry.entries) entries.push_back(e);
  std::string plain = FormatRegistry(entries);
  auto st = crypto::security::WriteFile(FilePath(), plain);
  std::fill(plain.begin(), plain.end(), '\0');
  return st;
}

TokenPtr Get(std::int32_t id) {
  std::shared_lock lock(registry.mu);
  auto it = registry.entries.find(id);
  return it == registry.entries.end() ? nullptr : it->second;
}

TokenPtr WSNotify(std::int32_t ws) {
  std::shared_lock lock(registry.mu);
  auto link = registry.links.find(ws);
  if (link == registry.links.end() || link->second < 1) return nullptr;
  auto it = registry.entries.find(link->second);
  return it == registry.entries.end() ? nullptr : it->second;
}

std::vector<TokenPtr> WSBots(std::int32_t ws) {
  std::vector<TokenPtr> out;
  {
    std::shared_lock lock(registry.mu);
    for (const auto& [id, e] : registry.entries)
      if (e->WS == ws && !e->Notify) out.push_back(e);
  }
  // Entries arrive in number order and the sort is stable, so equal names stay in that order.
  std::stable_sort(out.begin(), out.end(),
                   [](const TokenPtr& a, const TokenPtr& b) { return a->Name < b->Name; });
  return out;
}

std::vector<TokenPtr> Entries() {
  std::shared_lock lock(registry.mu);
  std::vector<TokenPtr> out;
  for (const auto& [id, e] : registry.entries) out.push_back(e);
  return out;
}

Result<std::int32_t> AddBot(std::int32_t ws, std::string_view token, bool notify) {
  // The token is checked before the lock is taken, since that waits for the network; a rejected
  // one changes nothing.
  auto client = Bot::New(token);
  if (!client) return std::unexpected(client.error());

  TokenPtr entry;
  TokenPtr replaced;
  {
    std::unique_lock lock(registry.mu);
    if (registry.next == std::numeric_limits<std::int32_t>::max())
      return Fail("tgbots: no registry number is left");
    std::int32_t id = registry.next++;
    for (const auto& [old_id, e] : registry.entries) {
      // The same name or token means the bot is already known, and the new entry takes over its
      // number. With next at 7 and a match on 3, the entry gets 3 and 7 is skipped.
      if (e->Name == (*client)->Me().Name || e->Token == token) {
        replaced = e;
        id = old_id;
        break;
      }
    }
    entry = MakeEntry(id, ws, (*client)->Me().Name, std::string(token), notify);
    registry.entries[id] = entry;
    // A link that no longer fits the entry's workspace or kind goes.
    Unlink(registry, id, notify ? ws : 0);
    if (notify) registry.links[ws] = id;
  }
  // The replaced bot is stopped outside the lock: that talks to the Bot API.
  if (replaced) (void)RunBot(replaced, false);
  // Comes after the stop of the replaced entry, which removes the webhook; in the other order the
  // stop could remove the one just set.
  StartInBackground(entry);
  if (auto st = Save(); !st) return std::unexpected(st.error());
  return entry->ID;
}

Status Delete(std::int32_t id) {
  TokenPtr entry = Get(id);
  if (!entry) return {};
  (void)RunBot(entry, false);
  {
    std::unique_lock lock(registry.mu);
    auto it = registry.entries.find(id);
    // The lock was free while the bot was being stopped, so AddBot may have put another entry
    // under this number; that one stays.
    if (it != registry.entries.end() && it->second == entry) {
      Unlink(registry, id, 0);
      registry.entries.erase(it);
    }
  }
  return Save();
}

void WaitBackground() {
  std::unique_lock lock(background_mu);
  background_done.wait(lock, [] { return background_running == 0; });
}

void ResetForTests() {
  WaitBackground();
  std::unique_lock lock(registry.mu);
  registry.entries.clear();
  registry.links.clear();
  registry.next = 1;
}

}  // namespace velmora::telegram
