// Program-wide constants, the configuration record and the paths derived from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core {

inline constexpr std::string_view AppName = "velmora";
inline constexpr std::string_view AppVersion = "2.0.1";
//! AppVersion without its dots, as used in the bundle's file names.
inline constexpr std::string_view AppVersionCompact = "201";
inline constexpr std::string_view CompileDate = "2025-03-28";
inline constexpr std::string_view SiteURL = "https://velmora.app";
//! The edition: 0 hosted service, 1 server, 2 desktop. This build is the server edition.
inline constexpr int Mode = 1;
inline constexpr std::string_view DriverName = "sqlite";
//! Files of at least this size are kept only as cloud copies.
inline constexpr std::uint64_t CloudThreshold = 4294967295ull;
//! The ID alphabet: digits 1-9 and lower-case Latin letters without l, o and q.
inline constexpr std::string_view IDAlphabet = "123456789abcdefghijkmnprstuvwxyz";

inline constexpr std::string_view ConfigFile = "config.yaml";

//! The configuration of config.yaml. The first four keys are written by the installer; the
//! others are optional and fall back to the built-in defaults below.
struct Config {
  std::int64_t port = 0;
  std::string host;
  std::string jwt;
  std::string salt;
  //! Base address of the Telegram Bot API.
  std::string tgapi = "https://api.telegram.org";
  //! Endpoint of the S3-compatible object store, handed to the aws tool.
  std::string s3endpoint = "https://storage.yandexcloud.net";
  //! The fixed identity text that, with salt, seals the bot registry.
  std::string appid = "velmora-helpdesk-id";
  std::int64_t httpsport = 443;
  //! Largest accepted request body in bytes.
  std::int64_t maxbody = 128ll << 20;
  //! Size of the pool that runs blocking handlers.
  std::int64_t workers = 32;
  //! Successful submissions of the public write routes one client address may make per hour;
  //! 0 turns the limit off.
  std::int64_t postlimit = 30;
  //! Peers whose X-Forwarded-For and X-Real-Ip headers are believed: addresses separated by
  //! commas or spaces, "loopback" for 127.0.0.0/8 and ::1; empty believes nobody.
  std::string proxies = "loopback";
};

//! The configuration read at start-up.
const Config& Cfg();
//! Replaces the configuration (start-up and tests).
void SetConfig(Config config);
//! Changes with every SetConfig: values derived from the configuration are kept for as long as it
//! stays the same.
std::uint64_t ConfigVersion();

//! Parses the text of config.yaml; missing keys keep their defaults, unknown keys are ignored.
Result<Config> ParseConfig(std::string_view yaml);
//! The YAML text the installer writes: port, host, jwt, salt in this order.
std::string ConfigYAML(const Config& config);

//! Sets AppDir to the working directory, reads and parses the file, derives the instance name.
Status InitConfig(std::string_view file_name);

//! The absolute path of the working directory at start.
const std::filesystem::path& AppDir();
//! Sets AppDir (start-up and tests).
void SetAppDir(std::filesystem::path dir);
//! The text of host before its first ".", then "-" and AppName.
std::string InstanceName();
//! AppDir/ws/<id>/<name>.
std::filesystem::path WSPath(std::int64_t id, std::string_view name);

}  // namespace velmora::core
