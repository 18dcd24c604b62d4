// The main menu and route "api/app".
#include <utility>

#include "api/api.h"
#include "api/menu.h"
#include "core/app.h"
#include "ws/user.h"

namespace velmora::api {

// Builds the main menu as JSON for the client. MainMenu holds one static tree, GetMenu copies out
// the items that this user and this edition may have, and AppApi turns the copy into the reply.
// Appending a Menu to a JSON array calls to_json, which calls itself again for the children.
// Access, Rights and Mode only steer the filter and are not written out.
void to_json(nlohmann::ordered_json& j, const Menu& m) {
  j = nlohmann::ordered_json::object();
  j["title"] = m.Title;
  if (!m.Children.empty()) j["children"] = m.Children;
  if (m.Expanded) j["expanded"] = true;
  if (m.Hidden) j["hidden"] = true;
  j["name"] = m.Name;
  if (!m.Icon.empty()) j["icon"] = m.Icon;
}

const std::vector<Menu>& MainMenu() {
  static const std::vector<Menu> menu = {
      {.Title = "profile",
       .Children = {{.Title = "profilesettings", .Name = "profile/settings"},
                    {.Title = "changepass", .Name = "profile/changepass"}},
       .Expanded = true,
       .Hidden = true,
       .Name = "profile"},
      {.Title = "tickets",
       .Name = "tickets",
       .Icon = "chat-processing-outline",
       .Access = "tickets",
       .Rights = 1},
      {.Title = "admin",
       .Children =
           {{.Title = "forms", .Name = "admin/forms", .Icon = "message-text-outline", .Mode = 3},
            {.Title = "telegrambots", .Name = "admin/telegram", .Icon = "telegram", .Mode = 3},
            {.Title = "supportteam", .Name = "admin/accounts", .Icon = "face-agent", .Mode = 3},
            {.Title = "system", .Name = "admin/system", .Icon = "script-text-key-outline"}},
       .Expanded = true,
       .Name = "admin",
       .Access = "users",
       .Rights = 1},
  };
  return menu;
}

std::vector<Menu> GetMenu(const web::Web& w, const std::vector<Menu>& items) {
  // Mode is 1 in this build, so the bit is 1 << 1 = 2: a mask of 3 (1 + 2) passes, a mask of 4
  // would not.
  const int edition_bit = 1 << core::Mode;
  std::vector<Menu> out;
  for (const Menu& item : items) {
    if (item.Rights > 0 && !ws::Access(w.User, item.Access, item.Rights)) continue;
    if (item.Mode != 0 && (item.Mode & edition_bit) == 0) continue;
    Menu kept = item;
    kept.Title = w.Lng(item.Title);
    // Children are filtered only after their parent has passed, so a dropped parent takes its
    // whole subtree with it.
    kept.Children = GetMenu(w, item.Children);
    out.push_back(std::move(kept));
  }
  return out;
}

Status AppApi(web::Web& w) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["menu"] = nlohmann::ordered_json::array();
  for (const Menu& item : GetMenu(w, MainMenu())) reply["menu"].push_back(item);
  return w.JSON(reply);
}

}  // namespace velmora::api
