// Row menu entries: the screen's own and the common edit, clone and delete.
import { mdiContentCopy, mdiDeleteOutline, mdiPencilOutline } from "@mdi/js";

import { text } from "../data";
import type { MenuEntry } from "./menu";

/** An entry of the row menu: flag 1 puts it in a row's menu, flag 4 in the checked rows' menu. */
export interface GridMenuEntry {
  name: string;
  /** The caption (a text, not a language entry). */
  title: string;
  flags: number;
  /** An @mdi/js path. */
  icon?: string;
  /** Gets the row's id, or (with checked true) the ids of the checked rows. */
  action: (ids: string[], checked: boolean) => void;
}

// Entries that change rows; a read-only table offers none of them.
const changing = new Set(["edit", "clone", "delete", "done"]);

export interface Entries {
  /** Every entry offered. */
  all: GridMenuEntry[];
  /** The entries of a row's menu. */
  row: GridMenuEntry[];
  /** The entries of the checked rows' menu. */
  bulk: GridMenuEntry[];
}

/** The screen's entries before the common ones, less those that change rows when read-only. */
export function gridEntries(own: GridMenuEntry[] | undefined, readonly: boolean,
  edit: (id: string, clone: boolean) => void,
  remove: (ids: string[], checked: boolean) => void): Entries {
  const common: GridMenuEntry[] = [
    { name: "edit", title: text("edit"), flags: 1, icon: mdiPencilOutline,
      action: (list) => edit(list[0], false) },
    { name: "clone", title: text("clone"), flags: 3, icon: mdiContentCopy,
      action: (list) => edit(list[0], true) },
    { name: "delete", title: text("delete"), flags: 7, icon: mdiDeleteOutline, action: remove },
  ];
  const all = [...(own ?? []), ...common].filter((e) => !(readonly && changing.has(e.name)));
  return { all, row: all.filter((e) => e.flags & 1), bulk: all.filter((e) => e.flags & 4) };
}

/** The menu of the entries, acting on the chosen ids. */
export function menuOf(list: GridMenuEntry[], chosen: string[], many: boolean): MenuEntry[] {
  return list.map((e) => ({
    key: e.name, title: e.title, icon: e.icon, run: () => e.action(chosen, many),
  }));
}
