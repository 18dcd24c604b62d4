// Column widths hook: resizing with the pointer or the arrow keys, and storing the result.
// A width shows at once and is stored ("tables/<table>/width/<column>") when the user lets go.
import type { RefObject } from "preact";
import { useState } from "preact/hooks";

import { stateCall } from "../api";
import { useClient } from "../context";
import type { TableColumn } from "../data";

export interface ColumnWidths {
  /** The width in the grid's font-size units: while resizing, else the stored one, else 10. */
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
  stored: (name: string, width: number) => void): ColumnWidths {
  const client = useClient();
  const [widths, setWidths] = useState<Record<string, number>>({});

  const fontSize = () => parseFloat(getComputedStyle(grid.current ?? document.body).fontSize) || 16;
  const widthOf = (c: TableColumn) => widths[c.name] ?? (c.width && c.width > 0 ? c.width : 10);
  const storeWidth = (name: string, width: number) => {
    stateCall(`tables/${table}/width/${name}`, width, undefined, undefined, client.error);
    stored(name, width);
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
      setWidths((w) => ({ ...w, [c.name]: width }));
    };
    const up = () => {
      handle.removeEventListener("pointermove", moveHandler);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      if (width !== initial) storeWidth(c.name, width);
    };
    handle.addEventListener("pointermove", moveHandler);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  };
  const onKeyDown = (e: KeyboardEvent, c: TableColumn) => {
    const by = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (by === 0) return;
    e.preventDefault();
    setWidths((w) => ({ ...w, [c.name]: Math.max(3, widthOf(c) + by) }));
  };
  const onKeyUp = (e: KeyboardEvent, c: TableColumn) => {
    if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && widths[c.name] !== undefined) {
      storeWidth(c.name, widths[c.name]);
    }
  };

  return {
    widthOf,
    reset: () => setWidths({}),
    handle: (c) => ({
      onPointerDown: (e) => startResize(e, c),
      onKeyDown: (e) => onKeyDown(e, c),
      onKeyUp: (e) => onKeyUp(e, c),
    }),
  };
}
