// The grid: headings (sort, check-all, width handles) and one line per row of the page.
// The current row is kept in sight as it moves.
import { mdiDotsVertical, mdiMenuDown, mdiMenuUp } from "@mdi/js";
import type { RefObject } from "preact";
import { useEffect, useId } from "preact/hooks";

import { ColType, type TableColumn, type TableResp, text } from "../data";
import { Icon } from "../icons";
import type { ColumnWidths } from "./widths";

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
  const totalWidth = shown.reduce((sum, c) => sum + widths.widthOf(c), 0) +
    (checkable ? 2.75 : 0) + (p.rowMenu ? 3 : 0);
  const rowDom = (i: number) => `${ids}-r${i}`;

  // The current row stays in sight; only up and down, so that the columns do not jump sideways.
  useEffect(() => {
    const grid = p.gridRef.current;
    const row = grid?.querySelector<HTMLElement>(".is-current");
    const frame = grid?.parentElement;
    if (!row || !frame) return;
    const head = grid?.tHead?.offsetHeight ?? 0;
    if (row.offsetTop - head < frame.scrollTop) frame.scrollTop = row.offsetTop - head;
    else if (row.offsetTop + row.offsetHeight > frame.scrollTop + frame.clientHeight) {
      frame.scrollTop = row.offsetTop + row.offsetHeight - frame.clientHeight;
    }
  }, [cur, view]);

  const sortMark = (c: TableColumn) => {
    if (view.sort !== c.name) return null;
    return <Icon path={view.sortdesc ? mdiMenuDown : mdiMenuUp} size={18} class="sort-mark" />;
  };
  const ariaSort = (c: TableColumn) =>
    view.sort === c.name ? (view.sortdesc ? "descending" : "ascending") : undefined;

  return (
    <div class={p.busy ? "grid-frame is-busy" : "grid-frame"}>
      <table ref={p.gridRef} class="grid" role="grid" tabIndex={0} aria-label={p.label}
        aria-rowcount={view.count} aria-multiselectable={checkable || undefined}
        aria-activedescendant={rows.length > 0 ? rowDom(cur) : undefined} onKeyDown={p.onKeyDown}
        style={{ minWidth: `${totalWidth}em` }}>
        <colgroup>
          {checkable && <col class="col-check" />}
          {shown.map((c) => (
            <col key={c.name} style={{ width: `${widths.widthOf(c)}em` }} />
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
              <th key={c.name} scope="col" aria-sort={ariaSort(c)} data-col={c.name}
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
                  aria-valuenow={widths.widthOf(c)} aria-valuemin={3} {...widths.handle(c)} />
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
                aria-selected={i === cur} onClick={() => p.moveTo(i)}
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
                  return (
                    // The mark is drawn by the style sheet, so that it is no part of the cell's text.
                    <td key={c.name} class={numeric ? "num" : undefined}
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
      {rows.length === 0 && <p class="grid-empty">{text("notfound")}</p>}
    </div>
  );
}
