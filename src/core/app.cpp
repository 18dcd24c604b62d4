// The configuration file and the paths derived from it.
#include "core/app.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

namespace velmora::core {
namespace {
// Holds the configuration and the application folder for the whole process. InitConfig fills both
// at start: it sets AppDir, reads and parses the file, and stores the result through SetConfig.
// InstanceName and WSPath compute from these globals at each call, so they depend on InitConfig
// having run. Only the version counter is atomic; the other two must not be replaced while another
// thread reads them.
Config g_config;
std::atomic<std::uint64_t> g_config_version{1};
std::filesystem::path g_app_dir;
}  // namespace

const Config& Cfg() { return g_config; }
void SetConfig(Config config) {
  g_config = std::move(config);
  // Raised after the new values are in place; the other way round, a reader could keep values
  // derived from the old configuration under the new number.
  ++g_config_version;
}
std::uint64_t ConfigVersion() { return g_config_version.load(); }

const std::filesystem::path& AppDir() { return g_app_dir; }
void SetAppDir(std::filesystem::path dir) { g_app_dir = std::move(dir); }

Result<Config> ParseConfig(std::string_view yaml) {
  Config c;
  try {
    YAML::Node root = YAML::Load(std::string(yaml));
    if (!root.IsDefined() || root.IsNull()) return c;
    if (!root.IsMap()) return Fail("config.yaml: the document is not a mapping");
    auto text = [&](const char* key, std::string& out) {
      // A key that is present but cannot be converted, such as a port of "abc", throws and becomes
      // an error below; it does not fall back to the default.
      if (root[key]) out = root[key].as<std::string>();
    };
    auto number = [&](const char* key, std::int64_t& out) {
      if (root[key]) out = root[key].as<std::int64_t>();
    };
    number("port", c.port);
    text("host", c.host);
    text("jwt", c.jwt);
    text("salt", c.salt);
    text("tgapi", c.tgapi);
    text("s3endpoint", c.s3endpoint);
    text("appid", c.appid);
    number("httpsport", c.httpsport);
    number("maxbody", c.maxbody);
    number("workers", c.workers);
    number("postlimit", c.postlimit);
    text("proxies", c.proxies);
  } catch (const YAML::Exception& e) {
    return Fail(std::string("config.yaml: ") + e.what());
  }
  return c;
}

std::string ConfigYAML(const Config& config) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "port" << YAML::Value << config.port;
  out << YAML::Key << "host" << YAML::Value << config.host;
  out << YAML::Key << "jwt" << YAML::Value << config.jwt;
  out << YAML::Key << "salt" << YAML::Value << config.salt;
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

Status InitConfig(std::string_view file_name) {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  if (ec) return Fail(ec.message());
  SetAppDir(dir);
  std::ifstream in(dir / file_name, std::ios::binary);
  if (!in) return Failf("open %s: cannot read the file", std::string(file_name));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Failf("read %s: failed", std::string(file_name));
  auto config = ParseConfig(text.str());
  if (!config) return std::unexpected(config.error());
  // Reached only after a successful parse, so a failure leaves the former configuration and its
  // version in place.
  SetConfig(std::move(*config));
  return {};
}

std::string InstanceName() {
  const std::string& host = Cfg().host;
  // Without a dot find returns npos and the whole host is kept: "desk.local" gives "desk-velmora",
  // "localhost" gives "localhost-velmora".
  return host.substr(0, host.find('.')) + "-" + std::string(AppName);
}

std::filesystem::path WSPath(std::int64_t id, std::string_view name) {
  return AppDir() / "ws" / std::to_string(id) / name;
}

}  // namespace velmora::core
