// Test certificates made with OpenSSL at run time; nothing is kept beyond the test's folder.
#include "support/certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "support/tempdir.h"

namespace velmora::testing {
namespace {

// Builds a self-signed certificate authority and the server certificates it signs, in memory
// through OpenSSL. NewCert fills in an unsigned certificate, its callers add what is still lacking
// and sign it last, and the Pem overloads turn the results into text. The authority's key and
// certificate live as long as the TestCA and sign what Issue makes, while serial_ counts on
// through both. A condition that fails in Check ends the call with an exception.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return key;
}

// The value is in OpenSSL's configuration syntax. ctx hands over both certificates, because "hash"
// is computed from the subject's key and "keyid:always" from the issuer's identifier. X509_add_ext
// stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  Check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
  X509_EXTENSION_free(ext);
}

// An unsigned certificate of the key named cn, issued by issuer (itself when nullptr).
X509* NewCert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer) {
  X509* cert = X509_new();
  Check(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Copies the name, so for a self-issued certificate the CN must already be in it.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  // The authority gets this identifier too; "keyid:always" below reads it from the issuer.
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    AddExtension(cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    AddExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  return cert;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // Copied by length before BIO_free, as data points into the BIO's own buffer, which has no
  // terminating zero.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string Pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

TestCA::TestCA() {
  auto* key = NewKey();
  auto* cert = NewCert(key, "Velmora Test CA", serial_++, nullptr);
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
  key_ = key;
  cert_ = cert;
  cert_pem_ = Pem(cert);
}

TestCA::~TestCA() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

PemPair TestCA::Issue(const std::vector<std::string>& names) {
  Check(!names.empty(), "no names");
  auto* ca_key = static_cast<EVP_PKEY*>(key_);
  auto* ca_cert = static_cast<X509*>(cert_);
  EVP_PKEY* key = NewKey();
  X509* cert = NewCert(key, names.front(), serial_++, ca_cert);
  std::string san;
  // The names "a.test" and "b.test" give "DNS:a.test,DNS:b.test".
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  AddExtension(cert, ca_cert, NID_subject_alt_name, san);
  // The signature covers the extensions, so it comes after the last one is added.
  Check(X509_sign(cert, ca_key, EVP_sha256()) > 0, "signing");
  // The server's own certificate goes first and its issuer's after it, the order TLS expects of a
  // chain.
  PemPair pair{Pem(cert) + cert_pem_, Pem(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return pair;
}

void WriteKeyPair(const std::filesystem::path& folder, const PemPair& pair) {
  std::filesystem::create_directories(folder);
  WriteText(folder / "fullchain.pem", pair.chain);
  WriteText(folder / "privkey.pem", pair.key);
}

}  // namespace velmora::testing
