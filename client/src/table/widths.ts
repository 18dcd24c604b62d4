// Column widths hook: widths from the content unless the user set one, resizing with the pointer
// or the arrow keys, and storing the result. A width shows at once and is stored
// ("tables/<table>/width/<column>") when the user lets go.
import type { RefObject } from "preact";
import { useEffect, useState } from "preact/hooks";

import { apiCall, stateCall } from "../api";
import { useClient } from "../context";
import { columnKey, type TableColumn, type TableResp } from "../data";

// A cell adds its padding to its text, a sortable heading its arrow (in the grid's font-size
// units); no column starts narrower or wider than these.
const padding = 1.8;
const sortArrow = 1.4;
const narrowest = 4.5;
const widest = 24;
// Where measuring is impossible, a character is about this wide.
const perChar = 0.6;

// Measures texts in the page's font: the grid's cells and, a little smaller and bold, its headings
// (both in units of the cells' font size).
function measurer(): (value: string, heading: boolean) => number {
  const canvas = typeof document !== "undefined" ? document.createElement("canvas") : null;
  const ctx = canvas?.getContext?.("2d");
  if (!ctx) return (value) => [...value].length * perChar;
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  const size = 100;
  return (value, heading) => {
    ctx.font = heading ? `600 ${size * 0.93}px ${family}` : `400 ${size}px ${family}`;
    return ctx.measureText(value).width / size;
  };
}

/** Widths that fit each column's heading and the texts of the page, within sensible bounds. */
export function contentWidths(view: TableResp | null, extra: Record<string, number> = {}) {
  const out: Record<string, number> = {};
  if (!view) return out;
  const measure = measurer();
  view.columns.forEach((c, i) => {
    const head = measure(c.title || c.name, true) + padding + (c.sortable ? sortArrow : 0);
    // The longest texts by count are measured, not every cell.
    const longest = view.values.map((r) => r[i] ?? "")
      .sort((a, b) => b.length - a.length).slice(0, 5);
    const body = Math.max(0, ...longest.map((t) => measure(t, false))) + padding +
      (extra[columnKey(c)] ?? 0);
    out[columnKey(c)] = Math.round(Math.min(widest, Math.max(narrowest, head, body)) * 10) / 10;
  });
  return out;
}

/**
 * Widths within the room there is: when the columns are wider together than `room`, the widest
 * ones the user did not size are cut to one common width, no lower than `floor`, so that only the
 * longest texts lose their ends; what is still too wide scrolls sideways. Room left over goes to
 * the columns the user did not size, so that a sized one keeps its width.
 */
export function fitWidths(widths: Record<string, number>, own: Set<string>, room: number,
  floor = 8): Record<string, number> {
  const entries = Object.entries(widths);
  const total = entries.reduce((sum, [, w]) => sum + w, 0);
  if (room <= 0) return widths;
  if (total <= room) {
    const free = entries.filter(([name]) => !own.has(name)).reduce((sum, [, w]) => sum + w, 0);
    if (free <= 0) return widths;
    const grow = (room - total) / free;
    return Object.fromEntries(entries.map(([name, w]) =>
      [name, own.has(name) ? w : Math.floor(w * (1 + grow) * 10) / 10]));
  }
  const capped = (cap: number) => entries.reduce((sum, [name, w]) =>
    sum + (own.has(name) ? w : Math.min(w, cap)), 0);
  let low = floor;
  let high = Math.max(floor, ...entries.map(([, w]) => w));
  if (capped(low) > room) high = low;
  // The largest cap that fits, to a tenth of a unit.
  while (high - low > 0.1) {
    const mid = (low + high) / 2;
    if (capped(mid) <= room) low = mid;
    else high = mid;
  }
  const cap = capped(high) <= room ? high : low;
  return Object.fromEntries(entries.map(([name, w]) =>
    [name, own.has(name) ? w : Math.min(w, cap)]));
}

