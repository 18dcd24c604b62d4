// The generic table view: one page of a table's rows ("dbtable") with sorting, paging, filters,
// column sets, column widths, row menus, checked rows, export, and the card of a row.
import "../styles/table.css";

import {
  mdiCheckboxMultipleMarkedOutline,
  mdiChevronLeft,
  mdiChevronRight,
  mdiContentCopy,
  mdiDeleteOutline,
  mdiDotsVertical,
  mdiFilterOutline,
  mdiMicrosoftExcel,
  mdiMenuDown,
  mdiMenuUp,
  mdiPageFirst,
  mdiPageLast,
  mdiPencilOutline,
  mdiPlus,
  mdiViewColumnOutline,
} from "@mdi/js";
import { useEffect, useId, useRef, useState } from "preact/hooks";

import { downloadCall, stateCall } from "../api";
import { CardDialog } from "../card/card";
import { useClient } from "../context";
import { Icon } from "../icons";
import { FilterPanel, filterAction, filterColumns, type FilterRow, rowsOf } from "./filter";
import { GridSets } from "./gridsets";
import { Menu, type MenuEntry } from "./menu";
import { ColType, routedCall, type RouteOverride, type TableColumn, type TableResp, text } from "../data";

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

export interface TableProps {
  table: string;
  route?: RouteOverride;
  readonly?: boolean;
  /** No column-set dialog. */
  fixcolumns?: boolean;
  /** Title of the card dialog. */
  carditem?: string;
  /** Entries shown before the common ones. */
  gridmenu?: GridMenuEntry[];
  /** The filter panel offers no OR. */
  onlyand?: boolean;
}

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

const perPages = [10, 25, 50, 100];

// A column's heading; the id column is headed "№" when its field has no title.
function HeadTitle({ column: c }: { column: TableColumn }) {
  return (
    <span class="th-text" title={c.title || undefined}>
      {c.title || (c.name === "id" ? text("shortno") : c.name)}
    </span>
  );
}

interface PageButtonProps {
  caption: string;
  icon: string;
  off: boolean;
  go: () => void;
}

/** A button of a pager: first, previous, next or last page. */
export function PageButton({ caption, icon, off, go }: PageButtonProps) {
  return (
    <button type="button" class="icon-button" aria-label={text(caption)} title={text(caption)}
      disabled={off} onClick={go}>
      <Icon path={icon} size={20} />
    </button>
  );
}

// Entries that change rows; a read-only table offers none of them.
const changing = new Set(["edit", "clone", "delete", "done"]);

// Where the current row goes after a load: a row id, or an end of the page.
type Select = { id?: string; at?: "first" | "last" };

interface CardState {
  id: string;
  clone: boolean;
}

