// The generic data API: the module that registers every route below "api/", and the menu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "db/gui.h"
#include "web/router.h"

namespace velmora::ws {
class States;
}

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

//! Route "api/app": the filtered menu.
Status AppApi(web::Web& w);

//! The user's state key of a table's entry: "tables/" + table + "/" + name.
std::string StateKey(std::string_view table, std::string_view name);
//! A number stored in the user's state (either integer kind or a number), or nothing.
std::optional<std::int64_t> StateInt(ws::States& states, std::string_view key);

//! The user's column sets of a table (else the built-in ones) and the active set among them.
struct ActiveGridResult {
  std::optional<db::GridItem> active;
  std::optional<db::Grid> grid;
};
//! The active column set: the saved "grid" id (default the first set's), none when no set has it.
ActiveGridResult ActiveGrid(const web::Web& w, std::string_view table);

//! Route "api/grids": the user's column sets of a table and the columns to choose from.
Status GridsApi(web::Web& w);
//! Route "api/savegrid": stores the user's column sets and the active one.
Status SaveGridApi(web::Web& w);
//! Route "api/getstate": stored values of the user's state.
Status GetStateApi(web::Web& w);
//! Route "api/setstate": stores a value in the user's state.
Status SetStateApi(web::Web& w);

//! The module of the generic data API.
class Mod : public web::Module {
 public:
  //! Registers the POST routes below "api/" and the four GET routes.
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::api
