// TLS certificates and domains: reading tls.txt, loading the key pairs it names, and choosing a
// certificate by the server name a client asks for.
#include "web/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "sys/text.h"
#include "web/beast.h"

namespace velmora::web {
namespace detail {

// One certificate with its key, in a context of its own that a handshake can switch to.
struct KeyPair {
  SSL_CTX* ctx = nullptr;
  X509* leaf = nullptr;  // held by ctx
  KeyPair() = default;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair() { SSL_CTX_free(ctx); }
};

}  // namespace detail

namespace {

// The suites of TLS 1.2: only authenticated encryption (GCM, ChaCha20-Poly1305) with forward
// secrecy (ECDHE, DHE), the common "intermediate" server profile; no CBC suite is offered.
// TLS 1.3's suites are all of that kind and keep the library's defaults.
constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

namespace fs = std::filesystem;
using detail::KeyPair;
using KeyPairs = std::vector<std::unique_ptr<KeyPair>>;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// The reason of the latest OpenSSL failure; the error queue is emptied.
std::string OpenSSLError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  if (const char* reason = ERR_reason_error_string(code)) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Keys protected by a pass phrase are refused: nobody is there to type one in.
int NoPassphrase(char*, int, int, void*) { return -1; }

BioPtr MemoryBio(const std::string& data) {
  return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// True (and the error queue emptied) when the PEM reader stopped because no block follows.
bool EndOfPEM() {
  unsigned long code = ERR_peek_last_error();
  if (ERR_GET_LIB(code) != ERR_LIB_PEM || ERR_GET_REASON(code) != PEM_R_NO_START_LINE) return false;
  ERR_clear_error();
  return true;
}

// Reads folder/fullchain.pem (the certificate, then its chain) and folder/privkey.pem into a
// server context of their own.
Result<std::unique_ptr<KeyPair>> LoadKeyPair(const fs::path& folder) {
  fs::path cert_file = folder / "fullchain.pem";
  fs::path key_file = folder / "privkey.pem";
  auto cert_pem = core::ReadWholeFile(cert_file);
  if (!cert_pem) return std::unexpected(cert_pem.error());
  auto key_pem = core::ReadWholeFile(key_file);
  if (!key_pem) return std::unexpected(key_pem.error());
  ERR_clear_error();

  std::vector<X509Ptr> chain;
  auto bio = MemoryBio(*cert_pem);
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr);
    if (cert == nullptr) {
      if (chain.empty() && EndOfPEM())
        return Failf("load %s: no certificate found", cert_file.string());
      if (chain.empty() || !EndOfPEM())
        return Failf("load %s: %s", cert_file.string(), OpenSSLError());
      break;
    }
    chain.emplace_back(cert);
  }

  bio = MemoryBio(*key_pem);
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key)
    return Failf("load %s: cannot read the private key: %s", key_file.string(), OpenSSLError());
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Failf("load %s: the private key does not match the certificate of %s", key_file.string(),
                 cert_file.string());
  }

  auto pair = std::make_unique<KeyPair>();
  pair->ctx = SSL_CTX_new(TLS_server_method());
  if (pair->ctx == nullptr) return Failf("load %s: %s", folder.string(), OpenSSLError());
  bool ok = SSL_CTX_set_min_proto_version(pair->ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(pair->ctx, kTLS12Ciphers) == 1 &&
            SSL_CTX_set_dh_auto(pair->ctx, 1) == 1 &&
            SSL_CTX_use_certificate(pair->ctx, chain.front().get()) == 1;
  SSL_CTX_set_options(pair->ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  for (std::size_t i = 1; ok && i < chain.size(); ++i)
    ok = SSL_CTX_add1_chain_cert(pair->ctx, chain[i].get()) == 1;
  ok = ok && SSL_CTX_use_PrivateKey(pair->ctx, key.get()) == 1;
  if (!ok) return Failf("load %s: %s", folder.string(), OpenSSLError());
  pair->leaf = SSL_CTX_get0_certificate(pair->ctx);
  return pair;
}

// The server name callback: a client that asks for a name gets the first certificate carrying
// it; otherwise the handshake stays with the context's own certificate, the first one.
int OnServerName(SSL* ssl, int* alert, void* arg) {
  const auto& pairs = *static_cast<const KeyPairs*>(arg);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name == nullptr) return SSL_TLSEXT_ERR_OK;
  std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (X509_check_host(pairs[i]->leaf, name, length, 0, nullptr) != 1) continue;
    if (i > 0 && SSL_set_SSL_CTX(ssl, pairs[i]->ctx) == nullptr) {
      *alert = SSL_AD_INTERNAL_ERROR;
      return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    return SSL_TLSEXT_ERR_OK;
  }
  return SSL_TLSEXT_ERR_OK;
}

// The process-wide configuration. Never destroyed: connections may outlive the server at exit.
TLS*& Current() {
  static TLS* current = new TLS();
  return current;
}

}  // namespace

TLS::TLS() = default;
TLS::~TLS() = default;

Result<std::unique_ptr<TLS>> TLS::Load(const fs::path& app_dir) {
  auto tls = std::make_unique<TLS>();
  std::vector<std::string> order;  // domains in the order of their first lines
  int number = 0;
  auto read = core::ReadLines(core::DirTree(app_dir), kTLSFile, [&](std::string_view line) {
    ++number;
    auto fields = sys::Fields(line);
    if (fields.size() < 2) return true;
    auto ws = sys::ParseDecimal<std::int32_t>(fields[1]);
    if (!ws) {
      core::ErrFunc("tls.load",
                    core::Sprintf("%s line %d: %s", kTLSFile, number, ws.error().Message()));
      return true;
    }
    std::string name(fields[0]);
    auto [it, added] = tls->domains_.insert_or_assign(
        name, Domain{fields.size() > 2 ? std::string(fields[2]) : std::string(), *ws});
    if (added) order.push_back(std::move(name));
    return true;
  });
  if (!read) return std::unexpected(read.error());

  for (const auto& name : order) {
    const Domain& domain = tls->domains_.find(name)->second;
    if (domain.cert.empty()) continue;
    fs::path folder = app_dir / domain.cert;  // an absolute folder replaces app_dir
    auto pair = LoadKeyPair(folder);
    if (!pair) return std::unexpected(pair.error());
    tls->pairs_.push_back(std::move(*pair));
    tls->folders_.push_back(std::move(folder));
  }
  if (tls->pairs_.empty()) return tls;

  // The first certificate's context is the server's; the callback moves a handshake to the
  // context of another certificate when the client asks for one of its names.
  SSL_CTX* main = tls->pairs_.front()->ctx;
  SSL_CTX_set_tlsext_servername_callback(main, OnServerName);
  SSL_CTX_set_tlsext_servername_arg(main, &tls->pairs_);
  SSL_CTX_up_ref(main);
  tls->context_ = std::make_unique<boost::asio::ssl::context>(main);
  return tls;
}

Status LoadTLS() {
  auto tls = TLS::Load(core::AppDir());
  if (!tls) return std::unexpected(tls.error());
  delete Current();
  Current() = tls->release();
  return {};
}

const TLS& GetTLS() { return *Current(); }

}  // namespace velmora::web
