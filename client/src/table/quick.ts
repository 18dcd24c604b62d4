// Quick search: one text looked for in every text column of the listing at once, sent as the
// server's "contains" filters joined by OR, and recognised again when a listing echoes it.
import { ColType, type FilterInfo, type TableColumn } from "../data";

const contains = 6;

/** The columns a quick search looks in: the text columns shown, the id aside. */
export function searchColumns(columns: TableColumn[]): TableColumn[] {
  return columns.filter((c) => c.grid && c.name !== "id" &&
    (c.type === ColType.str || c.type === ColType.text));
}

/** The "filter" action of a quick search for the text in the columns. */
export function quickFilter(value: string, columns: TableColumn[]): FilterInfo[] {
  return searchColumns(columns).map((c, i) => ({
    column: c.name, compare: contains, value, prev: i === 0 ? "0" : "1",
  }));
}

/** The text of a quick search when the filters are one, else null (the filter panel's). */
export function quickText(filters: FilterInfo[] | undefined): string | null {
  if (!Array.isArray(filters) || filters.length === 0) return null;
  const value = filters[0].value ?? "";
  if (value === "") return null;
  const same = filters.every((f, i) => Number(f.compare) === contains && !f.not &&
    (f.value ?? "") === value && !f.raw && (i === 0 ? f.prev !== "1" : f.prev === "1"));
  return same ? value : null;
}
