// The HTTP/1.1 listeners on Boost.Beast, plain and TLS: a few io_contexts on their own threads do
// all socket and TLS work; routes that may block run on the worker pool and hand their reply back
// to the connection.
#include "web/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/spin.h"
#include "web/beast.h"
#include "web/bodies.h"
#include "web/head.h"
#include "web/workers.h"

namespace velmora::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Each I/O thread runs an io_context of its own and every connection stays on one of them, so a
// connection's handlers never run concurrently without a strand, and the executor type is
// concrete rather than type-erased.
using Executor = asio::io_context::executor_type;
using Socket = tcp::socket::rebind_executor<Executor>::other;
using TLSStream = beast::ssl_stream<Socket>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;
using Clock = std::chrono::steady_clock;

// A file delivered as a reply is read in chunks of this size as the socket takes them.
constexpr std::size_t kReplyChunk = 256 << 10;
// How long a worker that has finished its request watches for the next before it sleeps: about
// the gap between requests at a few thousand a second.
constexpr std::chrono::microseconds kWorkerWatch{100};
// The most a connection reads at once.
constexpr std::size_t kBodyRead = 64 << 10;

class Server;
class SessionBase;

// The open connections. Shared with every session so that a session destroyed late, when the
// io_context is torn down, still finds it.
struct Registry {
  std::mutex mutex;  // guards sessions
  std::unordered_set<SessionBase*> sessions;
};

// Bytes moved by one request body or one reply since it began, against the lowest rate.
class Progress {
 public:
  void Start() {
    start_ = Clock::now();
    bytes_ = 0;
  }
  //! Counts the bytes; false when, past the grace period, the average is below the rate.
  bool Moved(std::size_t n, const ServerOptions& o) {
    bytes_ += n;
    auto elapsed = Clock::now() - start_;
    if (elapsed < o.RateGrace) return true;
    double seconds = std::chrono::duration<double>(elapsed).count();
    return static_cast<double>(bytes_) >= seconds * static_cast<double>(o.MinRate);
  }

 private:
  Clock::time_point start_{};
  std::uint64_t bytes_ = 0;
};

std::vector<std::unique_ptr<asio::io_context>> MakeContexts(unsigned n) {
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  std::vector<std::unique_ptr<asio::io_context>> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>(1));
  return v;
}

// What the stop needs of a connection, whatever its stream.
class SessionBase : public std::enable_shared_from_this<SessionBase> {
 public:
  explicit SessionBase(Server& server);
  virtual ~SessionBase();
  SessionBase(const SessionBase&) = delete;
  SessionBase& operator=(const SessionBase&) = delete;
  virtual void Start() = 0;
  //! Closes the connection if it is waiting for a request (the stop).
  virtual void CloseIfIdle() = 0;
  //! The session, or nullptr when it is being destroyed right now.
  std::shared_ptr<SessionBase> Lock() { return weak_from_this().lock(); }

 protected:
  Server& server_;
  std::shared_ptr<Registry> registry_;
};

// One connection over a plain (Socket) or a TLS (TLSStream) stream. It keeps one request and one
// response for all the requests it carries, and one timer for all its deadlines.
template <class S>
class Session : public SessionBase {
 public:
  static constexpr bool kTLS = std::is_same_v<S, TLSStream>;

  Session(Socket socket, Server& server) requires(!kTLS);
  Session(Socket socket, Server& server, asio::ssl::context& context) requires(kTLS);
  void Start() override;
  void CloseIfIdle() override;

