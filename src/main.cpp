// Program entry: the start-up steps in their fixed order.
#include <curl/curl.h>

#include <filesystem>
#include <iostream>

#include "admin/admin.h"
#include "api/api.h"
#include "core/app.h"
#include "core/file.h"
#include "core/install.h"
#include "core/lang.h"
#include "core/log.h"
#include "core/spool.h"
#include "crypto/passwords.h"
#include "db/base.h"
#include "form/form.h"
#include "storage/cache.h"
#include "telegram/outbox.h"
#include "telegram/telegram.h"
#include "tickets/tickets.h"
#include "web/auth.h"
#include "web/router.h"
#include "web/server.h"
#include "web/templates.h"
#include "web/tls.h"
#include "ws/ws.h"

namespace core = velmora::core;
namespace web = velmora::web;

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // 1. Constants are compile-time; the rights tables and the static menu join with their modules.
  // 2. The built-in language.
  if (auto st = core::LangInit(core::EmbeddedTree(), "langs/russian.lng"); !st)
    core::Fatal(st.error());

  // 3. A missing configuration means the first start: installation part A.
  std::error_code ec;
  bool first_start = !std::filesystem::exists(core::ConfigFile, ec) || ec;
  if (first_start)
    if (auto st = core::Install(); !st) core::Fatal(st.error());

  // 4. The configuration.
  if (auto st = core::InitConfig(core::ConfigFile); !st) core::Fatal(st.error());

  // 5. The log files; a later start sends the console into log/console.log.
  if (auto st = core::LogInit(!first_start); !st) core::Fatal(st.error());

  // 6. The built-in database schema.
  if (auto st = velmora::db::InitBase(); !st) core::Fatal(st.error());

  // 7. The built-in grid and card description and the workspace list.
  if (auto st = velmora::ws::Init(); !st) core::Fatal(st.error());

  // 8. First start: the administrator (installation part B), then the process ends.
  if (first_start) {
    auto admin = core::AskAdministrator();
    if (!admin) {
      std::cout << admin.error().Message() << std::endl;
      std::filesystem::remove(core::ConfigFile, ec);
      return 1;
    }
    auto hash = velmora::crypto::security::GetPassHash(admin->password);
    if (!hash) core::Fatal(hash.error());
    if (auto id = velmora::ws::Create(admin->login, *hash); !id) {
      std::cout << id.error().Message() << std::endl;
      std::filesystem::remove(core::ConfigFile, ec);
      return 1;
    }
    std::cout << core::GetPars("sysinstallok") << std::endl;
    return 0;
  }

  // 9. The certificates and domains of tls.txt.
  if (auto st = web::LoadTLS(); !st) core::Fatal(st.error());

  // 10. The bot registry.
  if (auto st = velmora::telegram::Init(); !st) core::Fatal(st.error());

  // 11. The file cache folder.
  if (auto st = velmora::storage::cache::Init("cache"); !st) core::Fatal(st.error());

  // 12. The router with its built-in routes and the home page.
  web::WebHandler router;
  router.SetHTTPS(web::GetTLS().HTTPS());
  router.WellKnown(core::AppDir());
  web::InitSessions(router);
  router.Handler(
      "",
      web::Page("index",
                [](web::Web& w) -> velmora::Result<web::Render> { return web::DefaultRender(w); }),
      {web::Auth, web::Get});

  // 13. The embedded web assets.
  if (auto st = router.StaticDir("web"); !st) core::Fatal(st.error());

  // 14. The page templates.
  auto templates = web::Templates::Load("templates");
  if (!templates) core::Fatal(templates.error());
  web::SetPageTemplates(std::move(*templates));

  // 15. The modules register their routes here.
  velmora::admin::Mod admin;
  velmora::api::Mod api;
  velmora::tickets::Mod tickets;
  velmora::form::Mod form;
  if (auto st = web::InitModules(router, {&admin, &api, &tickets, &form}); !st)
    core::Fatal(st.error());

  // 16. Serve until a stop signal.
  const core::Config& cfg = core::Cfg();
  web::ServerOptions options;
  options.Port = cfg.port;
  options.HTTPSPort = cfg.httpsport;
  options.TLS = web::GetTLS().Context();
  options.Workers = static_cast<unsigned>(cfg.workers > 0 ? cfg.workers : 32);
  options.MaxBody = static_cast<std::uint64_t>(cfg.maxbody > 0 ? cfg.maxbody : 128ll << 20);
  // Large request bodies wait in tmp/ of the working folder, without names that could be left
  // behind; entries of a run killed at the wrong moment are cleared here.
  if (auto spool = std::filesystem::absolute("tmp"); core::CreateDir(spool)) {
    core::RemoveSpoolLeftovers(spool);
    options.SpoolDir = spool;
  } else {
    core::Println("tmp:", spool.string(), "cannot be made; large request bodies stay in memory");
  }
  // The bots start once the listeners run, and are stopped without holding the stop up.
  options.OnStarted = [] { velmora::telegram::Start(); };
  options.OnStop = [] { velmora::telegram::Stop(); };
  if (auto st = web::Run(router, options); !st) core::Fatal(st.error());

  // 17. Let the Telegram messages already queued go out (a few seconds at most), close the
  // logs and end.
  if (!velmora::telegram::Drain(std::chrono::seconds(5)))
    core::ErrFunc("shutdown", "telegram messages still queued at exit");
  core::LogClose();
  return 0;
}
