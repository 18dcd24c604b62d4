// Section paths of the operators' application and the menu items they belong to.
import type { MenuItem } from "../context";
import { text } from "../lang";

/** The top-level sections; a section path is one of them, optionally "/" and a sub-path. */
export const topSections = ["profile", "tickets", "admin", "welcome"];
/** The section opened when none was stored. */
export const defaultSection = "welcome";

/** An opened section: its path and the menu item and child it belongs to. */
export interface Place {
  path: string;
  item?: MenuItem;
  child?: MenuItem;
}

/** The place of a path in the menu, or null when the menu has no such section. */
export function findPlace(menu: MenuItem[], path: string): Place | null {
  const top = path.split("/")[0];
  if (!topSections.includes(top)) return null;
  if (top === "welcome") return { path };
  const item = menu.find((i) => i.name === top);
  if (!item) return null;
  const children = item.children ?? [];
  const child = children.find((c) => path === c.name || path.startsWith(c.name + "/"));
  // A sub-path of a group must name one of its children.
  if (!child && children.length > 0 && path !== top) return null;
  return { path, item, child };
}

/** The page heading of a place: "item / child". */
export function heading(place: Place): string {
  if (!place.item) return text("welcome");
  return place.child ? `${place.item.title} / ${place.child.title}` : place.item.title;
}

// Groups the server sends without an icon.
const groupIcons: Record<string, string> = {
  profile: "account-circle-outline",
  admin: "cog-outline",
};

/** The sprite icon of a menu item, or "" for none. */
export function iconOf(item: MenuItem): string {
  return item.icon || groupIcons[item.name] || "";
}