 private:
  std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }
  Socket& Transport() { return beast::get_lowest_layer(stream_); }
  void SetRemote();
  void Handshake();
  //! Ends the connection when the time passes without the deadline being moved or cleared.
  void Deadline(std::chrono::milliseconds within);
  void NoDeadline() { deadline_ = Clock::time_point::max(); }
  void ArmTimer();
  void OnTimer(beast::error_code ec);
  //! Reads the next request; arm starts the read deadline (the first request over TLS keeps the
  //! one started before the handshake).
  void DoRead(bool arm);
  void ReadSome(void (Session::*next)(std::size_t));
  void ParseHead(std::size_t);
  void OnHeader();
  void ReadBody();
  void ParseBody();
  void BodyArrived(std::size_t n);
  void OnRead(beast::error_code ec);
  void Serve();
  void Write();
  void WriteMore();
  void Written(beast::error_code ec);
  void WriteError(int status, std::string_view text);
  void Recycle();
  void Close();
  void CloseTransport();

  S stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  bool in_body_ = false;  // the head of the request is read, its body is being read
  // The request being answered and its reply, kept from one request to the next.
  Request req_;
  Response res_;
  Match match_;
  bool keep_alive_ = false;
  // The reply on the wire: the head written here, then the body (from memory, or from a file in
  // chunks as the socket takes them).
  std::string head_;
  std::array<asio::const_buffer, 2> out_;
  std::int64_t file_pos_ = 0;
  std::unique_ptr<char[]> chunk_;
  // The one deadline of the connection. The timer fires at or before it; moving the deadline
  // later costs no timer operation.
  Timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_waiting_ = false;
  Progress progress_;  // of the body being read or the reply being written
  std::string remote_;
  bool busy_ = false;     // a request is being answered (touched on the connection's thread only)
  bool secured_ = false;  // the TLS handshake has finished
  bool closing_ = false;  // the TLS close has begun
  bool closed_ = false;   // the socket is closed
};

class Server {
 public:
  Server(const WebHandler& router, const ServerOptions& options)
      : router_(router),
        options_(options),
        contexts_(MakeContexts(options.IOThreads)),
        ioc_(*contexts_.front()),
        pool_(options.Workers ? options.Workers : 1, core::SpareWatchers(), kWorkerWatch) {}

  Status Run();

  const WebHandler& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  WorkerPool& pool() { return pool_; }
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

  const std::shared_ptr<Registry>& registry() const { return registry_; }
  std::atomic<int> busy{0};

 private:
  struct Listener {
    tcp::acceptor acceptor;
    bool tls;
  };

  Result<tcp::acceptor> Listen(std::int64_t number);
  void Accept(Listener& listener);
  // Writes a console line about failing accepts at most once a second, with their count.
  void ReportAcceptFailure(const beast::error_code& ec);
  void Stop();
  void WaitForRequests(std::chrono::steady_clock::time_point deadline);

  const WebHandler& router_;
  ServerOptions options_;
  // The I/O threads' contexts; the first also runs the acceptor, the signals and the timers.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::size_t next_context_ = 0;
  asio::io_context& ioc_;
  WorkerPool pool_;
  // The plain listener, then the HTTPS one; filled before the first accept and never resized.
  std::vector<Listener> listeners_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  std::optional<asio::steady_timer> stop_timer_;
  std::optional<asio::steady_timer> start_timer_;
  // Accept failures since the last report, and its time (touched on the acceptor's thread only).
  int accept_failures_ = 0;
  std::chrono::steady_clock::time_point accept_reported_{};
};

SessionBase::SessionBase(Server& server) : server_(server), registry_(server.registry()) {
  std::lock_guard lock(registry_->mutex);
  registry_->sessions.insert(this);
}

SessionBase::~SessionBase() {
  std::lock_guard lock(registry_->mutex);
  registry_->sessions.erase(this);
}

