// The grid: headings (sort, check-all, width handles) and one line per row of the page.
// The current row is kept in sight as it moves.
import { mdiDotsVertical, mdiMenuDown, mdiMenuUp } from "@mdi/js";
import type { ComponentChildren, RefObject } from "preact";
import { useEffect, useId, useRef, useState } from "preact/hooks";

import { ColType, columnKey, type TableColumn, type TableResp, text } from "../data";
import { Icon } from "../icons";
import { type ColumnWidths, fitWidths } from "./widths";

// Narrow screens show rows as cards; keep in step with the style sheet.
const phoneWidth = "(max-width: 700px)";
// On cards only the first columns show, the id column not among them.
const cardColumns = 4;

// A column's heading; the id column is headed "№" when its field has no title.
function HeadTitle({ column: c }: { column: TableColumn }) {
  return (
    <span class="th-text" title={c.title || undefined}>
      {c.title || (c.name === "id" ? text("shortno") : c.name)}
    </span>
  );
}

export interface GridProps {
  /** The listing shown (its columns, rows, sort and count). */
  view: TableResp;
  label: string;
  gridRef: RefObject<HTMLTableElement | null>;
  busy: boolean;
  /** The index of the current row. */
  cur: number;
  rowId: (row: string[] | undefined) => string;
  /** Rows have check boxes. */
  checkable: boolean;
  checked: Set<string>;
  /** Rows have a menu button. */
  rowMenu: boolean;
  /** What an empty page shows instead of the common "nothing found". */
  empty?: ComponentChildren;
  /** Rows the server protects: they carry a "защищено" mark. */
  isProtected?: (id: string) => boolean;
  widths: ColumnWidths;
  onKeyDown: (e: KeyboardEvent) => void;
  moveTo: (index: number) => void;
  open: (index: number) => void;
  toggle: (id: string) => void;
  /** Checks exactly these ids. */
  check: (ids: string[]) => void;
  sortBy: (name: string) => void;
  openMenu: (index: number, button: HTMLElement) => void;
}

