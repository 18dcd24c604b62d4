// The listeners: accepting connections, reading and writing HTTP/1.1, the worker pool, the stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/result.h"
#include "web/router.h"

namespace boost::asio::ssl {
class context;
}

namespace velmora::web {

//! What the server needs to run.
struct ServerOptions {
  std::int64_t Port = 0;
  //! Port of the HTTPS listener, which runs when TLS is set.
  std::int64_t HTTPSPort = 443;
  //! The server TLS context of the HTTPS listener (GetTLS().Context()); nullptr: plain HTTP only.
  boost::asio::ssl::context* TLS = nullptr;
  //! Threads doing socket work; 0 = the number of cores.
  unsigned IOThreads = 0;
  //! Threads running blocking handlers.
  unsigned Workers = 32;
  std::uint64_t MaxBody = 128ull << 20;
  std::size_t MaxHeader = 65536;
  //! The limit for a request's head (and for an idle connection), and the longest time a
  //! request body may go without a byte arriving.
  std::chrono::milliseconds ReadTimeout{5000};
  //! The longest time a reply may go without a byte leaving.
  std::chrono::milliseconds WriteTimeout{5000};
  //! The lowest average rate, in bytes a second, of a request body or a reply once it has run
  //! for RateGrace: a slow but steady client finishes, a trickle is cut.
  std::uint64_t MinRate = 4096;
  std::chrono::milliseconds RateGrace{10000};
  //! Where request bodies larger than SpoolAbove are written instead of memory; empty keeps
  //! every body in memory.
  std::filesystem::path SpoolDir;
  std::uint64_t SpoolAbove = 4 << 20;
  //! How long running requests may finish after a stop signal.
  std::chrono::milliseconds StopGrace{1000};
  //! Started this long after the listeners (the Telegram bots), on a thread of its own.
  std::chrono::milliseconds StartDelay{2000};
  std::function<void()> OnStarted;
  //! Called on a thread of its own when the stop begins; not awaited.
  std::function<void()> OnStop;
};

//! Serves the router on the port (and on the HTTPS port when a TLS context is given) until SIGINT
//! or SIGTERM, then stops in order ("start server", "shutdown server" on the console). Returns the
//! listener error, if any.
Status Run(const WebHandler& router, const ServerOptions& options);

}  // namespace velmora::web