template <class S>
Session<S>::Session(Socket socket, Server& server) requires(!kTLS)
    : SessionBase(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {
  SetRemote();
}

template <class S>
Session<S>::Session(Socket socket, Server& server, asio::ssl::context& context) requires(kTLS)
    : SessionBase(server), stream_(std::move(socket), context), timer_(stream_.get_executor()) {
  SetRemote();
}

template <class S>
void Session<S>::SetRemote() {
  beast::error_code ec;
  auto ep = Transport().remote_endpoint(ec);
  if (!ec) {
    auto addr = ep.address();
    remote_ = (addr.is_v6() && !addr.to_v6().is_v4_mapped())
                  ? "[" + addr.to_string() + "]:" + std::to_string(ep.port())
                  : (addr.is_v6() ? addr.to_v6().to_v4().to_string() : addr.to_string()) + ":" +
                        std::to_string(ep.port());
  }
}

template <class S>
void Session<S>::Start() {
  asio::dispatch(stream_.get_executor(), [self = Self()] {
    if constexpr (kTLS)
      self->Handshake();
    else
      self->DoRead(true);
  });
}

template <class S>
void Session<S>::Deadline(std::chrono::milliseconds within) {
  if (closed_) return;
  deadline_ = Clock::now() + within;
  // A wait already under way for an earlier time finds the later deadline and waits again.
  if (!timer_waiting_ || deadline_ < timer_.expiry()) ArmTimer();
}

template <class S>
void Session<S>::ArmTimer() {
  timer_.expires_at(deadline_);  // a wait under way ends with operation_aborted
  timer_waiting_ = true;
  timer_.async_wait([self = Self()](beast::error_code ec) { self->OnTimer(ec); });
}

template <class S>
void Session<S>::OnTimer(beast::error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // replaced by a newer wait, or closed
  timer_waiting_ = false;
  if (closed_ || deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) return ArmTimer();
  // Time is up: the operation under way ends with an error and the connection closes.
  beast::error_code ignore;
  Transport().shutdown(tcp::socket::shutdown_both, ignore);
  Transport().cancel(ignore);
}

template <class S>
void Session<S>::Handshake() {
  if (server_.stopping()) return Close();
  // The read deadline starts here and covers the handshake and the whole first request.
  Deadline(server_.options().ReadTimeout);
  stream_.async_handshake(asio::ssl::stream_base::server, [self = Self()](beast::error_code ec) {
    // Not a TLS client (plain HTTP on this port), no common protocol, a time-out: the
    // connection just ends.
    if (ec) return self->Close();
    self->secured_ = true;
    self->DoRead(false);
  });
}

template <class S>
void Session<S>::CloseIfIdle() {
  asio::post(stream_.get_executor(), [self = Self()] {
    if (!self->busy_) self->Close();
  });
}

template <class S>
void Session<S>::Close() {
  if constexpr (kTLS) {
    if (secured_ && !closing_ && !closed_) {
      closing_ = true;
      // Send our close_notify and end without waiting for the peer's: HTTP needs nothing more
      // from it. Marking the peer's as received makes the shutdown finish once ours is written.
      SSL_set_shutdown(stream_.native_handle(), SSL_RECEIVED_SHUTDOWN);
      Deadline(server_.options().WriteTimeout);
      stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseTransport(); });
      return;
    }
  }
  CloseTransport();
}

template <class S>
void Session<S>::CloseTransport() {
  if (closed_) return;
  closed_ = true;
  timer_waiting_ = false;
  timer_.cancel();
  beast::error_code ec;
  Transport().shutdown(tcp::socket::shutdown_both, ec);
  Transport().close(ec);
}

template <class S>
void Session<S>::DoRead(bool arm) {
  if (server_.stopping()) return Close();
  const ServerOptions& o = server_.options();
  parser_.emplace(req_, o.SpoolDir.empty() ? nullptr : &o.SpoolDir, o.SpoolAbove);
  parser_->header_limit(static_cast<std::uint32_t>(o.MaxHeader));
  parser_->body_limit(o.MaxBody);
  in_body_ = false;
  // One deadline covers the wait for a request and its whole head; the body has its own.
  if (arm) Deadline(o.ReadTimeout);
  ParseHead(0);
}

// Reads more bytes into the buffer, then calls next with their count.
template <class S>
void Session<S>::ReadSome(void (Session::*next)(std::size_t)) {
  std::size_t room = buffer_.capacity() - buffer_.size();
  std::size_t want = in_body_ ? kBodyRead : std::clamp<std::size_t>(room, 512, kBodyRead);
  // Asio tries the read at once only when the last one may have left bytes behind; after a
  // read that emptied the socket it waits for readiness without a system call of its own.
  stream_.async_read_some(buffer_.prepare(want),
                          [self = Self(), next](beast::error_code ec, std::size_t n) {
                            if (ec) return self->OnRead(ec);
                            self->buffer_.commit(n);
                            (self.get()->*next)(n);
                          });
}