export function Grid(p: GridProps) {
  const { view, cur, rowId, checkable, checked, widths } = p;
  const ids = useId();
  const columns = view.columns;
  const rows = view.values;
  const shown = columns.filter((c) => c.grid);
  // The mark of a protected row goes into its first column after the id.
  const markAt = shown.find((c) => c.name !== "id");
  const allChecked = checkable && rows.length > 0 && rows.every((r) => checked.has(rowId(r)));
  // The room of the grid in its font-size units, for fitting the columns to the screen.
  const frame = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState(0);
  const fixedWidth = (checkable ? 2.75 : 0) + (p.rowMenu ? 3 : 0);
  const fitted = fitWidths(Object.fromEntries(shown.map((c) => [columnKey(c), widths.widthOf(c)])),
    new Set(shown.filter((c) => widths.isOwn(c)).map(columnKey)), room - fixedWidth);
  const widthOf = (c: TableColumn) =>
    Math.round((fitted[columnKey(c)] ?? widths.widthOf(c)) * 10) / 10;
  const totalWidth = shown.reduce((sum, c) => sum + widthOf(c), 0) + fixedWidth;
  const rowDom = (i: number) => `${ids}-r${i}`;

  // The current row stays in sight while the keyboard moves it (the page scrolls, not the grid).
  useEffect(() => {
    const grid = p.gridRef.current;
    if (!grid || document.activeElement !== grid) return;
    grid.querySelector<HTMLElement>(".is-current")?.scrollIntoView({ block: "nearest" });
  }, [cur, view]);

  // A grid wider than its place scrolls sideways; a shade at the clipped edge says so.
  const [clip, setClip] = useState({ left: false, right: false });
  const measure = () => {
    const f = frame.current;
    if (!f) return;
    const size = parseFloat(getComputedStyle(p.gridRef.current ?? f).fontSize) || 14;
    const inner = Math.floor((f.clientWidth / size) * 10) / 10;
    setRoom((r) => (Math.abs(r - inner) < 0.1 ? r : inner));
    const left = f.scrollLeft > 1;
    const right = f.scrollLeft + f.clientWidth < f.scrollWidth - 1;
    setClip((c) => (c.left === left && c.right === right ? c : { left, right }));
  };
  useEffect(() => {
    measure();
    const f = frame.current;
    if (!f || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(f);
    if (p.gridRef.current) watch.observe(p.gridRef.current);
    return () => watch.disconnect();
  }, [view, totalWidth]);
  const phone = () => window.matchMedia(phoneWidth).matches;

  const sortMark = (c: TableColumn) => {
    if (view.sort !== c.name) return null;
    return <Icon path={view.sortdesc ? mdiMenuDown : mdiMenuUp} size={18} class="sort-mark" />;
  };
  const ariaSort = (c: TableColumn) =>
    view.sort === c.name ? (view.sortdesc ? "descending" : "ascending") : undefined;

  const wrapClass = ["grid-wrap", clip.left ? "clip-left" : "", clip.right ? "clip-right" : ""]
    .filter(Boolean).join(" ");
  const onCard = shown.filter((c) => c.name !== "id").slice(0, cardColumns);
  return (
    <div class={wrapClass}>
    <div ref={frame} class={p.busy ? "grid-frame is-busy" : "grid-frame"} onScroll={measure}>
      <table ref={p.gridRef} class="grid" role="grid" tabIndex={0} aria-label={p.label}
        aria-rowcount={view.count} aria-multiselectable={checkable || undefined}
        aria-activedescendant={rows.length > 0 ? rowDom(cur) : undefined} onKeyDown={p.onKeyDown}
        style={{ minWidth: `${totalWidth}em` }}>
        <colgroup>
          {checkable && <col class="col-check" />}
          {shown.map((c) => (
            <col key={columnKey(c)} style={{ width: `${widthOf(c)}em` }} />
          ))}
          {p.rowMenu && <col class="col-menu" />}
        </colgroup>
        <thead>
          <tr>
            {checkable && (
              <th class="cell-check" scope="col">
                <input type="checkbox" checked={allChecked} aria-label={text("checkall")}
                  onChange={() => p.check(allChecked ? [] : rows.map(rowId))} />
              </th>
            )}
            {shown.map((c) => (
              <th key={columnKey(c)} scope="col" aria-sort={ariaSort(c)} data-col={c.name}
                class={view.sort === c.name ? "is-sorted" : undefined}>
                {c.sortable ? (
                  <button type="button" class="sort" onClick={() => p.sortBy(c.name)}>
                    <HeadTitle column={c} />
                    {sortMark(c)}
                  </button>
                ) : (
                  <HeadTitle column={c} />
                )}
                <span class="resize" role="separator" aria-orientation="vertical" tabIndex={0}
                  aria-label={`${text("colwidth")}: ${c.title || c.name}`}
                  aria-valuenow={widthOf(c)} aria-valuemin={3} {...widths.handle(c)} />
              </th>
            ))}
            {p.rowMenu && (
              <th class="cell-menu" scope="col">
                <span class="visually-hidden">{text("actions")}</span>
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => {
            const id = rowId(row);
            const isChecked = checked.has(id);
            const classes = ["row", i === cur ? "is-current" : "", isChecked ? "is-checked" : ""];
            return (
              <tr key={id || i} id={rowDom(i)} class={classes.filter(Boolean).join(" ")}
                aria-selected={i === cur}
                // A double click opens the row without selecting the text under the pointer.
                onMouseDown={(e) => e.detail > 1 && e.preventDefault()}
                onClick={() => {
                  p.moveTo(i);
                  // On a phone's card one tap opens the record.
                  if (phone()) p.open(i);
                }}
                onDblClick={() => p.open(i)}>
                {checkable && (
                  <td class="cell-check">
                    <input type="checkbox" tabIndex={-1} checked={isChecked}
                      aria-label={`${text("checkrow")} ${id}`}
                      onClick={(e) => e.stopPropagation()} onChange={() => {
                        p.moveTo(i);
                        p.toggle(id);
                      }} />
                  </td>
                )}
                {shown.map((c) => {
                  const at = columns.indexOf(c);
                  const marked = c === markAt && Boolean(p.isProtected?.(id));
                  const cell = row[at] ?? "";
                  const numeric = c.type === ColType.int || c.type === ColType.num ||
                    c.type === ColType.money || c.name === "id";
                  const cls = [numeric ? "num" : "", c.name === "id" ? "cell-id" : "",
                    onCard.includes(c) ? "" : "cell-extra", c === onCard[0] ? "card-lead" : ""]
                    .filter(Boolean).join(" ");
                  return (
                    // The mark is drawn by the style sheet, so that it is no part of the cell's text.
                    <td key={columnKey(c)} class={cls || undefined} data-label={c.title || undefined}
                      title={marked ? text("protectednote") : cell.length > 24 ? cell : undefined}
                      data-mark={marked ? text("protected") : undefined}>
                      {cell}
                    </td>
                  );
                })}
                {p.rowMenu && (
                  <td class="cell-menu">
                    <button type="button" class="icon-button row-menu" tabIndex={-1}
                      aria-label={text("actions")} aria-haspopup="menu"
                      onClick={(e) => {
                        e.stopPropagation();
                        p.moveTo(i);
                        p.openMenu(i, e.currentTarget);
                      }}>
                      <Icon path={mdiDotsVertical} size={20} />
                    </button>
                  </td>
                )}
              </tr>
            );
          })}
        </tbody>
      </table>
      {rows.length === 0 && (p.empty ?? <p class="grid-empty">{text("notfound")}</p>)}
    </div>
    </div>
  );
}
