// The checked rows of the table view: the ids the checked rows' menu acts on.
import { useState } from "preact/hooks";

export interface Checks {
  checked: Set<string>;
  toggle: (id: string) => void;
  /** Checks exactly these ids (none for an empty list). */
  set: (ids: string[]) => void;
  /** Keeps the checks of the rows that are still shown. */
  keep: (shown: Set<string>) => void;
}

export function useChecks(): Checks {
  const [checked, setChecked] = useState<Set<string>>(new Set());
  return {
    checked,
    toggle: (id) =>
      setChecked((c) => {
        const next = new Set(c);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      }),
    set: (ids) => setChecked(new Set(ids)),
    keep: (shown) => setChecked((c) => new Set([...c].filter((id) => shown.has(id)))),
  };
}
