// tls.txt and the certificates it names: domains, skipped lines, loading errors, and which
// certificate a handshake gets for the server name the client asks for.
#include "web/tls.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app.h"
#include "support/certs.h"
#include "support/tempdir.h"
#include "web/beast.h"
#include "web_testing.h"

namespace velmora::web {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using velmora::testing::PemPair;
using velmora::testing::TempDir;
using velmora::testing::TestCA;
using velmora::testing::WriteKeyPair;
using velmora::testing::WriteText;

// Runs a handshake in memory between a client asking for the server name (none: no name) and the
// server context; the common name of the certificate the client was given, or nothing when the
// handshake failed.
std::optional<std::string> PresentedName(boost::asio::ssl::context& server, const char* name) {
  // A client context does not verify the server's certificate by default. The test CA therefore
  // needs no registration, and a certificate issued for another name is still reported instead of
  // failing the handshake.
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL* client = SSL_new(client_ctx);
  SSL* srv = SSL_new(server.native_handle());
  BIO *client_bio = nullptr, *server_bio = nullptr;
  // What one end writes the other end reads, so no socket is needed. A size of 0 selects OpenSSL's
  // default buffer.
  BIO_new_bio_pair(&client_bio, 0, &server_bio, 0);
  // Each connection takes ownership of its end of the pair, used for both reading and writing, and
  // SSL_free releases it. Freeing the ends separately would release them twice.
  SSL_set_bio(client, client_bio, client_bio);
  SSL_set_bio(srv, server_bio, server_bio);
  SSL_set_connect_state(client);
  SSL_set_accept_state(srv);
  // The name travels in the client's first message, so it has to be set before the handshake
  // starts.
  if (name) SSL_set_tlsext_host_name(client, name);
  bool done = false;
  // Neither side blocks: each call goes as far as the bytes already received allow, so the two
  // take turns. A side that has finished keeps returning 1. The limit of 50 rounds ends a
  // handshake that cannot succeed.
  for (int round = 0; round < 50 && !done; ++round) {
    int c = SSL_do_handshake(client);
    int s = SSL_do_handshake(srv);
    done = c == 1 && s == 1;
  }
  std::optional<std::string> cn;
  if (done) {
    // This call adds a reference to the certificate, which the X509_free below gives back.
    X509* peer = SSL_get1_peer_certificate(client);
    char text[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, text, sizeof text);
    cn = text;
    X509_free(peer);
  }
  SSL_free(srv);
  SSL_free(client);
  SSL_CTX_free(client_ctx);
  return cn;
}

class TLSTest : public ::testing::Test {
 protected:
  // Writes the given text as tls.txt in the fixture's folder and loads from there. Key folders
  // named by relative paths must be created under dir_ before this is called.
  Result<std::unique_ptr<TLS>> Load(const std::string& list) {
    WriteText(dir_ / "tls.txt", list);
    return TLS::Load(dir_.Path());
  }

  testing::LogCapture logs_;
  TempDir dir_;
};

TEST_F(TLSTest, EmptyFileLeavesHTTPSOff) {
  auto tls = Load("");
  ASSERT_TRUE(tls) << tls.error().Message();
  EXPECT_THAT((*tls)->Domains(), IsEmpty());
  EXPECT_FALSE((*tls)->HTTPS());
  EXPECT_EQ((*tls)->Context(), nullptr);
}

TEST_F(TLSTest, MissingFileIsAnError) {
  // Calls TLS::Load directly, because the fixture's Load would create the file first.
  auto tls = TLS::Load(dir_.Path());
  ASSERT_FALSE(tls);
  EXPECT_THAT(tls.error().Message(), HasSubstr("tls.txt"));
}

TEST_F(TLSTest, DomainsWithoutFoldersAreKnownAndLeaveHTTPSOff) {
  // The blank line and the single word are skipped without a log line. Leading spaces, a tab as
  // separator, trailing blanks and a carriage return are all accepted, as is a negative number.
  auto tls = Load(
      "a.test 1\n"
      "\n"
      "lonely\n"
      "  b.test\t-2   \r\n"
      "c.test 3\n"
      "c.test 4\n");
  ASSERT_TRUE(tls) << tls.error().Message();
  const auto& domains = (*tls)->Domains();
  ASSERT_THAT(domains, SizeIs(3));
  EXPECT_EQ(domains.at("a.test").ws, 1);
  EXPECT_EQ(domains.at("a.test").cert, "");
  EXPECT_EQ(domains.at("b.test").ws, -2);
  EXPECT_EQ(domains.at("c.test").ws, 4);  // the later line wins
  EXPECT_FALSE((*tls)->HTTPS());
  EXPECT_EQ((*tls)->Context(), nullptr);
  EXPECT_THAT(logs_.Errors(), IsEmpty());
}

TEST_F(TLSTest, WorkspaceThatIsNotANumberIsLoggedAndSkipped) {
  // The last number is one more than a 32-bit signed integer can hold, which gives a different
  // message from text that is no number. Lines are counted from 1. The folder on that line does
  // not exist, yet the load succeeds, so a skipped line's folder is not read.
  auto tls = Load(
      "a.test abc\n"
      "b.test 1\n"
      "c.test 2147483648 /nowhere\n");
  ASSERT_TRUE(tls) << tls.error().Message();
  EXPECT_THAT((*tls)->Domains(), SizeIs(1));
  EXPECT_TRUE((*tls)->Domains().contains("b.test"));
  auto errors = logs_.Errors();
  ASSERT_THAT(errors, SizeIs(2));
  EXPECT_THAT(errors[0],
              HasSubstr("||tls.load|func|err=tls.txt line 1: parsing \"abc\": invalid syntax"));
  EXPECT_THAT(errors[1], HasSubstr("tls.txt line 3: parsing \"2147483648\": value out of range"));
}

TEST_F(TLSTest, EachCertificateIsOfferedForItsNamesAndTheFirstForOthers) {
  TestCA ca;
  WriteKeyPair(dir_ / "certs/b", ca.Issue({"b.test", "www.b.test"}));
  TempDir elsewhere;
  WriteKeyPair(elsewhere / "a", ca.Issue({"a.test"}));
  auto tls = Load("b.test 1 certs/b\n" +  // relative to the folder
                  std::string("a.test 1 ") + (elsewhere / "a").string() + "\n" +  // absolute
                  "plain.test 1\n");
  ASSERT_TRUE(tls) << tls.error().Message();
  ASSERT_TRUE((*tls)->HTTPS());
  // Certificates keep the order of tls.txt. The line without a folder adds a third domain but no
  // certificate.
  EXPECT_THAT((*tls)->Certificates(), ElementsAre(dir_ / "certs/b", elsewhere / "a"));
  EXPECT_THAT((*tls)->Domains(), SizeIs(3));
  auto& context = *(*tls)->Context();
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"a.test", "a.test"},     {"A.TEST", "a.test"},     {"b.test", "b.test"},
      {"www.b.test", "b.test"}, {"other.test", "b.test"}, {nullptr, "b.test"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PresentedName(context, c.name), c.want) << (c.name ? c.name : "no name");
}

