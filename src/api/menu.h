// The main menu of the operators' client and the items a user may see.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "web/web.h"

namespace velmora::api {

//! One item of the main menu.
struct Menu {
  //! Language key of the title; sent translated.
  std::string Title;
  std::vector<Menu> Children;
  //! Shown opened.
  bool Expanded = false;
  //! Not shown in the menu bar; reachable by its route.
  bool Hidden = false;
  //! The client route of the item.
  std::string Name;
  std::string Icon;
  //! Edition mask: 0 all editions; bit 1 hosted, bit 2 this server edition, bit 4 desktop.
  int Mode = 0;
  //! Access area checked with Rights.
  std::string Access;
  //! Needed rights level (0: none needed).
  int Rights = 0;
};
//! Writes the keys the client reads, leaving out empty children, false flags and no icon.
void to_json(nlohmann::ordered_json& j, const Menu& m);

//! The main menu of the application.
const std::vector<Menu>& MainMenu();
//! The items the request's user may see in this edition, titles translated, in order.
std::vector<Menu> GetMenu(const web::Web& w, const std::vector<Menu>& items);

}  // namespace velmora::api
