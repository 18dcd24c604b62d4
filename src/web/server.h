// The listeners: accepting connections, reading and writing HTTP/1.1, the worker pool, the stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/result.h"
#include "web/router.h"

namespace boost::asio::ssl {
class context;
}

namespace velmora::web {

//! What the server needs to run.
struct ServerOptions {
  std::int64_t port = 0;
  //! Port of the HTTPS listener, which runs when tls is set.
  std::int64_t https_port = 443;
  //! The server TLS context of the HTTPS listener (GetTLS().Context()); nullptr: plain HTTP only.
  boost::asio::ssl::context* tls = nullptr;
  //! Threads doing socket work; 0 = the number of cores.
  unsigned io_threads = 0;
  //! Threads running blocking handlers.
  unsigned workers = 32;
  std::uint64_t max_body = 128ull << 20;
  std::size_t max_header = 65536;
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  //! How long running requests may finish after a stop signal.
  std::chrono::milliseconds stop_grace{1000};
  //! Started this long after the listeners (the Telegram bots), on a thread of its own.
  std::chrono::milliseconds start_delay{2000};
  std::function<void()> on_started;
  //! Called on a thread of its own when the stop begins; not awaited.
  std::function<void()> on_stop;
};

//! Serves the router on the port (and on the HTTPS port when a TLS context is given) until SIGINT
//! or SIGTERM, then stops in order ("start server", "shutdown server" on the console). Returns the
//! listener error, if any.
Status Run(const WebHandler& router, const ServerOptions& options);

}  // namespace velmora::web
