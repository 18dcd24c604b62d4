// The support team: the users (operators) and their groups with access rights, in two tabs. Both
// are the generic table and card; saving and deleting go to the administration routes, which add
// the rules of accounts (password hashing, unique logins, the protected creator and first group),
// and the groups are listed and edited through their own routes with one choice per rights slot.
import { mdiAccountGroupOutline, mdiAccountOutline } from "@mdi/js";

import { text } from "../lang";
import { type RecordNames, TableView } from "../table";
import type { RouteOverride } from "../data";
import { Tabs } from "../tabs";

const userRoutes: Record<string, string> = {
  dbupdate: "admin/usersupdate",
  dbdelete: "admin/usersdelete",
};

const groupRoutes: Record<string, string> = {
  dbtable: "admin/groupstable",
  dbform: "admin/groupsform",
  dbupdate: "admin/groupsupdate",
  dbdelete: "admin/groupsdelete",
};

function override(routes: Record<string, string>): RouteOverride {
  return (name) => (Object.hasOwn(routes, name) ? { route: routes[name] } : null);
}

/** Users: listed and opened through the generic routes, saved and deleted through the admin ones. */
export const usersRoute = override(userRoutes);
/** Groups: every call through the admin routes. */
export const groupsRoute = override(groupRoutes);

// The account creator (user 1) cannot be deleted; the administrators' group (group 1) can be
// neither deleted nor changed, so it is not offered for copying either.
const userNames: RecordNames = {
  field: "login",
  added: text("useradded"),
  changed: text("userchanged"),
  deleted: text("userdeleted"),
  deletedmany: text("usersdeleted"),
};
const groupNames: RecordNames = {
  field: "name",
  added: text("groupadded"),
  changed: text("groupchanged"),
  deleted: text("groupdeleted"),
  deletedmany: text("groupsdeleted"),
};

interface AccountsProps {
  /** The section path, under which the chosen tab is kept. */
  section: string;
  /** The name of the tab list (the menu item's title). */
  label: string;
}

/** The users and groups tabs. */
export function Accounts({ section, label }: AccountsProps) {
  const tabs = [
    { key: "users", title: text("users"), icon: mdiAccountOutline },
    { key: "groups", title: text("groups"), icon: mdiAccountGroupOutline },
  ];
  return (
    <Tabs section={section} tabs={tabs} label={label}>
      {(tab) =>
        tab.key === "users" ? (
          <TableView key="users" table="users" route={usersRoute} carditem={text("user")}
            names={userNames} protect={(id) => (id === "1" ? "nodelete" : undefined)} />
        ) : (
          // The slot columns are made by the server from the rights text, so the group table has
          // no column sets of its own to choose from.
          <TableView key="roles" table="roles" route={groupsRoute} carditem={text("group")}
            fixcolumns names={groupNames}
            protect={(id) => (id === "1" ? "readonly" : undefined)} />
        )}
    </Tabs>
  );
}
