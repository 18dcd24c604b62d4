// Test certificates made at run time: a certificate authority and the key pairs it signs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

//! A certificate (followed by its issuer's) and its private key, both PEM.
struct PemPair {
  std::string chain;
  std::string key;
};

//! A throw-away certificate authority with an EC P-256 key.
class TestCA {
 public:
  TestCA();
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  //! The authority's certificate, PEM.
  const std::string& CertPEM() const { return cert_pem_; }
  //! A server certificate for the DNS names (the first is also its common name), signed by the
  //! authority, with a fresh key.
  PemPair Issue(const std::vector<std::string>& names);

 private:
  void* key_ = nullptr;   // EVP_PKEY
  void* cert_ = nullptr;  // X509
  std::string cert_pem_;
  long serial_ = 1;
};

//! Writes fullchain.pem and privkey.pem of the pair into the folder, creating it.
void WriteKeyPair(const std::filesystem::path& folder, const PemPair& pair);

}  // namespace velmora::testing
