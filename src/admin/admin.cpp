// The administration module: its routes and the version.
#include "admin/admin.h"

#include <cctype>

#include "core/app.h"

namespace velmora::admin {

// Registers the routes of the administration and profile pages and answers the version request
// itself. Init binds route names to handlers, and VersionApi passes the build date through
// DisplayDate before sending it as JSON.
std::string DisplayDate(std::string_view ymd) {
  auto digits = [&](std::size_t at, std::size_t n) {
    // Reads without a bounds check, so the caller must have checked the length first. The cast
    // matters for non-ASCII bytes, which may be negative as plain char and are not valid arguments
    // of isdigit.
    for (std::size_t i = at; i < at + n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(ymd[i]))) return false;
    return true;
  };
  // The length test must stay first: it short-circuits the indexing after it for shorter texts.
  // Only the shape is checked, not the calendar, so "2025-13-45" passes and becomes "45.13.2025".
  if (ymd.size() != 10 || ymd[4] != '-' || ymd[7] != '-' || !digits(0, 4) || !digits(5, 2) ||
      !digits(8, 2)) {
    return std::string(ymd);
  }
  std::string out;
  out.append(ymd.substr(8, 2)).append(".").append(ymd.substr(5, 2)).append(".");
  out.append(ymd.substr(0, 4));
  return out;
}

Status VersionApi(web::Web& w) {
  return w.JSON({{"version", std::string(core::AppVersion)},
                 {"date", DisplayDate(core::CompileDate)},
                 {"mode", core::Mode}});
}

Status Mod::Init(web::WebHandler& router) {
  router.Handlers(
      {
          {"usersupdate", UsersUpdateApi},
          {"usersdelete", UsersDeleteApi},
          {"groupstable", GroupsTableApi},
          {"groupsform", GroupsFormApi},
          {"groupsupdate", GroupsUpdateApi},
          {"groupsdelete", GroupsDeleteApi},
          {"version", VersionApi},
          {"forms", FormsApi},
          {"formcreate", FormCreateApi},
          {"tgtable", TgTableApi},
          {"tgform", TgFormApi},
          {"tgcreate", TgCreateApi},
          {"tgdelete", TgDeleteApi},
          {"tgnotify", TgNotifyApi},
          {"tgnfycreate", TgNotifyCreateApi},
          {"tgnfydel", TgNotifyDeleteApi},
          {"tgteam", TgTeamApi},
          {"tgoff", TgOffApi},
      },
      "admin", {web::Post, web::Auth, web::Json});
  router.Handlers({{"settings", SettingsApi}, {"checkpass", CheckPassApi}}, "profile",
                  {web::Post, web::Auth, web::Json});
  // Registered apart from the two above because it goes without web::Json: it takes form fields
  // and answers with a redirect.
  router.Handler("profile/changepass", ChangePassApi, {web::Post, web::Auth});
  // The groups' export shows the rights as the groups table does.
  api::SetExportShape("roles", GroupSlots);
  return {};
}

}  // namespace velmora::admin