TEST_F(TLSTest, KeyPairsThatCannotBeLoadedStopTheLoad) {
  TestCA ca;
  // Both pairs are issued for the same domain, so swapping their keys tests the match between key
  // and certificate and not a difference in names.
  PemPair good = ca.Issue({"a.test"});
  PemPair other = ca.Issue({"a.test"});

  // A key that asks for a pass phrase must be refused, not prompted for.
  std::string encrypted;
  {
    BIO* in = BIO_new_mem_buf(good.key.data(), static_cast<int>(good.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    // With no password bytes and no callback, OpenSSL takes the last argument as a zero-terminated
    // pass phrase.
    ASSERT_EQ(PEM_write_bio_PKCS8PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                            const_cast<char*>("secret")),
              1);
    char* data = nullptr;
    // The pointer leads into the memory BIO's own buffer, so the text has to be copied before that
    // BIO is freed.
    long n = BIO_get_mem_data(out, &data);
    encrypted.assign(data, static_cast<std::size_t>(n));
    BIO_free(out);
    EVP_PKEY_free(key);
    BIO_free(in);
  }

  struct Case {
    std::string what;
    std::optional<std::string> chain, key;  // nothing: the file is missing
    std::string error;
  };
  // Each row spoils one thing and expects a message that points to it. A file without any PEM
  // block is told apart from one whose block is present but cannot be read as a certificate.
  const Case cases[] = {
      {"no privkey.pem", good.chain, std::nullopt, "privkey.pem"},
      {"no fullchain.pem", std::nullopt, good.key, "fullchain.pem"},
      {"key of another certificate", good.chain, other.key, "does not match"},
      {"no PEM in fullchain.pem", "not a certificate", good.key, "no certificate found"},
      {"no PEM in privkey.pem", good.chain, "not a key", "cannot read the private key"},
      {"broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
       good.key, "fullchain.pem"},
      {"key with a pass phrase", good.chain, encrypted, "cannot read the private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a fresh folder; otherwise a file left from the previous case could stand in
    // for one meant to be missing.
    TempDir dir;
    std::filesystem::create_directories(dir / "ok");
    WriteKeyPair(dir / "ok", good);
    std::filesystem::create_directories(dir / "bad");
    if (c.chain) WriteText(dir / "bad/fullchain.pem", *c.chain);
    if (c.key) WriteText(dir / "bad/privkey.pem", *c.key);
    // The first line names a valid pair, so the failure shows that one bad folder stops the whole
    // load instead of being skipped like a bad number.
    WriteText(dir / "tls.txt", "a.test 1 ok\nb.test 1 bad\n");
    auto tls = TLS::Load(dir.Path());
    ASSERT_FALSE(tls);
    EXPECT_THAT(tls.error().Message(), HasSubstr(c.error));
  }
}

TEST_F(TLSTest, LoadTLSSetsTheProcessWideConfigurationFromAppDir) {
  core::SetAppDir(dir_.Path());
  // A failed load returns false and leaves a configuration that can still be queried, with HTTPS
  // off.
  EXPECT_FALSE(LoadTLS());  // no tls.txt yet
  EXPECT_FALSE(GetTLS().HTTPS());

  TestCA ca;
  WriteKeyPair(dir_ / "cert", ca.Issue({"a.test"}));
  WriteText(dir_ / "tls.txt", "a.test 1 cert\n");
  // The second call reads the folder again and replaces the configuration, so the earlier failure
  // does not stick.
  ASSERT_TRUE(LoadTLS());
  EXPECT_TRUE(GetTLS().HTTPS());
  EXPECT_EQ(PresentedName(*GetTLS().Context(), "a.test"), "a.test");
}

}  // namespace
}  // namespace velmora::web
