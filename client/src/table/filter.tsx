// The filter panel of the table view: rows of column, comparison and value joined by AND or OR.
import { mdiClose, mdiDotsHorizontal, mdiPlus } from "@mdi/js";
import { useState } from "preact/hooks";

import { fromDateInput, LinkPicker, toDateInput } from "../card";
import { Icon } from "../icons";
import { ColType, type FilterInfo, type TableColumn, text } from "../data";
import { comparisons, needsValue } from "./compare";

/** One row being edited; compare is kept as the text of the select. */
export interface FilterRow {
  prev: string;
  column: string;
  not: boolean;
  compare: string;
  value: string;
  raw: string;
}

/** The row a new filter line starts with. */
export function newFilterRow(): FilterRow {
  return { prev: "0", column: "", not: false, compare: "", value: "", raw: "" };
}

/** Rows for the panel from the filters a listing echoed. */
export function rowsOf(filters: FilterInfo[] | undefined): FilterRow[] {
  return (filters ?? []).map((f) => ({
    prev: f.prev === "1" ? "1" : "0",
    column: f.column ?? "",
    not: Boolean(f.not),
    compare: f.compare === undefined || f.compare === "" ? "" : String(f.compare),
    value: f.value ?? "",
    raw: f.raw ?? "",
  }));
}

/** The "filter" action of the rows that name a column and have what their comparison needs. */
export function filterAction(rows: FilterRow[]): FilterInfo[] {
  return rows
    .filter((r) => r.column !== "" && r.compare !== "" &&
      (!needsValue(Number(r.compare)) || r.value.trim() !== "" || r.raw !== ""))
    .map((r) => ({
      prev: r.prev,
      column: r.column,
      not: r.not,
      compare: Number(r.compare) || 0,
      value: r.value,
      raw: r.raw,
    }));
}

/** The columns a filter may name: those the listing offers that have comparisons. */
export function filterColumns(columns: TableColumn[]): TableColumn[] {
  return columns.filter((c) => c.filter && comparisons(c.type).length > 0);
}

interface PanelProps {
  columns: TableColumn[];
  rows: FilterRow[];
  onlyand?: boolean;
  setRows: (rows: FilterRow[]) => void;
  onApply: () => void;
  onClear: () => void;
  /** Escape closes the panel. */
  onClose?: () => void;
}

interface ValueProps {
  row: FilterRow;
  column: TableColumn | undefined;
  label: string;
  update: (change: Partial<FilterRow>) => void;
  pick: () => void;
}

// The operand editor fits the column: a date picker, the list of a combo, a picker for a link.
function ValueEditor({ row, column, label, update, pick }: ValueProps) {
  const type = column?.type;
  if (!needsValue(Number(row.compare))) return <span class="filter-novalue" />;
  if (type === ColType.date) {
    return (
      <input class="input filter-value" type="date" aria-label={label}
        value={toDateInput(row.value)}
        onInput={(e) => update({ value: fromDateInput(e.currentTarget.value), raw: "" })} />
    );
  }
  if (type === ColType.combo && column?.list && column.list.length > 0) {
    return (
      <select class="input select filter-value" aria-label={label} value={row.value}
        onChange={(e) => update({ value: e.currentTarget.value, raw: "" })}>
        <option value="">—</option>
        {column.list.map((i) => (
          <option key={i.id} value={String(i.id)}>{i.title}</option>
        ))}
      </select>
    );
  }
  if (type === ColType.link && column?.link) {
    // The name is shown; the id goes in "raw", which the server compares.
    return (
      <div class="filter-value link-ctrl">
        <input class="input" aria-label={label} value={row.value}
          onInput={(e) => update({ value: e.currentTarget.value, raw: "" })} />
        <button type="button" class="icon-button" aria-label={text("selectitem")}
          title={text("selectitem")} aria-haspopup="dialog" onClick={pick}>
          <Icon path={mdiDotsHorizontal} size={20} />
        </button>
      </div>
    );
  }
  return (
    <input class="input filter-value" aria-label={label} value={row.value}
      inputMode={type === ColType.int || type === ColType.num || type === ColType.money
        ? "decimal" : undefined}
      onInput={(e) => update({ value: e.currentTarget.value, raw: "" })} />
  );
}

