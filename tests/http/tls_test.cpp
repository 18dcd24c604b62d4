// The real program with certificates: HTTPS beside plain HTTP, the certificate chosen by server
// name, the redirect of plain requests, clients that do not speak TLS, the stop, and start-up
// refusals.
#include <curl/curl.h>
#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/certs.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string subject;  // of the certificate the server presented
  long new_connections = 0;
};

std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// An HTTPS client for one host name on loopback that trusts the test authority only; it keeps its
// connection open between requests until destroyed.
class Client {
 public:
  Client(const std::string& host, int port, const std::filesystem::path& ca, bool verify = true)
      : host_(host), port_(port), curl_(curl_easy_init()) {
    resolve_ =
        curl_slist_append(nullptr, (host + ":" + std::to_string(port) + ":127.0.0.1").c_str());
    curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
    curl_easy_setopt(curl_, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    curl_easy_setopt(curl_, CURLOPT_CERTINFO, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Append);
  }
  ~Client() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(resolve_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  //! Offers only the TLS 1.2 suites of the list (OpenSSL names) and no later version.
  void OnlyTLS12(const std::string& ciphers) {
    curl_easy_setopt(curl_, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(curl_, CURLOPT_SSL_CIPHER_LIST, ciphers.c_str());
  }

  Reply Get(const std::string& path) {
    Reply r;
    std::string url = "https://" + host_ + ":" + std::to_string(port_) + path;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r.body);
    r.code = curl_easy_perform(curl_);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &r.new_connections);
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
        info->num_of_certs > 0)
      for (curl_slist* s = info->certinfo[0]; s; s = s->next)
        if (std::string_view(s->data).starts_with("Subject:")) r.subject = s->data + 8;
    return r;
  }

 private:
  std::string host_;
  int port_;
  CURL* curl_;
  curl_slist* resolve_ = nullptr;
};

std::string Header(const std::string& res, const std::string& name) {
  auto at = res.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  at += name.size() + 4;
  return res.substr(at, res.find("\r\n", at) - at);
}

// An installed folder whose configuration names the HTTPS port.
void WriteFolder(const TempDir& dir, int port, int https_port, const std::string& tls) {
  WriteInstalledFolder(dir.Path(), port);
  WriteText(dir / "config.yaml",
            ReadText(dir / "config.yaml") + "httpsport: " + std::to_string(https_port) + "\n");
  WriteText(dir / "tls.txt", tls);
}

class HTTPS : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    https_port_ = FreePort();
    ASSERT_NE(port_, https_port_);
    WriteKeyPair(dir_ / "certs/a", ca_.Issue({"a.test"}));
    WriteKeyPair(dir_ / "certs/b", ca_.Issue({"b.test"}));
    WriteText(dir_ / "ca.pem", ca_.CertPEM());
    WriteFolder(dir_, port_, https_port_, "a.test 1 certs/a\nb.test 1 certs/b\nc.test 1\n");
    program_ = std::make_unique<Program>(VELMORA_PROGRAM, dir_.Path());
    ASSERT_TRUE(WaitForPort(port_, 10s)) << program_->Output();
    ASSERT_TRUE(WaitForPort(https_port_, 10s)) << ReadText(dir_ / "log/console.log");
  }
  void TearDown() override {
    if (program_) {
      program_->Signal(SIGTERM);
      program_->Wait(10s);
    }
  }

  TestCA ca_;
  TempDir dir_;
  int port_ = 0;
  int https_port_ = 0;
  std::unique_ptr<Program> program_;
};

