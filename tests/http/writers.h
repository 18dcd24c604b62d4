// Clients that keep submitting tickets with attachments to the real program, and the check that
// a working folder holds whole rows: every ticket's files read back through the program with
// the bytes that were sent, and each client's rows a prefix of what it sent.
#pragma once

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace velmora::testing {

//! A shell command's exit status and what it printed on both streams.
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return r;
}

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

//! The sizes of the files client k attaches to its n-th ticket: mostly small ones packed into
//! units, now and then two, and now and then one large enough to be kept by itself (at a
//! different turn for each client, so that the clients do not all send one at once).
inline std::vector<std::size_t> AttachmentSizes(int k, int n) {
  if ((n + 2 * k) % 8 == 3) return {6'300'000};
  if (n % 3 == 2) return {40, 90'000 + static_cast<std::size_t>(n) * 13};
  return {1000 + static_cast<std::size_t>(n * 7919) % 200'000};
}

//! The bytes of one attachment, different for every ticket and file.
inline std::string AttachmentBytes(const std::string& title, std::size_t file, std::size_t size) {
  std::uint32_t seed = 2166136261u;
  for (char c : title + "#" + std::to_string(file))
    seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 31 + seed + (i >> 9) * 7) & 0xff);
  return s;
}

inline std::string Title(const std::string& label, int client, int n) {
  return label + "w" + std::to_string(client) + "-" + std::to_string(n);
}

inline std::string ResponseBody(const std::string& res) {
  auto at = res.find("\r\n\r\n");
  return at == std::string::npos ? "" : res.substr(at + 4);
}

//! A public form submission with its attachments as one multipart request.
inline std::string TicketRequest(const std::string& title, int k, int n) {
  const std::string boundary = "----velmora-test-boundary-7f3a";
  nlohmann::json values = {
      {"values", {{"title", title}, {"text", "message of " + title}, {"username", "tester"}}}};
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
                     values.dump() + "\r\n";
  auto sizes = AttachmentSizes(k, n);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attach\"; filename=\"f" +
            std::to_string(i) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
            AttachmentBytes(title, i, sizes[i]) + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return "POST /tickets/post HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=" +
         boundary + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

//! Four clients, each submitting numbered tickets one after another until stopped, until a
//! submission fails (the program went away) or until the limit.
class Writers {
 public:
  static constexpr int kClients = 4;

  Writers(int port, std::string label, int limit = 400) : port_(port), label_(std::move(label)) {
    for (int k = 0; k < kClients; ++k)
      threads_.emplace_back([this, k, limit] {
        for (int n = 0; n < limit && !stop_; ++n) {
          attempted_[k] = n + 1;
          std::string res =
              Exchange(port_, TicketRequest(Title(label_, k, n), k, n), std::chrono::seconds(30));
          bool ok = StatusOf(res) == 200;
          if (ok) {
            try {
              ok = nlohmann::json::parse(ResponseBody(res)).contains("hash");
            } catch (const std::exception&) {
              ok = false;
            }
          }
          if (!ok) {
            failure_[k] = res.empty() ? "no answer" : res.substr(0, 300);
            return;
          }
          acked_[k] = n + 1;
        }
      });
  }
  ~Writers() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  //! Waits until the clients together have this many acknowledged tickets.
  bool WaitForAcked(int total, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int sum = 0;
      for (int k = 0; k < kClients; ++k) sum += acked_[k];
      if (sum >= total) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Acked(int k) const { return acked_[k]; }
  int Attempted(int k) const { return attempted_[k]; }
  //! The answer that ended a client, empty while none did.
  const std::string& Failure(int k) const { return failure_[k]; }
  const std::string& Label() const { return label_; }

 private:
  int port_;
  std::string label_;
  std::atomic<bool> stop_{false};
  std::array<std::atomic<int>, kClients> acked_{};
  std::array<std::atomic<int>, kClients> attempted_{};
  std::array<std::string, kClients> failure_;
  std::vector<std::thread> threads_;
};

inline std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

//! For every ticket of the workspace database, read through the program on the port: the
//! tickets whose files all came back with the bytes that were sent, by title. A ticket with a
//! missing, short or wrong file is a test failure.
inline std::map<std::string, bool> WholeTickets(int port, const std::filesystem::path& db) {
  std::map<std::string, bool> whole;
  CommandResult rows = RunCommand("sqlite3 -bail " + ShellQuote(db.string()) +
                                  " \"SELECT id || '|' || rand || '|' || title FROM tickets\"");
  EXPECT_EQ(rows.status, 0) << rows.output;
  std::size_t at = 0;
  while (at < rows.output.size()) {
    std::size_t end = rows.output.find('\n', at);
    std::string line = rows.output.substr(at, end - at);
    at = end == std::string::npos ? rows.output.size() : end + 1;
    auto bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) continue;
    std::string id = line.substr(0, bar1), rand = line.substr(bar1 + 1, bar2 - bar1 - 1);
    std::string title = line.substr(bar2 + 1);
    auto w = title.rfind('w'), dash = title.rfind('-');
    if (w == std::string::npos || dash == std::string::npos || dash < w) {
      ADD_FAILURE() << "a ticket no client wrote: " << title;
      continue;
    }
    int k = std::atoi(title.substr(w + 1, dash - w - 1).c_str());
    int n = std::atoi(title.substr(dash + 1).c_str());

    std::string text = nlohmann::json({{"id", id}, {"key", rand}}).dump();
    std::string res =
        Exchange(port, PostJSONRequest("/pub/ticket", text, ""), std::chrono::seconds(20));
    nlohmann::json ticket;
    try {
      ticket = nlohmann::json::parse(ResponseBody(res));
    } catch (const std::exception&) {
      ADD_FAILURE() << title << ": " << res.substr(0, 300);
      continue;
    }
    auto sizes = AttachmentSizes(k, n);
    const nlohmann::json files = ticket["topics"][0].value("files", nlohmann::json::array());
    bool ok = files.size() == sizes.size();
    EXPECT_TRUE(ok) << title << ": " << ticket.dump().substr(0, 500);
    for (std::size_t i = 0; ok && i < sizes.size(); ++i) {
      std::string get = "GET /pub/download/" + PercentEncode(files[i]["hash"].get<std::string>()) +
                        " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
      std::string reply = Exchange(port, get, std::chrono::seconds(20));
      ok = StatusOf(reply) == 200 && ResponseBody(reply) == AttachmentBytes(title, i, sizes[i]);
      EXPECT_TRUE(ok) << title << " file " << i << ": " << reply.substr(0, 300);
    }
    whole[title] = ok;
  }
  return whole;
}

//! Checks that client k's tickets in the set are exactly its first m, with lowest <= m <=
//! highest; gives m.
inline int PrefixOf(const std::map<std::string, bool>& tickets, const std::string& label, int k,
                    int lowest, int highest) {
  int m = 0;
  while (tickets.contains(Title(label, k, m))) ++m;
  int count = 0;
  const std::string prefix = label + "w" + std::to_string(k) + "-";
  for (const auto& [title, ok] : tickets)
    if (title.starts_with(prefix)) ++count;
  EXPECT_EQ(count, m) << "client " << label << k << ": its rows are not a prefix of what it sent";
  EXPECT_GE(m, lowest) << "client " << label << k << ": acknowledged rows are missing";
  EXPECT_LE(m, highest) << "client " << label << k << ": rows that were never sent";
  return m;
}

}  // namespace velmora::testing
