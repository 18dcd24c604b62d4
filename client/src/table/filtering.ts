// Filter state hook: the panel open or not, the rows being edited, apply and clear.
import { useState } from "preact/hooks";

import type { FilterInfo } from "../data";
import { filterAction, type FilterRow, rowsOf } from "./filter";

/** Clears the filter; an empty list would bring back the saved one. */
const clearAll: FilterInfo[] = [{ column: "clearfilter" }];

export interface Filtering {
  open: boolean;
  rows: FilterRow[];
  setRows: (rows: FilterRow[]) => void;
  setOpen: (open: boolean) => void;
  /** A listing came with filters in force: the panel opens with them. */
  echo: (filters: FilterInfo[] | undefined) => void;
  /** The "filter" action of the rows; no rows means no filter. */
  applied: () => FilterInfo[];
  /** Empties the rows; gives the "filter" action that clears the filter. */
  clear: () => FilterInfo[];
}

export function useFiltering(): Filtering {
  const [open, setOpen] = useState(false);
  const [rows, setRows] = useState<FilterRow[]>([]);
  return {
    open,
    rows,
    setRows,
    setOpen,
    echo: (filters) => {
      if (Array.isArray(filters) && filters.length > 0) {
        setRows(rowsOf(filters));
        setOpen(true);
      }
    },
    applied: () => {
      const filter = filterAction(rows);
      return filter.length > 0 ? filter : clearAll;
    },
    clear: () => {
      setRows([]);
      return clearAll;
    },
  };
}