/** The table view of a screen. */
export function TableView(props: TableProps) {
  const { table } = props;
  const client = useClient();
  const [view, setView] = useState<TableResp | null>(null);
  const [cur, setCur] = useState(0);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [filterOpen, setFilterOpen] = useState(false);
  const [filterRows, setFilterRows] = useState<FilterRow[]>([]);
  const [card, setCard] = useState<CardState | null>(null);
  const [gridsOpen, setGridsOpen] = useState(false);
  const [menu, setMenu] = useState<{ row: number; anchor: HTMLElement } | null>(null);
  const [bulkMenu, setBulkMenu] = useState<HTMLElement | null>(null);
  const [widths, setWidths] = useState<Record<string, number>>({});
  const [busy, setBusy] = useState(false);
  const grid = useRef<HTMLTableElement>(null);
  const currentId = useRef("");
  const ids = useId();

  const columns = view?.columns ?? [];
  const shown = columns.filter((c) => c.grid);
  const idAt = columns.findIndex((c) => c.name === "id");
  const rows = view?.values ?? [];
  const page = view?.page ?? 0;
  const pages = view?.pages ?? 0;
  const readonly = Boolean(props.readonly || view?.readonly);
  const rowId = (row: string[] | undefined) => (row && idAt >= 0 ? row[idAt] ?? "" : "");

  const load = (action: Record<string, unknown> = {}, select: Select = {}) => {
    setBusy(true);
    return routedCall<TableResp>(props.route, "dbtable", { table, ...action }, (reply) => {
      setBusy(false);
      const cols = Array.isArray(reply.columns) ? reply.columns : [];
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
      setView({ ...reply, columns: cols, values });
      setCur(index);
      setWidths({});
      // Checks stay on rows that are still shown.
      const present = new Set(at >= 0 ? values.map((r) => r[at]) : []);
      setChecked((c) => new Set([...c].filter((id) => present.has(id))));
      if (Array.isArray(reply.filter) && reply.filter.length > 0) {
        setFilterRows(rowsOf(reply.filter));
        setFilterOpen(true);
      }
    }, (message) => {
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

  // The current row stays in sight; only up and down, so that the columns do not jump sideways.
  useEffect(() => {
    const row = grid.current?.querySelector<HTMLElement>(".is-current");
    const frame = grid.current?.parentElement;
    if (!row || !frame) return;
    const head = grid.current?.tHead?.offsetHeight ?? 0;
    if (row.offsetTop - head < frame.scrollTop) frame.scrollTop = row.offsetTop - head;
    else if (row.offsetTop + row.offsetHeight > frame.scrollTop + frame.clientHeight) {
      frame.scrollTop = row.offsetTop + row.offsetHeight - frame.clientHeight;
    }
  }, [cur, view]);

  // The current page again, keeping the current row (or choosing the given one).
  const reload = (id?: string) => load(page > 1 ? { page } : {}, id ? { id } : {});

  const remove = (list: string[], many: boolean) => {
    if (list.length === 0) return;
    client.confirm(text(many ? "qdeletelist" : "qdelete"), () => {
      const body = many ? { table, list } : { table, id: list[0] };
      routedCall(props.route, "dbdelete", body, () => {
        setChecked(new Set());
        reload();
      }, client.error);
    });
  };

  const common: GridMenuEntry[] = [
    { name: "edit", title: text("edit"), flags: 1, icon: mdiPencilOutline,
      action: (list) => setCard({ id: list[0], clone: false }) },
    { name: "clone", title: text("clone"), flags: 3, icon: mdiContentCopy,
      action: (list) => setCard({ id: list[0], clone: true }) },
    { name: "delete", title: text("delete"), flags: 7, icon: mdiDeleteOutline, action: remove },
  ];
  const entries = [...(props.gridmenu ?? []), ...common].filter(
    (e) => !(readonly && changing.has(e.name)));
  const rowEntries = entries.filter((e) => e.flags & 1);
  const bulkEntries = entries.filter((e) => e.flags & 4);
  const checkable = bulkEntries.length > 0 && idAt >= 0;
  const canEdit = rowEntries.some((e) => e.name === "edit");

  const openRow = (index: number) => {
    const id = rowId(rows[index]);
    if (canEdit && id !== "") setCard({ id, clone: false });
  };
  const toggle = (id: string) =>
    setChecked((c) => {
      const next = new Set(c);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const allChecked = checkable && rows.length > 0 && rows.every((r) => checked.has(rowId(r)));

  const goPage = (n: number, at: Select["at"] = "first") => {
    if (n < 1 || n > pages || n === page) return;
    load({ page: n }, { at });
  };

  const onGridKey = (e: KeyboardEvent) => {
    if (e.target !== grid.current) return;
    const last = rows.length - 1;
    const handled = () => e.preventDefault();
    switch (e.key) {
      case "ArrowDown":
        handled();
        if (cur >= last) goPage(page + 1, "first");
        else moveTo(cur + 1);
        break;
      case "ArrowUp":
        handled();
        if (cur <= 0) goPage(page - 1, "last");
        else moveTo(cur - 1);
        break;
      case "Home":
        handled();
        moveTo(0);
        break;
      case "End":
        handled();
        moveTo(last);
        break;
      case "PageDown":
        handled();
        goPage(page + 1, "first");
        break;
      case "PageUp":
        handled();
        goPage(page - 1, "first");
        break;
      case "Enter":
        handled();
        openRow(cur);
        break;
      case " ":
        if (checkable && rows[cur]) {
          handled();
          toggle(rowId(rows[cur]));
        }
        break;
      case "Delete":
        if (!readonly && rows[cur] && entries.some((x) => x.name === "delete")) {
          handled();
          remove([rowId(rows[cur])], false);
        }
        break;
      case "ContextMenu":
      case "F10":
        if (e.key === "F10" && !e.shiftKey) break;
        handled();
        {
          const button = grid.current?.querySelector<HTMLElement>(".is-current .row-menu");
          if (button && rowEntries.length > 0) setMenu({ row: cur, anchor: button });
        }
        break;
    }
  };

  // Column widths: dragged with the pointer or stepped with the arrow keys on the handle; the
  // width is stored when the user lets go.
  const fontSize = () => parseFloat(getComputedStyle(grid.current ?? document.body).fontSize) || 16;
  const widthOf = (c: TableColumn) => widths[c.name] ?? (c.width && c.width > 0 ? c.width : 10);
  const storeWidth = (name: string, width: number) => {
    stateCall(`tables/${table}/width/${name}`, width, undefined, undefined, client.error);
    setView((v) => v && {
      ...v, columns: v.columns.map((c) => (c.name === name ? { ...c, width } : c)),
    });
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
  const onHandleKey = (e: KeyboardEvent, c: TableColumn) => {
    const by = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (by === 0) return;
    e.preventDefault();
    setWidths((w) => ({ ...w, [c.name]: Math.max(3, widthOf(c) + by) }));
  };
  const onHandleKeyUp = (e: KeyboardEvent, c: TableColumn) => {
    if ((e.key === "ArrowRight" || e.key === "ArrowLeft") && widths[c.name] !== undefined) {
      storeWidth(c.name, widths[c.name]);
    }
  };

  const applyFilter = () => {
    const filter = filterAction(filterRows);
    // An empty list would bring back the saved filter: no rows means no filter.
    load({ filter: filter.length > 0 ? filter : [{ column: "clearfilter" }] });
  };
  const clearFilter = () => {
    setFilterRows([]);
    load({ filter: [{ column: "clearfilter" }] });
  };
  const filtering = (view?.filter?.length ?? 0) > 0;
  const exportList = () =>
    downloadCall(`api/dwnlist?table=${encodeURIComponent(table)}`, "list.xlsx", client.error);
  const canFilter = filterColumns(columns).length > 0 || filtering;

  const sortMark = (c: TableColumn) => {
    if (view?.sort !== c.name) return null;
    return <Icon path={view.sortdesc ? mdiMenuDown : mdiMenuUp} size={18} class="sort-mark" />;
  };
  const ariaSort = (c: TableColumn) =>
    view?.sort === c.name ? (view.sortdesc ? "descending" : "ascending") : undefined;

  const totalWidth = shown.reduce((sum, c) => sum + widthOf(c), 0) + (checkable ? 2.75 : 0) +
    (rowEntries.length > 0 ? 3 : 0);
  const rowDom = (i: number) => `${ids}-r${i}`;
  const toEntries = (list: GridMenuEntry[], chosen: string[], many: boolean): MenuEntry[] =>
    list.map((e) => ({
      key: e.name, title: e.title, icon: e.icon, run: () => e.action(chosen, many),
    }));

  if (!view) return <div class="table-view"><div class="loading" aria-busy="true" /></div>;
  return (
    <div class="table-view">
      <div class="table-toolbar" role="toolbar" aria-label={view.title || table}>
        {!readonly && canEdit && (
          <button type="button" class="btn btn-primary"
            onClick={() => setCard({ id: "", clone: false })}>
            <Icon path={mdiPlus} size={20} />
            <span>{text("add")}</span>
          </button>
        )}
        {canFilter && (
          <button type="button" class={filtering ? "btn btn-tool is-on" : "btn btn-tool"}
            aria-pressed={filterOpen} aria-controls={`${ids}-filter`} aria-label={text("filter")}
            title={text("filter")} onClick={() => setFilterOpen(!filterOpen)}>
            <Icon path={mdiFilterOutline} size={20} />
            <span class="tool-text">{text("filter")}</span>
            {filtering && <span class="count-badge">{view.filter!.length}</span>}
          </button>
        )}
        {!props.fixcolumns && (
          <button type="button" class="btn btn-tool" aria-haspopup="dialog"
            aria-label={text("gridsetting")} title={text("gridsetting")}
            onClick={() => setGridsOpen(true)}>
            <Icon path={mdiViewColumnOutline} size={20} />
            <span class="tool-text">{text("gridsetting")}</span>
          </button>
        )}
        <button type="button" class="btn btn-tool" aria-label={text("dwnlist")}
          title={text("dwnlist")} onClick={exportList}>
          <Icon path={mdiMicrosoftExcel} size={20} />
          <span class="tool-text">{text("dwnlist")}</span>
        </button>
        <span class="spacer" />
        {checked.size > 0 && (
          <button type="button" class="btn btn-tool is-on" aria-haspopup="menu"
            aria-expanded={bulkMenu !== null}
            onClick={(e) => setBulkMenu(bulkMenu ? null : e.currentTarget)}>
            <Icon path={mdiCheckboxMultipleMarkedOutline} size={20} />
            <span>{text("withselected")}</span>
            <span class="count-badge">{checked.size}</span>
          </button>
        )}
      </div>

      {filterOpen && canFilter && (
        <div id={`${ids}-filter`}>
          <FilterPanel columns={columns} rows={filterRows} onlyand={props.onlyand}
            setRows={setFilterRows} onApply={applyFilter} onClear={clearFilter} />
        </div>
      )}

      <div class={busy ? "grid-frame is-busy" : "grid-frame"}>
        <table ref={grid} class="grid" role="grid" tabIndex={0} aria-label={view.title || table}
          aria-rowcount={view.count} aria-multiselectable={checkable || undefined}
          aria-activedescendant={rows.length > 0 ? rowDom(cur) : undefined} onKeyDown={onGridKey}
          style={{ minWidth: `${totalWidth}em` }}>
          <colgroup>
            {checkable && <col class="col-check" />}
            {shown.map((c) => (
              <col key={c.name} style={{ width: `${widthOf(c)}em` }} />
            ))}
            {rowEntries.length > 0 && <col class="col-menu" />}
          </colgroup>
          <thead>
            <tr>
              {checkable && (
                <th class="cell-check" scope="col">
                  <input type="checkbox" checked={allChecked} aria-label={text("checkall")}
                    onChange={() =>
                      setChecked(allChecked ? new Set() : new Set(rows.map(rowId)))} />
                </th>
              )}
              {shown.map((c) => (
                <th key={c.name} scope="col" aria-sort={ariaSort(c)} data-col={c.name}
                  class={view.sort === c.name ? "is-sorted" : undefined}>
                  {c.sortable ? (
                    <button type="button" class="sort" onClick={() => load({ sort: c.name })}>
                      <HeadTitle column={c} />
                      {sortMark(c)}
                    </button>
                  ) : (
                    <HeadTitle column={c} />
                  )}
                  <span class="resize" role="separator" aria-orientation="vertical" tabIndex={0}
                    aria-label={`${text("colwidth")}: ${c.title || c.name}`}
                    aria-valuenow={widthOf(c)} aria-valuemin={3}
                    onPointerDown={(e) => startResize(e, c)} onKeyDown={(e) => onHandleKey(e, c)}
                    onKeyUp={(e) => onHandleKeyUp(e, c)} />
                </th>
              ))}
              {rowEntries.length > 0 && (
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
                  aria-selected={i === cur} onClick={() => moveTo(i)}
                  onDblClick={() => openRow(i)}>
                  {checkable && (
                    <td class="cell-check">
                      <input type="checkbox" tabIndex={-1} checked={isChecked}
                        aria-label={`${text("checkrow")} ${id}`}
                        onClick={(e) => e.stopPropagation()} onChange={() => {
                          moveTo(i);
                          toggle(id);
                        }} />
                    </td>
                  )}
                  {shown.map((c) => {
                    const at = columns.indexOf(c);
                    const cell = row[at] ?? "";
                    const numeric = c.type === ColType.int || c.type === ColType.num ||
                      c.type === ColType.money || c.name === "id";
                    return (
                      <td key={c.name} class={numeric ? "num" : undefined}
                        title={cell.length > 24 ? cell : undefined}>
                        {cell}
                      </td>
                    );
                  })}
                  {rowEntries.length > 0 && (
                    <td class="cell-menu">
                      <button type="button" class="icon-button row-menu" tabIndex={-1}
                        aria-label={text("actions")} aria-haspopup="menu"
                        onClick={(e) => {
                          e.stopPropagation();
                          moveTo(i);
                          setMenu({ row: i, anchor: e.currentTarget });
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

      <div class="pager">
        <label class="perpage">
          <span>{text("recperpage")}</span>
          <select class="input select" value={String(view.perpage ?? 25)}
            onChange={(e) => load({ perpage: Number(e.currentTarget.value) })}>
            {[...new Set([...perPages, view.perpage ?? 25])].sort((a, b) => a - b).map((n) => (
              <option key={n} value={String(n)}>{n}</option>
            ))}
          </select>
        </label>
        <span class="pager-count">{text("total")}: {view.count ?? rows.length}</span>
        <span class="spacer" />
        <nav class="pager-nav" aria-label={text("pages")}>
          <PageButton caption="firstpage" icon={mdiPageFirst} off={page <= 1}
            go={() => goPage(1)} />
          <PageButton caption="prevpage" icon={mdiChevronLeft} off={page <= 1}
            go={() => goPage(page - 1)} />
          <span class="pager-text" aria-live="polite">{page} / {pages}</span>
          <PageButton caption="nextpage" icon={mdiChevronRight} off={page >= pages}
            go={() => goPage(page + 1)} />
          <PageButton caption="lastpage" icon={mdiPageLast} off={page >= pages}
            go={() => goPage(pages)} />
        </nav>
      </div>

      {menu && rows[menu.row] && (
        <Menu anchor={menu.anchor} label={text("actions")}
          entries={toEntries(rowEntries, [rowId(rows[menu.row])], false)}
          onClose={(refocus) => {
            setMenu(null);
            if (refocus) grid.current?.focus();
          }} />
      )}
      {bulkMenu && (
        <Menu anchor={bulkMenu} label={text("withselected")}
          entries={toEntries(bulkEntries, [...checked], true)}
          onClose={(refocus) => {
            const anchor = bulkMenu;
            setBulkMenu(null);
            if (refocus) anchor.focus();
          }} />
      )}
      {card && (
        <CardDialog name={table} id={card.id} clone={card.clone} route={props.route}
          title={props.carditem || (card.id === "" || card.clone ? text("newitem") : undefined)}
          readonly={readonly} onSaved={(id) => reload(id)} onClose={() => setCard(null)} />
      )}
      {gridsOpen && (
        <GridSets table={table} onDone={() => load()} onClose={() => setGridsOpen(false)} />
      )}
    </div>
  );
}
