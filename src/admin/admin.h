// Administration: users and groups of a workspace with their rights, public forms, and the
// version.
#pragma once

#include <string>
#include <string_view>

#include "api/data.h"
#include "core/result.h"
#include "web/router.h"

namespace velmora::admin {

//! Route "admin/usersupdate": saves a user through the generic update after the account rules
//! (the creator is protected, a new user needs a password, logins are unique, passwords are
//! stored hashed) and drops the user from the cache when sign-in data or rights change.
Status UsersUpdateApi(web::Web& w);
//! Route "admin/usersdelete": the generic delete without the creator.
Status UsersDeleteApi(web::Web& w);
//! Route "admin/groupstable": the generic listing of groups with one column per rights slot.
Status GroupsTableApi(web::Web& w);
//! A listing of groups as the groups table shows it: the rights text replaced by one column per
//! rights slot holding the level's text (also the shape of the groups' spreadsheet export).
void GroupSlots(web::Web& w, api::TableResp& table);
//! Route "admin/groupsform": the generic group card with one drop-down list per rights slot.
Status GroupsFormApi(web::Web& w);
//! Route "admin/groupsupdate": saves a group, its rights text made from the slot values.
Status GroupsUpdateApi(web::Web& w);
//! Route "admin/groupsdelete": the generic delete without the administrators' group.
Status GroupsDeleteApi(web::Web& w);
//! Route "admin/forms": every form, ordered by name, with its public address.
Status FormsApi(web::Web& w);
//! Route "admin/formcreate": saves a form after cleaning its name; a name another form has is
//! refused with "Форма %s уже существует".
Status FormCreateApi(web::Web& w);
//! The public address of a form: "https://", the host the request came to, "/form/" and the
//! name, as a cleaned path.
std::string FormAddress(std::string_view host, std::string_view name);
//! A form name fit for an address: control characters, spaces, slashes, backslashes, backquotes
//! and quotes become hyphens.
std::string FormName(std::string_view name);
//! Route "admin/tgtable": the workspace's customer bots with their welcome texts and states.
Status TgTableApi(web::Web& w);
//! Route "admin/tgform": the card of a customer bot (a new one asks for its token).
Status TgFormApi(web::Web& w);
//! Route "admin/tgcreate": connects a customer bot, and stores its welcome text.
Status TgCreateApi(web::Web& w);
//! Route "admin/tgdelete": disconnects a customer bot of the workspace.
Status TgDeleteApi(web::Web& w);
//! Route "admin/tgnotify": the workspace's notification bot.
Status TgNotifyApi(web::Web& w);
//! Route "admin/tgnfycreate": connects the notification bot when there is none.
Status TgNotifyCreateApi(web::Web& w);
//! Route "admin/tgnfydel": disconnects the notification bot.
Status TgNotifyDeleteApi(web::Web& w);
//! Route "admin/tgteam": the team members the notification bot writes to.
Status TgTeamApi(web::Web& w);
//! Route "admin/tgoff": takes a user off the team list.
Status TgOffApi(web::Web& w);

//! Route "admin/version": program version, build date and edition.
Status VersionApi(web::Web& w);

//! Route "profile/settings": the signed-in user's profile, changed first when "update" is set
//! (never the login).
Status SettingsApi(web::Web& w);
//! Route "profile/checkpass": an error with the "ecurpass" text unless "pass" is the current
//! password.
Status CheckPassApi(web::Web& w);
//! Route "profile/changepass" (form fields "pass" and "newpass"): stores the new password when
//! the current one is right, renews the session cookie, and redirects to the home page either way.
Status ChangePassApi(web::Web& w);

//! A year-month-day date written as day.month.year ("2025-03-28" → "28.03.2025"); a text that
//! is not such a date is given back unchanged.
std::string DisplayDate(std::string_view ymd);

//! The administration module.
class Mod : public web::Module {
 public:
  //! Registers the POST routes below "admin/" and "profile/".
  Status Init(web::WebHandler& router) override;
};

}  // namespace velmora::admin