/** The panel; applying and clearing are the table view's "filter" actions. */
export function FilterPanel(
  { columns, rows, onlyand, setRows, onApply, onClear, onClose }: PanelProps) {
  const offered = filterColumns(columns);
  const [picking, setPicking] = useState<number | null>(null);
  const shownRows = rows.length > 0 ? rows : [newFilterRow()];
  const update = (i: number, change: Partial<FilterRow>) =>
    setRows(shownRows.map((r, j) => (j === i ? { ...r, ...change } : r)));
  const remove = (i: number) => setRows(shownRows.filter((_, j) => j !== i));
  const columnOf = (name: string) => offered.find((c) => c.name === name);

  return (
    <section class="filter-panel" aria-label={text("filter")} onKeyDown={(e) => {
      if (e.key !== "Escape" || !onClose || picking !== null) return;
      e.preventDefault();
      e.stopPropagation();
      onClose();
    }}>
      <form onSubmit={(e) => {
        e.preventDefault();
        onApply();
      }}>
        <ol class={onlyand ? "filter-rows is-and" : "filter-rows"}>
          {shownRows.map((row, i) => {
            const column = columnOf(row.column);
            const options = comparisons(column?.type);
            const n = i + 1;
            return (
              <li key={i} class="filter-row">
                {!onlyand && (
                  i === 0 ? <span class="filter-join" /> : (
                    <select class="input select filter-join"
                      aria-label={`${text("and")}/${text("or")} ${n}`} value={row.prev}
                      onChange={(e) => update(i, { prev: e.currentTarget.value })}>
                      <option value="0">{text("and")}</option>
                      <option value="1">{text("or")}</option>
                    </select>
                  )
                )}
                <select class="input select filter-column" aria-label={`${text("column")} ${n}`}
                  value={row.column}
                  onChange={(e) => {
                    const next = columnOf(e.currentTarget.value);
                    const first = comparisons(next?.type)[0];
                    const compare = first ? String(first[0]) : "";
                    update(i, { column: e.currentTarget.value, compare, value: "", raw: "" });
                  }}>
                  <option value="">—</option>
                  {offered.map((c) => (
                    <option key={c.name} value={c.name}>{c.title || c.name}</option>
                  ))}
                </select>
                <label class="check filter-not">
                  <input type="checkbox" checked={row.not} disabled={!column}
                    onChange={(e) => update(i, { not: e.currentTarget.checked })} />
                  <span>{text("not")}</span>
                </label>
                <select class="input select filter-compare" aria-label={`${text("compare")} ${n}`}
                  value={row.compare} disabled={!column}
                  onChange={(e) => update(i, { compare: e.currentTarget.value })}>
                  {options.map(([value, caption]) => (
                    <option key={value} value={String(value)}>{text(caption)}</option>
                  ))}
                </select>
                {column ? (
                  <ValueEditor row={row} column={column} label={`${text("value")} ${n}`}
                    update={(c) => update(i, c)} pick={() => setPicking(i)} />
                ) : (
                  <span class="filter-novalue" />
                )}
                <button type="button" class="icon-button" aria-label={`${text("delete")} ${n}`}
                  title={text("delete")} onClick={() => remove(i)}>
                  <Icon path={mdiClose} size={18} />
                </button>
              </li>
            );
          })}
        </ol>
        <div class="filter-actions">
          <button type="button" class="btn btn-quiet" disabled={offered.length === 0}
            onClick={() => setRows([...shownRows, newFilterRow()])}>
            <Icon path={mdiPlus} size={18} />
            <span>{text("add")}</span>
          </button>
          <span class="spacer" />
          <button type="button" class="btn" onClick={onClear}>{text("clear")}</button>
          <button type="submit" class="btn btn-primary">{text("apply")}</button>
        </div>
      </form>
      {picking !== null && columnOf(shownRows[picking]?.column ?? "")?.link && (
        <LinkPicker table={columnOf(shownRows[picking].column)!.link!}
          title={columnOf(shownRows[picking].column)!.title}
          onPick={(item) => update(picking, { value: item.name, raw: item.id })}
          onClose={() => setPicking(null)} />
      )}
    </section>
  );
}