TEST_F(HTTPS, EachNameGetsItsCertificateAndPagesAreServed) {
  for (std::string name : {"a.test", "b.test"}) {
    SCOPED_TRACE(name);
    Client client(name, https_port_, dir_ / "ca.pem");
    Reply r = client.Get("/signin");
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);  // not redirected: the request is known to have come over TLS
    EXPECT_NE(r.subject.find(name), std::string::npos) << r.subject;
    EXPECT_NE(r.body.find("<html"), std::string::npos);
    // The connection is kept for the next request.
    r = client.Get("/nothing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.new_connections, 0);
  }
  // A name without a certificate of its own gets the first one.
  Client other("c.test", https_port_, dir_ / "ca.pem", false);
  Reply r = other.Get("/signin");
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_NE(r.subject.find("a.test"), std::string::npos) << r.subject;
  // A client that checks the name refuses it.
  Client strict("c.test", https_port_, dir_ / "ca.pem");
  EXPECT_EQ(strict.Get("/signin").code, CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(HTTPS, OnlyAuthenticatedEncryptionWithForwardSecrecyIsAccepted) {
  // The test certificates carry P-256 keys, so the ECDSA suites are the ones that can be agreed.
  struct Case {
    std::string cipher;
    bool accepted;
  };
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA", false},
      {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
      {"AES128-GCM-SHA256", false},
      {"AES256-SHA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cipher);
    Client client("a.test", https_port_, dir_ / "ca.pem");
    client.OnlyTLS12(c.cipher);
    Reply r = client.Get("/signin");
    if (c.accepted) {
      EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
      EXPECT_EQ(r.status, 200);
    } else {
      EXPECT_EQ(r.code, CURLE_SSL_CONNECT_ERROR) << curl_easy_strerror(r.code);
    }
  }
  // TLS 1.3 with the client's defaults still works.
  Client modern("a.test", https_port_, dir_ / "ca.pem");
  EXPECT_EQ(modern.Get("/signin").code, CURLE_OK);
}

TEST_F(HTTPS, PlainRequestsAreRedirectedWithTheirHost) {
  std::string res =
      Exchange(port_, "GET /x?a=1 HTTP/1.1\r\nHost: example.com:8080\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(res), 301) << res;
  EXPECT_EQ(Header(res, "Location"), "https://example.com:8080/x?a=1");
}

TEST_F(HTTPS, ClientsThatDoNotSpeakTLSAreDroppedAndOthersServed) {
  auto start = Clock::now();
  Connection silent(https_port_);  // connects and says nothing

  Connection plain(https_port_);
  ASSERT_TRUE(plain.Send("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n"));
  EXPECT_TRUE(plain.ClosedWithin(2s));
  Connection garbage(https_port_);
  ASSERT_TRUE(garbage.Send(std::string("\x16\x03\x01\x00\x05hello", 10)));
  EXPECT_TRUE(garbage.ClosedWithin(2s));

  Client client("a.test", https_port_, dir_ / "ca.pem");
  Reply r = client.Get("/signin");
  EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 200);

  // The read deadline also covers the handshake.
  EXPECT_TRUE(silent.ClosedWithin(8s));
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 4500ms);
  EXPECT_LT(elapsed, 7s);
  EXPECT_EQ(StatusOf(Exchange(port_, "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
            301);
}

TEST_F(HTTPS, StopsInOrderWithIdleTLSConnections) {
  Client client("a.test", https_port_, dir_ / "ca.pem");
  ASSERT_EQ(client.Get("/signin").status, 200);  // the connection stays open, idle
  Connection handshaking(https_port_);

  auto t0 = Clock::now();
  program_->Signal(SIGTERM);
  auto status = program_->Wait(5s);
  auto took = Clock::now() - t0;
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(handshaking.ClosedWithin(1s));
  std::string console = ReadText(dir_ / "log/console.log");
  EXPECT_NE(console.find(" shutdown server\n"), std::string::npos) << console;
  program_.reset();
}

TEST(HTTPSStart, CertificateOrPortProblemsStopTheStart) {
  TestCA ca;
  struct Case {
    std::string what;
    bool key;        // privkey.pem written
    bool same_port;  // the HTTPS port is the plain port
    std::string console;
  };
  const Case cases[] = {
      {"folder without privkey.pem", false, false, "privkey.pem"},
      {"HTTPS port taken", true, true, "listen tcp :"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    int port = FreePort();
    PemPair pair = ca.Issue({"a.test"});
    if (!c.key) pair.key.clear();
    WriteKeyPair(dir / "cert", pair);
    if (!c.key) std::filesystem::remove(dir / "cert/privkey.pem");
    WriteFolder(dir, port, c.same_port ? port : FreePort(), "a.test 1 cert\n");
    Program p(VELMORA_PROGRAM, dir.Path());
    auto status = p.Wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(ReadText(dir / "log/console.log").find(c.console), std::string::npos)
        << ReadText(dir / "log/console.log");
  }
}

}  // namespace
}  // namespace velmora::testing
