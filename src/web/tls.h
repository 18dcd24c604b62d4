// TLS certificates and domains: the list file tls.txt, the key pairs it names and the one server
// TLS context of the HTTPS listener.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace boost::asio::ssl {
class context;
}

namespace velmora::web {
namespace detail {
struct KeyPair;
}

//! The list file below AppDir.
inline constexpr std::string_view kTLSFile = "tls.txt";

//! One domain of tls.txt.
struct Domain {
  //! The certificate folder as written (absolute, or relative to AppDir); empty when none.
  std::string cert;
  //! The workspace number; only the hosted edition chooses the workspace by it.
  std::int32_t ws = 0;
};

//! The domains of tls.txt with their loaded certificates and the server context built from them.
class TLS {
 public:
  //! No domains, no certificates: HTTPS off.
  TLS();
  ~TLS();
  TLS(const TLS&) = delete;
  TLS& operator=(const TLS&) = delete;

  //! Reads tls.txt of the folder and loads the key pair (fullchain.pem, privkey.pem) of every
  //! domain that names a certificate folder. A missing file or a key pair that cannot be loaded
  //! is an error; a line whose workspace number is not a number is logged and skipped.
  static Result<std::unique_ptr<TLS>> Load(const std::filesystem::path& app_dir);

  //! The domains by name; a later line of the same domain has replaced an earlier one.
  const std::map<std::string, Domain, std::less<>>& Domains() const { return domains_; }
  //! The certificate folders loaded, in the order of their domains' first lines: the first one
  //! serves clients that ask for no name or for a name no certificate carries.
  const std::vector<std::filesystem::path>& Certificates() const { return folders_; }
  //! True when at least one certificate is loaded: HTTPS is served and plain requests are
  //! redirected to it.
  bool HTTPS() const { return !folders_.empty(); }
  //! The server context of the HTTPS listener, nullptr while HTTPS is off. Each handshake gets
  //! the certificate whose names match the server name the client asks for.
  boost::asio::ssl::context* Context() const { return context_.get(); }

 private:
  std::map<std::string, Domain, std::less<>> domains_;
  std::vector<std::filesystem::path> folders_;
  // The loaded key pairs in the order of folders_; the context's server name callback reads them.
  std::vector<std::unique_ptr<detail::KeyPair>> pairs_;
  std::unique_ptr<boost::asio::ssl::context> context_;
};

//! Loads AppDir/tls.txt into the process-wide TLS configuration; called once at start-up.
Status LoadTLS();
//! The process-wide TLS configuration (HTTPS off until LoadTLS has succeeded).
const TLS& GetTLS();

}  // namespace velmora::web
