// The generic table view, put together from the hooks and parts of this folder.
// One page of a table's rows ("dbtable") with sorting, paging, filters, column sets, column
// widths, row menus, checked rows, export, and the card of a row; each concern has its own file.
import "../styles/table.css";

import { mdiMagnify } from "@mdi/js";
import { useEffect, useId, useMemo, useRef, useState } from "preact/hooks";

import { downloadCall } from "../api";
import { CardDialog } from "../card";
import { useClient } from "../context";
import { Icon } from "../icons";
import { ColType, columnKey, routedCall, type RouteOverride, text } from "../data";
import { useChecks } from "./checks";
import { gridEntries, type GridMenuEntry, menuOf } from "./entries";
import { FilterPanel, filterColumns } from "./filter";
import { useFiltering } from "./filtering";
import { Grid } from "./grid";
import { GridSets } from "./gridsets";
import { onGridKey } from "./keys";
import { useListing } from "./listing";
import { Menu } from "./menu";
import { Pager } from "./pager";
import { quickFilter, quickText, searchColumns } from "./quick";
import { Toolbar } from "./toolbar";
import { contentWidths, useColumnWidths } from "./widths";

export interface TableProps {
  table: string;
  route?: RouteOverride;
  readonly?: boolean;
  /** No column-set dialog. */
  fixcolumns?: boolean;
  /** The server lists every row at once and takes no filter, paging or export: no quick
   *  search, no export, and the count of rows without a pager. */
  whole?: boolean;
  /** Title of the card dialog. */
  carditem?: string;
  /** Entries shown before the common ones. */
  gridmenu?: GridMenuEntry[];
  /** The filter panel offers no OR. */
  onlyand?: boolean;
  /** How the notices name this table's records (the common texts otherwise). */
  names?: RecordNames;
  /** Rows the server refuses to delete ("nodelete") or to change at all ("readonly"). */
  protect?: (id: string) => Protection;
}

/** Protection of a row: none, no delete, or no change at all (no delete, no copy). */
export type Protection = "nodelete" | "readonly" | undefined;

/** The notices' texts for a table's records; "%s" is the record's name, "%d" a count. */
export interface RecordNames {
  /** The field that names a record ("login"). */
  field: string;
  added: string;
  changed: string;
  deleted: string;
  deletedmany: string;
}

/** How long typing pauses before the quick search runs, in milliseconds. */
const searchPause = 350;

function format(template: string, value: string | number): string {
  return template.replace(/%[sd]/, String(value));
}

// The row whose card is open; an empty id is a new row.
interface CardState {
  id: string;
  clone: boolean;
}