// Parses the head from what has arrived (a request sent right behind the previous one is
// already in the buffer) and reads more while it is incomplete.
template <class S>
void Session<S>::ParseHead(std::size_t) {
  if (buffer_.size() > 0) {
    beast::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec && ec != http::error::need_more) return OnRead(ec);
    if (!ec && parser_->is_header_done()) return OnHeader();
  }
  ReadSome(&Session::ParseHead);
}

template <class S>
void Session<S>::OnHeader() {
  if (!parser_->is_done() && EqualFold(req_.Header("Expect"), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = Self()](beast::error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

template <class S>
void Session<S>::ReadBody() {
  // A request without a body (a GET) is complete with its head: no further read.
  if (parser_->is_done()) return OnRead({});
  in_body_ = true;
  parser_->eager(true);
  progress_.Start();
  ParseBody();
}

// The body is read piece by piece: the deadline starts again with each piece, so only a body
// that stops moving, or moves slower than the lowest rate, is cut.
template <class S>
void Session<S>::ParseBody() {
  while (buffer_.size() > 0 && !parser_->is_done()) {
    beast::error_code ec;
    std::size_t n = parser_->put(buffer_.data(), ec);
    buffer_.consume(n);
    if (ec == http::error::need_more) break;
    if (ec) return OnRead(ec);
    if (n == 0) break;
  }
  if (parser_->is_done()) return OnRead({});
  Deadline(server_.options().ReadTimeout);
  ReadSome(&Session::BodyArrived);
}

template <class S>
void Session<S>::BodyArrived(std::size_t n) {
  if (!progress_.Moved(n, server_.options())) return Close();
  ParseBody();
}

template <class S>
void Session<S>::WriteError(int status, std::string_view text) {
  static const HeaderList kHeaders = {{"Content-Type", "text/plain; charset=utf-8"}};
  WriteHead(head_, status, 11, kHeaders, text.size(), false);
  head_.append(text);
  Deadline(server_.options().WriteTimeout);
  asio::async_write(stream_, asio::buffer(head_),
                    [self = Self()](beast::error_code, std::size_t) { self->Close(); });
}

template <class S>
void Session<S>::OnRead(beast::error_code ec) {
  if (ec == http::error::header_limit)
    return WriteError(431, "431 Request Header Fields Too Large");
  if (ec == http::error::body_limit) return WriteError(413, "413 Request Entity Too Large");
  if (ec == http::error::bad_method || ec == http::error::bad_target ||
      ec == http::error::bad_version || ec == http::error::bad_field ||
      ec == http::error::bad_value || ec == http::error::bad_line_ending ||
      ec == http::error::bad_content_length || ec == http::error::bad_chunk ||
      ec == http::error::bad_transfer_encoding)
    return WriteError(400, "400 Bad Request");
  if (ec && parser_ && !parser_->BodyError().empty()) {
    core::Println("request body:", parser_->BodyError());
    return WriteError(500, "500 Internal Server Error");
  }
  if (ec) return Close();  // end of stream, timeout, reset: nothing to answer

  keep_alive_ = parser_->keep_alive();
  parser_.reset();
  req_.RemoteAddr.assign(remote_);
  req_.TLS = kTLS;
  NoDeadline();
  busy_ = true;
  server_.busy.fetch_add(1);
  match_ = server_.router().Find(req_);
  if (server_.router().Immediate(match_)) return Serve();
  server_.pool().Post([self = Self()]() mutable {
    self->server_.router().Serve(self->req_, self->res_, self->match_);
    auto* session = self.get();
    asio::post(session->stream_.get_executor(), [self = std::move(self)] { self->Write(); });
  });
}

template <class S>
void Session<S>::Serve() {
  server_.router().Serve(req_, res_, match_);
  Write();
}

template <class S>
void Session<S>::Write() {
  // A reply held back (the failed sign-in pause) waits on a timer of the connection.
  if (auto when = res_.NotBefore(); when && *when > Clock::now()) {
    auto timer = std::make_shared<Timer>(stream_.get_executor(), *when);
    timer->async_wait([self = Self(), timer](beast::error_code ec) {
      if (ec) return self->Close();
      self->Write();
    });
    return;
  }
  int status = res_.status ? res_.status : 200;
  keep_alive_ = keep_alive_ && !server_.stopping();
  std::string_view body = res_.Body();
  const core::FileSlice& file = res_.File();
  bool no_body = StatusWithoutBody(status);
  std::optional<std::uint64_t> length;
  if (!no_body) length = file ? static_cast<std::uint64_t>(file.length) : body.size();
  WriteHead(head_, status, req_.Version == 10 ? 10 : 11, res_.AllHeaders(), length, keep_alive_);
  out_[0] = asio::buffer(head_);
  out_[1] = asio::const_buffer();
  file_pos_ = 0;
  if (no_body || req_.Method == "HEAD") {
    file_pos_ = file ? file.length : 0;
  } else if (!file) {
    out_[1] = asio::buffer(body.data(), body.size());
  }
  progress_.Start();
  WriteMore();
}

// Like the body of a request, a reply is cut only when it stops moving or is too slow.
template <class S>
void Session<S>::WriteMore() {
  if (out_[0].size() == 0 && out_[1].size() == 0) {
    const core::FileSlice& file = res_.File();
    if (!file || file_pos_ >= file.length) return Written({});
    if (!chunk_) chunk_ = std::make_unique<char[]>(kReplyChunk);
    auto n = file.ReadAt(file_pos_, chunk_.get(), kReplyChunk);
    if (!n || *n == 0)
      return Written(boost::system::errc::make_error_code(boost::system::errc::io_error));
    file_pos_ += static_cast<std::int64_t>(*n);
    out_[1] = asio::buffer(chunk_.get(), *n);
  }
  Deadline(server_.options().WriteTimeout);
  stream_.async_write_some(out_, [self = Self()](beast::error_code ec, std::size_t n) {
    if (ec) return self->Written(ec);
    std::size_t left = n;
    for (auto& b : self->out_) {
      std::size_t used = std::min(left, b.size());
      b += used;
      left -= used;
    }
    if (!self->progress_.Moved(n, self->server_.options()))
      return self->Written(beast::error::timeout);
    self->WriteMore();
  });
}

template <class S>
void Session<S>::Written(beast::error_code ec) {
  busy_ = false;
  server_.busy.fetch_sub(1);
  Recycle();
  if (ec || !keep_alive_) return Close();
  DoRead(true);
}

// Gives back what one request may have made large, so that an idle connection holds little:
// a big body's memory or its spooled file, the reply's file, the chunk buffer.
template <class S>
void Session<S>::Recycle() {
  constexpr std::size_t kKeep = 64 << 10;
  res_ = Response();
  chunk_.reset();
  req_.BodyFile.reset();
  if (req_.Body.capacity() > kKeep) std::string().swap(req_.Body);
  if (req_.Target.capacity() > kKeep) std::string().swap(req_.Target);
  if (req_.Headers.size() > 64) HeaderList().swap(req_.Headers);
  if (head_.capacity() > kKeep) std::string().swap(head_);
  if (buffer_.capacity() > kKeep / 4 && buffer_.size() == 0) buffer_.shrink_to_fit();
}

Result<tcp::acceptor> Server::Listen(std::int64_t number) {
  if (number < 0 || number > 65535) return Failf("listen tcp: address %d: invalid port", number);
  auto port = static_cast<std::uint16_t>(number);
  beast::error_code ec;
  tcp::acceptor acceptor(ioc_);
  tcp::endpoint ep(asio::ip::address_v6::any(), port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {  // no IPv6 on this machine: all IPv4 interfaces
    ep = tcp::endpoint(asio::ip::address_v4::any(), port);
    ec.clear();
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(ep.protocol(), ec);
  }
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Failf("listen tcp :%d: %s", number, ec.message());
  return acceptor;
}

void Server::Accept(Listener& listener) {
  auto& target = *contexts_[next_context_++ % contexts_.size()];
  listener.acceptor.async_accept(
      target.get_executor(), [this, &listener](beast::error_code ec, Socket s) {
        if (stopping()) return;
        if (!ec) {
          beast::error_code ignore;
          s.set_option(tcp::no_delay(true), ignore);
          if (listener.tls)
            std::make_shared<Session<TLSStream>>(std::move(s), *this, *options_.TLS)->Start();
          else
            std::make_shared<Session<Socket>>(std::move(s), *this)->Start();
          return Accept(listener);
        }
        if (ec == asio::error::operation_aborted) return;
        ReportAcceptFailure(ec);
        // Out of descriptors and the like: try again shortly, as a busy server should.
        auto retry = std::make_shared<asio::steady_timer>(ioc_, std::chrono::milliseconds(10));
        retry->async_wait([this, &listener, retry](beast::error_code) { Accept(listener); });
      });
}

void Server::ReportAcceptFailure(const beast::error_code& ec) {
  ++accept_failures_;
  auto now = std::chrono::steady_clock::now();
  if (now - accept_reported_ < std::chrono::seconds(1)) return;
  core::Println(core::Sprintf(
      "accept: %s (%d times since the last report); the open connections are still served",
      ec.message(), accept_failures_));
  accept_failures_ = 0;
  accept_reported_ = now;
}

void Server::WaitForRequests(std::chrono::steady_clock::time_point deadline) {
  if (busy.load() == 0 || std::chrono::steady_clock::now() >= deadline) {
    for (auto& c : contexts_) c->stop();
    return;
  }
  stop_timer_->expires_after(std::chrono::milliseconds(10));
  stop_timer_->async_wait([this, deadline](beast::error_code) { WaitForRequests(deadline); });
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  if (options_.OnStop) std::thread(options_.OnStop).detach();
  beast::error_code ec;
  for (auto& l : listeners_) l.acceptor.close(ec);
  if (start_timer_) start_timer_->cancel();
  // Take the sessions out under the lock but close them after it: the last reference to a
  // session may be dropped here, and its destructor takes the same lock.
  std::vector<std::shared_ptr<SessionBase>> open;
  {
    std::lock_guard lock(registry_->mutex);
    for (SessionBase* s : registry_->sessions)
      if (auto held = s->Lock()) open.push_back(std::move(held));
  }
  for (auto& s : open) s->CloseIfIdle();
  open.clear();
  stop_timer_.emplace(ioc_);
  WaitForRequests(std::chrono::steady_clock::now() + options_.StopGrace);
}

Status Server::Run() {
  core::Println("start server");
  if (auto limits = core::platform::RaiseOpenFileLimit(); !limits) {
    core::Println("open files:", limits.error().Message());
  } else if (limits->Before == limits->Soft) {
    core::Println(
        core::Sprintf("open files: soft limit %d, which is the hard limit", limits->Soft));
  } else {
    core::Println(core::Sprintf("open files: soft limit %d raised to %d, hard limit %d",
                                limits->Before, limits->Soft, limits->Hard));
  }
  asio::signal_set signals(ioc_, SIGINT, SIGTERM);
  listeners_.reserve(2);
  auto plain = Listen(options_.Port);
  if (!plain) return std::unexpected(plain.error());
  listeners_.push_back({std::move(*plain), false});
  if (options_.TLS) {
    auto secure = Listen(options_.HTTPSPort);
    if (!secure) return std::unexpected(secure.error());
    listeners_.push_back({std::move(*secure), true});
  }
  signals.async_wait([this](beast::error_code ec, int) {
    if (!ec) Stop();
  });
  for (auto& l : listeners_) Accept(l);
  if (options_.OnStarted) {
    start_timer_.emplace(ioc_, options_.StartDelay);
    start_timer_->async_wait([this](beast::error_code ec) {
      if (!ec && !stopping()) std::thread(options_.OnStarted).detach();
    });
  }
  std::vector<asio::executor_work_guard<Executor>> keep;
  for (auto& c : contexts_) keep.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i)
    threads.emplace_back([c = contexts_[i].get()] { c->run(); });
  ioc_.run();
  for (auto& t : threads) t.join();
  pool_.Stop();
  core::Println("shutdown server");
  return {};
}

}  // namespace

Status Run(const WebHandler& router, const ServerOptions& options) {
  // Handlers still running after the grace period must not hold up the exit, so the server
  // (and with it the worker pool, whose destructor would wait for them) is not destroyed.
  auto* server = new Server(router, options);
  auto st = server->Run();
  if (server->busy.load() == 0) delete server;
  return st;
}

}  // namespace velmora::web