export interface ColumnWidths {
  /** Whether the user set this column's width (it is then never squeezed to fit). */
  isOwn: (c: TableColumn) => boolean;
  /** The width in the grid's font-size units: while resizing, else the one the user stored,
   *  else the content's. */
  widthOf: (c: TableColumn) => number;
  /** Forgets the widths being changed (a new listing brings the stored ones). */
  reset: () => void;
  /** The handlers of a column's resize handle. */
  handle: (c: TableColumn) => {
    onPointerDown: (e: PointerEvent) => void;
    onKeyDown: (e: KeyboardEvent) => void;
    onKeyUp: (e: KeyboardEvent) => void;
  };
}

/** Widths of the table's columns; `stored` tells the listing a width was saved. */
export function useColumnWidths(table: string, grid: RefObject<HTMLTableElement | null>,
  stored: (name: string, width: number) => void, content: Record<string, number>): ColumnWidths {
  const client = useClient();
  const [widths, setWidths] = useState<Record<string, number>>({});
  // The widths the user set earlier. The listing's widths cannot tell them from the defaults,
  // so they are read from the state once.
  const [own, setOwn] = useState<Record<string, number>>({});
  useEffect(() => {
    setOwn({});
    apiCall<{ value?: unknown }>("getstate", { key: `tables/${table}/width`, def: {} }, (reply) => {
      const value = reply.value;
      if (!value || typeof value !== "object" || Array.isArray(value)) return;
      const out: Record<string, number> = {};
      for (const [k, v] of Object.entries(value)) if (typeof v === "number" && v > 0) out[k] = v;
      setOwn(out);
    }, () => undefined);
  }, [table]);

  const fontSize = () => parseFloat(getComputedStyle(grid.current ?? document.body).fontSize) || 16;
  const widthOf = (c: TableColumn) => {
    const key = columnKey(c);
    return widths[key] ?? own[key] ?? content[key] ?? (c.width && c.width > 0 ? c.width : 10);
  };
  const storeWidth = (key: string, width: number) => {
    stateCall(`tables/${table}/width/${key}`, width, undefined, undefined, client.error);
    setOwn((o) => ({ ...o, [key]: width }));
    stored(key, width);
  };

  const startResize = (e: PointerEvent, c: TableColumn) => {
    e.preventDefault();
    const handle = e.currentTarget as HTMLElement;
    const cell = handle.closest("th") as HTMLElement;
    const start = e.clientX;
    const size = fontSize();
    const from = cell.getBoundingClientRect().width;
    const initial = widthOf(c);
    let width = initial;
    handle.setPointerCapture(e.pointerId);
    const moveHandler = (m: PointerEvent) => {
      width = Math.max(3, Math.round((from + m.clientX - start) / size));
      setWidths((w) => ({ ...w, [columnKey(c)]: width }));
    };
    const up = () => {
      handle.removeEventListener("pointermove", moveHandler);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      if (width !== initial) storeWidth(columnKey(c), width);
    };
    handle.addEventListener("pointermove", moveHandler);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  };
  const onKeyDown = (e: KeyboardEvent, c: TableColumn) => {
    const by = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (by === 0) return;
    e.preventDefault();
    // A step starts from the width on screen (fitting may have changed the one set).
    const cell = (e.currentTarget as HTMLElement).closest("th");
    const onScreen = cell ? Math.round(cell.getBoundingClientRect().width / fontSize()) : 0;
    const key = columnKey(c);
    setWidths((w) => ({ ...w, [key]: Math.max(3, (w[key] ?? (onScreen || widthOf(c))) + by) }));
  };
  const onKeyUp = (e: KeyboardEvent, c: TableColumn) => {
    const key = columnKey(c);
    if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && widths[key] !== undefined) {
      storeWidth(key, widths[key]);
    }
  };

  return {
    isOwn: (c) => widths[columnKey(c)] !== undefined || own[columnKey(c)] !== undefined,
    widthOf,
    reset: () => setWidths({}),
    handle: (c) => ({
      onPointerDown: (e) => startResize(e, c),
      onKeyDown: (e) => onKeyDown(e, c),
      onKeyUp: (e) => onKeyUp(e, c),
    }),
  };
}
