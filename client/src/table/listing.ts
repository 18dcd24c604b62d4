// Listing hook: loads pages of a table's rows ("dbtable") and keeps the current row.
// The current row stays the same across loads, sorts, filters and page changes when it is shown.
import { useEffect, useRef, useState } from "preact/hooks";

import { useClient, useLatest } from "../context";
import {
  ColType, columnKey, routedCall, type RouteOverride, type TableColumn, type TableResp,
} from "../data";

/** Cells of combo columns with a list show the title of the item whose id they hold. */
export function comboTitles(columns: TableColumn[], rows: string[][]): string[][] {
  const lists = columns.map((c) =>
    c.type === ColType.combo && c.list && c.list.length > 0
      ? new Map(c.list.map((i) => [String(i.id), i.title]))
      : null);
  if (!lists.some(Boolean)) return rows;
  return rows.map((row) =>
    row.map((cell, i) => {
      const list = lists[i];
      if (!list || cell === "") return cell;
      return list.get(String(cell)) ?? "";
    }));
}

/** Where the current row goes after a load: a row id, or an end of the page. */
export type Select = { id?: string; at?: "first" | "last" };

/** What a load tells the rest of the view: the reply (combo cells as titles) and its row ids. */
export type Loaded = (reply: TableResp, ids: Set<string>) => void;

export interface Listing {
  /** The last reply; null until the first one. */
  view: TableResp | null;
  busy: boolean;
  columns: TableColumn[];
  rows: string[][];
  page: number;
  pages: number;
  /** The index of the current row on the page. */
  cur: number;
  /** The id of a row; empty when the listing has no id column. */
  rowId: (row: string[] | undefined) => string;
  /** Calls "dbtable" with the action ({ page }, { sort }, { filter }...) and shows the reply. */
  load: (action?: Record<string, unknown>, select?: Select) => Promise<void>;
  /** The current page again, keeping the current row (or choosing the given one). */
  reload: (id?: string) => Promise<void>;
  /** Another page, if there is one; the current row goes to the given end of it. */
  goPage: (n: number, at?: Select["at"]) => void;
  /** Makes the row at the index (kept within the page) the current one. */
  moveTo: (index: number) => void;
  /** A column's width as stored, without a new load. */
  setWidth: (key: string, width: number) => void;
}

/** The listing of the table through the screen's route; `loaded` follows every reply. */
export function useListing(table: string, route: RouteOverride | undefined,
  loaded: Loaded, standing?: () => Record<string, unknown>): Listing {
  const client = useClient();
  const [view, setView] = useState<TableResp | null>(null);
  const [cur, setCur] = useState(0);
  const [busy, setBusy] = useState(false);
  const currentId = useRef("");
  const begin = useLatest();

  const columns = view?.columns ?? [];
  const idAt = columns.findIndex((c) => c.name === "id");
  const rows = view?.values ?? [];
  const page = view?.page ?? 0;
  const pages = view?.pages ?? 0;
  const rowId = (row: string[] | undefined) => (row && idAt >= 0 ? row[idAt] ?? "" : "");

  const load = (action: Record<string, unknown> = {}, select: Select = {}) => {
    setBusy(true);
    // Values every load carries unless the action has its own (a quick search's filter, which the
    // server may not keep between calls).
    const body = { table, ...standing?.(), ...action };
    const latest = begin();
    return routedCall<TableResp>(route, "dbtable", body, (reply) => {
      if (!latest()) return;
      setBusy(false);
      const cols = (Array.isArray(reply.columns) ? reply.columns : [])
        .map((c, i) => ({ ...c, key: c.name || `#${i}` }));
      const values = comboTitles(cols, Array.isArray(reply.values) ? reply.values : []);
      const at = cols.findIndex((c) => c.name === "id");
      let index = 0;
      if (select.at === "last") index = Math.max(0, values.length - 1);
      else if (select.at !== "first") {
        const want = select.id ?? currentId.current;
        const found = want !== "" && at >= 0 ? values.findIndex((r) => r[at] === want) : -1;
        if (found >= 0) index = found;
      }
      currentId.current = at >= 0 ? values[index]?.[at] ?? "" : "";
      const shown = { ...reply, columns: cols, values };
      setView(shown);
      setCur(index);
      loaded(shown, new Set(at >= 0 ? values.map((r) => r[at]) : []));
    }, (message) => {
      if (!latest()) return;
      setBusy(false);
      client.error(message);
    });
  };

  useEffect(() => {
    currentId.current = "";
    setView(null);
    load();
  }, [table]);

  const moveTo = (index: number) => {
    const i = Math.max(0, Math.min(rows.length - 1, index));
    setCur(i);
    currentId.current = rowId(rows[i]);
  };

  return {
    view,
    busy,
    columns,
    rows,
    page,
    pages,
    cur,
    rowId,
    load,
    reload: (id?: string) => load(page > 1 ? { page } : {}, id ? { id } : {}),
    goPage: (n, at = "first") => {
      if (n < 1 || n > pages || n === page) return;
      load({ page: n }, { at });
    },
    moveTo,
    setWidth: (key, width) =>
      setView((v) => v && {
        ...v, columns: v.columns.map((c) => (columnKey(c) === key ? { ...c, width } : c)),
      }),
  };
}