/** The table view of a screen. */
export function TableView(props: TableProps) {
  const { table } = props;
  const client = useClient();
  const grid = useRef<HTMLTableElement>(null);
  const ids = useId();
  const checks = useChecks();
  const filtering = useFiltering();
  // The quick search: the text in the field, and the one the listing is filtered by.
  const [search, setSearch] = useState("");
  const searching = useRef("");
  const timer = useRef(0);
  // Ends the pause before a typed search goes out; timer is 0 while none runs.
  const stopPause = () => {
    window.clearTimeout(timer.current);
    timer.current = 0;
  };
  useEffect(() => stopPause, []);
  const list = useListing(table, props.route, (reply, shown) => {
    widths.reset();
    checks.keep(shown);
    // A quick search the server kept comes back into the field, not into the panel; while more
    // is being typed, the field keeps what was typed.
    const quick = quickText(reply.filter);
    if (quick !== null) {
      if (timer.current === 0) {
        searching.current = quick;
        setSearch(quick);
      }
    } else {
      if (reply.filter?.length) searching.current = "";
      filtering.echo(reply.filter);
    }
  }, () => (searching.current !== "" && list.view
    ? { filter: quickFilter(searching.current, list.view.columns) } : {}));
  // The protected rows' mark takes room in its column.
  const content = useMemo(() => {
    const first = list.view?.columns.find((c) => c.grid && c.name !== "id");
    const marked = props.protect && first &&
      list.rows.some((r) => props.protect?.(list.rowId(r)));
    return contentWidths(list.view, marked ? { [columnKey(first)]: 6 } : {});
  }, [list.view]);
  const widths = useColumnWidths(table, grid, list.setWidth, content);
  // The open dialogs and menus.
  const [card, setCard] = useState<CardState | null>(null);
  const [gridsOpen, setGridsOpen] = useState(false);
  const [menu, setMenu] = useState<{ row: number; anchor: HTMLElement } | null>(null);
  const [bulkMenu, setBulkMenu] = useState<HTMLElement | null>(null);

  const { view, columns, rows, cur, rowId, load } = list;
  const readonly = Boolean(props.readonly || view?.readonly);

  // A record's name: the screen's naming field, else the first text column after the id.
  const nameAt = (() => {
    const named = columns.findIndex((c) => c.name === props.names?.field);
    if (named >= 0) return named;
    return columns.findIndex((c) => c.name !== "id" && c.grid && c.type === ColType.str);
  })();
  const nameOf = (id: string) => {
    const row = rows.find((r) => rowId(r) === id);
    return row && nameAt >= 0 ? row[nameAt] ?? "" : "";
  };
  const protection = (id: string) => props.protect?.(id);

  const remove = (ids: string[], many: boolean) => {
    // The protected rows are not offered; those among the checked ones are left out.
    const chosen = ids.filter((id) => !protection(id));
    if (chosen.length === 0) return;
    const names = chosen.map(nameOf).filter(Boolean);
    const shownNames = names.slice(0, 5).map((n) => `«${n}»`).join(", ") +
      (names.length > 5 ? ", …" : "");
    const question = !many && names.length === 1 ? format(text("qdeleteone"), names[0])
      : names.length > 0 ? format(format(text("qdeletesome"), chosen.length), shownNames)
      : text(many ? "qdeletelist" : "qdelete");
    client.confirm(question, () => {
      const body = many ? { table, list: chosen } : { table, id: chosen[0] };
      routedCall(props.route, "dbdelete", body, () => {
        checks.set([]);
        list.reload();
        const n = props.names;
        client.notify(chosen.length > 1
          ? format(n?.deletedmany ?? text("deletedmany"), chosen.length)
          : n ? format(n.deleted, names[0] ?? "") : text("deleted"));
      }, client.error);
    });
  };
  const saved = (id: string, isNew: boolean, values: Record<string, unknown>) => {
    list.reload(id);
    const n = props.names;
    const name = n ? String(values[n.field] ?? "") || nameOf(id) : "";
    client.notify(n ? format(isNew ? n.added : n.changed, name)
      : text(isNew ? "added" : "changed"));
  };
  const entries = gridEntries(props.gridmenu, readonly,
    (id, clone) => setCard({ id, clone }), remove);
  // A row's own menu: no delete on a protected row, no copy of one that cannot be changed.
  const rowEntries = (id: string) => entries.row.filter((e) => {
    const p = protection(id);
    if (p && e.name === "delete") return false;
    return !(p === "readonly" && e.name === "clone");
  });
  const checkable = entries.bulk.length > 0 && columns.some((c) => c.name === "id");
  const canEdit = entries.row.some((e) => e.name === "edit");
  const canDelete = !readonly && entries.all.some((e) => e.name === "delete");
  const openRow = (index: number) => {
    const id = rowId(rows[index]);
    if (canEdit && id !== "") setCard({ id, clone: false });
  };

  const quick = quickText(view?.filter) !== null || searching.current !== "";
  const filters = quick ? 0 : view?.filter?.length ?? 0;
  const canFilter = filterColumns(columns).length > 0 || filters > 0;
  const searchable = searchColumns(columns);

  // Typing searches after a short pause; Enter at once; an empty field lists everything.
  const runSearch = (value: string) => {
    stopPause();
    const wanted = value.trim();
    if (wanted === searching.current) return;
    searching.current = wanted;
    filtering.setRows([]);
    filtering.setOpen(false);
    load({ filter: wanted === "" ? [{ column: "clearfilter" }] : quickFilter(wanted, columns) });
  };
  const typed = (value: string) => {
    setSearch(value);
    stopPause();
    timer.current = window.setTimeout(() => runSearch(value), searchPause);
  };
  const resetFilter = () => {
    stopPause();
    searching.current = "";
    setSearch("");
    load({ filter: filtering.clear() });
  };
  const searchField = searchable.length > 0 && !props.whole && (
    <div class="search-box table-search" role="search">
      <Icon path={mdiMagnify} size={20} class="search-icon" />
      <input type="search" class="input" value={search} placeholder={text("search")}
        aria-label={format(text("searchin"), searchable.map((c) => c.title || c.name).join(", "))}
        title={format(text("searchin"), searchable.map((c) => c.title || c.name).join(", "))}
        onInput={(e) => typed(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            runSearch(e.currentTarget.value);
          } else if (e.key === "Escape" && e.currentTarget.value !== "") {
            e.preventDefault();
            setSearch("");
            runSearch("");
          }
        }} />
    </div>
  );
  const filtered = quick || filters > 0;
  const empty = filtered && (
    <div class="grid-empty">
      <p>{text("nothingfound")}</p>
      <button type="button" class="btn" onClick={resetFilter}>{text("resetfilter")}</button>
    </div>
  );

  if (!view) return <div class="table-view"><div class="loading" aria-busy="true" /></div>;
  return (
    <div class="table-view">
      <Toolbar label={view.title || table} canAdd={!readonly && canEdit} canFilter={canFilter}
        filters={filters} filterOpen={filtering.open} filterPanel={`${ids}-filter`}
        columnSets={!props.fixcolumns} checked={checks.checked.size} bulkOpen={bulkMenu !== null}
        onAdd={() => setCard({ id: "", clone: false })}
        onFilter={() => filtering.setOpen(!filtering.open)}
        onColumnSets={() => setGridsOpen(true)}
        onExport={props.whole ? undefined : async () => {
          const name = await downloadCall(`api/dwnlist?table=${encodeURIComponent(table)}`,
            "list.xlsx", client.error);
          if (name) client.notify(`${text("exported")}: ${name}`);
        }}
        onBulk={(button) => setBulkMenu(bulkMenu ? null : button)} search={searchField} />

      {filtering.open && canFilter && (
        <div id={`${ids}-filter`}>
          <FilterPanel columns={columns} rows={filtering.rows} onlyand={props.onlyand}
            setRows={filtering.setRows}
            onApply={() => {
              searching.current = "";
              setSearch("");
              load({ filter: filtering.applied() });
            }}
            onClear={resetFilter}
            onClose={() => {
              filtering.setOpen(false);
              document.querySelector<HTMLElement>(`[aria-controls="${ids}-filter"]`)?.focus();
            }} />
        </div>
      )}

      <Grid view={view} label={view.title || table} gridRef={grid} busy={list.busy} cur={cur}
        empty={empty || undefined}
        rowId={rowId} checkable={checkable} checked={checks.checked}
        rowMenu={entries.row.length > 0} widths={widths}
        isProtected={props.protect ? (id) => Boolean(protection(id)) : undefined} moveTo={list.moveTo} open={openRow}
        toggle={checks.toggle} check={checks.set} sortBy={(name) => load({ sort: name })}
        openMenu={(row, anchor) => setMenu({ row, anchor })}
        onKeyDown={(e) => onGridKey(e, {
          grid: grid.current,
          count: rows.length,
          cur,
          page: list.page,
          moveTo: list.moveTo,
          goPage: list.goPage,
          open: openRow,
          toggle: checkable ? (i) => checks.toggle(rowId(rows[i])) : undefined,
          remove: canDelete && !protection(rowId(rows[cur]))
            ? (i) => remove([rowId(rows[i])], false) : undefined,
          menu: entries.row.length > 0 ? (row, anchor) => setMenu({ row, anchor }) : undefined,
        })} />

      <Pager perpage={view.perpage} total={props.whole ? rows.length : view.count ?? rows.length}
        page={list.page} pages={list.pages} setPerPage={(n) => load({ perpage: n })}
        goPage={(n) => list.goPage(n)} whole={props.whole} />

      {menu && rows[menu.row] && (
        <Menu anchor={menu.anchor} label={text("actions")}
          entries={menuOf(rowEntries(rowId(rows[menu.row])), [rowId(rows[menu.row])], false)}
          onClose={(refocus) => {
            setMenu(null);
            if (refocus) grid.current?.focus();
          }} />
      )}
      {bulkMenu && (
        <Menu anchor={bulkMenu} label={text("withselected")}
          entries={menuOf(entries.bulk, [...checks.checked], true)}
          onClose={(refocus) => {
            const anchor = bulkMenu;
            setBulkMenu(null);
            if (refocus) anchor.focus();
          }} />
      )}
      {card && (
        <CardDialog name={table} id={card.id} clone={card.clone} route={props.route}
          title={props.carditem || (card.id === "" || card.clone ? text("newitem") : undefined)}
          readonly={readonly} onSaved={saved} onClose={() => setCard(null)} />
      )}
      {gridsOpen && (
        <GridSets table={table} onDone={() => load()} onClose={() => setGridsOpen(false)} />
      )}
    </div>
  );
}
