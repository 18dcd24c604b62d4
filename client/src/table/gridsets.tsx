// The column-set dialog: the user's named column sets of a table ("grids").
// Sets are edited and saved with "savegrid", or one of them is chosen as the active set.
import { mdiArrowDown, mdiArrowUp, mdiClose, mdiDeleteOutline, mdiPlus } from "@mdi/js";
import { useEffect, useId, useRef, useState } from "preact/hooks";

import { apiCall, stateCall } from "../api";
import { Modal } from "../card";
import { useClient } from "../context";
import { text } from "../data";
import { Icon } from "../icons";

interface GridInfo {
  id: number;
  title: string;
  active?: boolean;
  columns: string[];
}

interface GridsResp {
  list?: GridInfo[];
  columns?: Array<{ name: string; title: string }>;
}

interface Props {
  table: string;
  /** After saving or choosing: the table reloads. */
  onDone: () => void;
  onClose: () => void;
}

/** The id of a new set: one more than the largest. */
export function nextGridId(sets: GridInfo[]): number {
  return sets.reduce((max, s) => Math.max(max, s.id), 0) + 1;
}

/** The dialog. */
export function GridSets({ table, onDone, onClose }: Props) {
  const client = useClient();
  const [sets, setSets] = useState<GridInfo[] | null>(null);
  const [columns, setColumns] = useState<Array<{ name: string; title: string }>>([]);
  const [chosen, setChosen] = useState(0);
  const [active, setActive] = useState(0);
  const [edited, setEdited] = useState(false);
  const [busy, setBusy] = useState(false);
  const refocus = useRef<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const ids = useId();

  useEffect(() => {
    apiCall<GridsResp>("grids", { table }, (r) => {
      const list = (r.list ?? []).map((s) => ({ ...s, columns: s.columns ?? [] }));
      const on = list.find((s) => s.active) ?? list[0];
      setSets(list);
      setColumns(r.columns ?? []);
      setChosen(on?.id ?? 0);
      setActive(on?.id ?? 0);
    }, (message) => {
      client.error(message);
      onClose();
    });
  }, [table]);

  // Moving a column re-renders its line; the focus goes back to the button that moved it.
  useEffect(() => {
    if (!refocus.current) return;
    const target = body.current?.querySelector<HTMLButtonElement>(refocus.current);
    refocus.current = null;
    // A button that has just become disabled (the top line's "up") hands over to its neighbour.
    if (target?.disabled) {
      target.parentElement?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
    } else {
      target?.focus();
    }
  });

  const set = sets?.find((s) => s.id === chosen);
  const titleOf = (name: string) => columns.find((c) => c.name === name)?.title || name;
  const change = (next: GridInfo) => {
    setSets((all) => (all ?? []).map((s) => (s.id === next.id ? next : s)));
    setEdited(true);
  };
  const move = (i: number, by: number) => {
    if (!set) return;
    const cols = [...set.columns];
    const j = i + by;
    if (j < 0 || j >= cols.length) return;
    [cols[i], cols[j]] = [cols[j], cols[i]];
    refocus.current = `[data-col="${cols[j]}"][data-act="${by < 0 ? "up" : "down"}"]`;
    change({ ...set, columns: cols });
  };
  const hide = (name: string) => {
    if (!set) return;
    refocus.current = `[data-col="${name}"][data-act="show"]`;
    change({ ...set, columns: set.columns.filter((c) => c !== name) });
  };
  const show = (name: string) => {
    if (!set) return;
    refocus.current = `[data-col="${name}"][data-act="hide"]`;
    change({ ...set, columns: [...set.columns, name] });
  };
  const addSet = () => {
    const all = sets ?? [];
    const columns = set ? [...set.columns] : [];
    const fresh: GridInfo = { id: nextGridId(all), title: text("newgrid"), columns };
    setSets([...all, fresh]);
    setChosen(fresh.id);
    setEdited(true);
    refocus.current = `#${CSS.escape(`${ids}-title`)}`;
  };
  const deleteSet = () => {
    if (!set) return;
    client.confirm(text("qdelete"), () => {
      const rest = (sets ?? []).filter((s) => s.id !== set.id);
      setSets(rest);
      setChosen(rest[0]?.id ?? 0);
      setEdited(true);
    });
  };

  const apply = () => {
    if (!sets || busy) return;
    const done = () => {
      setBusy(false);
      onClose();
      onDone();
    };
    const fail = (message: string) => {
      setBusy(false);
      client.error(message);
    };
    if (edited) {
      setBusy(true);
      const list = sets.map((s) => ({ id: s.id, title: s.title, columns: s.columns }));
      apiCall("savegrid", { table, active: chosen, list }, done, fail);
    } else if (chosen !== active) {
      setBusy(true);
      stateCall(`tables/${table}/grid`, chosen, "int64", done, fail);
    } else {
      onClose();
    }
  };

  const hidden = columns.filter((c) => !set?.columns.includes(c.name));
  const footer = sets && (
    <>
      <button type="button" class="btn" onClick={onClose}>
        {text(edited ? "cancel" : "close")}
      </button>
      <button type="button" class="btn btn-primary" disabled={busy} onClick={apply}>
        {text(edited ? "save" : "apply")}
      </button>
    </>
  );
  return (
    <Modal title={text("gridsetting")} onClose={onClose} size="wide" footer={footer}
      class="gridsets" ready={sets !== null}>
      {sets ? (
        <div ref={body} class="gridsets-body">
          <div class="gridsets-sets">
            <h3 id={`${ids}-sets`} class="pane-title">{text("newgrids")}</h3>
            <div role="radiogroup" aria-labelledby={`${ids}-sets`} class="set-list">
              {sets.map((s) => (
                <label key={s.id} class={s.id === chosen ? "set is-chosen" : "set"}>
                  <input type="radio" name={`${ids}-set`} checked={s.id === chosen}
                    data-autofocus={s.id === chosen ? true : undefined}
                    onChange={() => setChosen(s.id)} />
                  <span class="set-title">{s.title}</span>
                  {s.id === active && <span class="badge">✓</span>}
                </label>
              ))}
            </div>
            <div class="set-actions">
              <button type="button" class="btn btn-quiet" onClick={addSet}>
                <Icon path={mdiPlus} size={18} />
                <span>{text("newgrid")}</span>
              </button>
              <button type="button" class="btn btn-quiet btn-danger" disabled={!set}
                onClick={deleteSet}>
                <Icon path={mdiDeleteOutline} size={18} />
                <span>{text("delgrids")}</span>
              </button>
            </div>
          </div>
          {set && (
            <div class="gridsets-edit">
              <div class="field">
                <label for={`${ids}-title`}>{text("newgrid")}</label>
                <input id={`${ids}-title`} class="input" value={set.title}
                  onInput={(e) => change({ ...set, title: e.currentTarget.value })} />
              </div>
              <div class="col-panes">
                <div class="col-pane">
                  <h3 class="pane-title">{text("visible")}</h3>
                  <ol class="col-list">
                    {set.columns.map((name, i) => (
                      <li key={name} class="col-item">
                        <span class="col-title">{titleOf(name)}</span>
                        <button type="button" class="icon-button" data-col={name} data-act="up"
                          aria-label={`${text("moveup")}: ${titleOf(name)}`} title={text("moveup")}
                          disabled={i === 0} onClick={() => move(i, -1)}>
                          <Icon path={mdiArrowUp} size={18} />
                        </button>
                        <button type="button" class="icon-button" data-col={name} data-act="down"
                          aria-label={`${text("movedown")}: ${titleOf(name)}`}
                          title={text("movedown")} disabled={i === set.columns.length - 1}
                          onClick={() => move(i, 1)}>
                          <Icon path={mdiArrowDown} size={18} />
                        </button>
                        <button type="button" class="icon-button" data-col={name} data-act="hide"
                          aria-label={`${text("hidecol")}: ${titleOf(name)}`}
                          title={text("hidecol")}
                          onClick={() => hide(name)}>
                          <Icon path={mdiClose} size={18} />
                        </button>
                      </li>
                    ))}
                  </ol>
                </div>
                <div class="col-pane">
                  <h3 class="pane-title">{text("hidden")}</h3>
                  <ul class="col-list">
                    {hidden.map((c) => (
                      <li key={c.name} class="col-item">
                        <span class="col-title">{c.title || c.name}</span>
                        <button type="button" class="icon-button" data-col={c.name} data-act="show"
                          aria-label={`${text("showcol")}: ${c.title || c.name}`}
                          title={text("showcol")} onClick={() => show(c.name)}>
                          <Icon path={mdiPlus} size={18} />
                        </button>
                      </li>
                    ))}
                  </ul>
                </div>
              </div>
            </div>
          )}
        </div>
      ) : (
        <div class="loading" aria-busy="true" />
      )}
    </Modal>
  );
}
