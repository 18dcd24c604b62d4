// The link picker: a paged, searchable list of a table's rows by their display text ("dbselect"),
// from which the user chooses one row for a link control or a screen.
import { mdiChevronLeft, mdiChevronRight, mdiClose, mdiMagnify } from "@mdi/js";
import { useEffect, useId, useRef, useState } from "preact/hooks";

import { apiCall } from "../api";
import { useClient, useLatest } from "../context";
import { Icon } from "../icons";
import { text } from "../data";
import { Modal } from "./modal";

/** One row offered by "dbselect". */
export interface SelectItem {
  id: string;
  name: string;
}

interface SelectResp {
  items?: SelectItem[];
  page?: number;
  pages?: number;
  filtered?: boolean;
  search?: string;
}

export interface PickerProps {
  /** The table whose rows are offered. */
  table: string;
  /** Offer only rows with a larger id. */
  fromid?: string | number;
  /** The dialog title; the picker's caption when empty. */
  title?: string;
  onPick: (item: SelectItem) => void;
  onClose: () => void;
}

/** The picker dialog; choosing a row calls onPick and then onClose. */
export function LinkPicker({ table, fromid, title, onPick, onClose }: PickerProps) {
  const client = useClient();
  const [reply, setReply] = useState<SelectResp | null>(null);
  const [search, setSearch] = useState("");
  const [mode, setMode] = useState(0);
  const [current, setCurrent] = useState(0);
  const [busy, setBusy] = useState(false);
  // The search the last reply was made with: paging keeps it, so that a table whose search the
  // server does not remember still pages through the found rows.
  const applied = useRef<{ search: string; typesearch: number } | null>(null);
  const list = useRef<HTMLUListElement>(null);
  const ids = useId();
  const begin = useLatest();
  // Counts the edits of the search box: a reply takes the server's search text into the box only
  // when nothing was typed there since its call went.
  const edits = useRef(0);

  const load = (action: Record<string, unknown>, focusList = false) => {
    const body: Record<string, unknown> = { table };
    if (fromid !== undefined && fromid !== "" && fromid !== 0) body.fromid = String(fromid);
    Object.assign(body, action);
    setBusy(true);
    const latest = begin();
    const typed = edits.current;
    return apiCall<SelectResp>(
      "dbselect",
      body,
      (r) => {
        if (!latest()) return;
        setBusy(false);
        setReply(r);
        setCurrent(0);
        if (typeof r.search === "string" && !("search" in action) && edits.current === typed)
          setSearch(r.search);
        if (focusList) requestAnimationFrame(() => list.current?.focus());
      },
      (message) => {
        if (!latest()) return;
        setBusy(false);
        client.error(message);
      },
    );
  };

  useEffect(() => {
    load({});
  }, [table]);

  const items = reply?.items ?? [];
  const page = reply?.page ?? 0;
  const pages = reply?.pages ?? 0;

  const doSearch = () => {
    const typed = search.trim();
    if (typed === "") return clearSearch();
    applied.current = { search: typed, typesearch: mode };
    load({ search: typed, typesearch: mode });
  };
  const clearSearch = () => {
    applied.current = null;
    setSearch("");
    load({ search: "clearfilter" });
  };
  const goPage = (n: number) => {
    if (n < 1 || n > pages || n === page) return;
    load({ page: n, ...(applied.current ?? {}) }, document.activeElement === list.current);
  };
  const choose = (item: SelectItem | undefined) => {
    if (!item) return;
    onPick(item);
    onClose();
  };

  const onListKey = (e: KeyboardEvent) => {
    const last = items.length - 1;
    const move = (i: number) => {
      e.preventDefault();
      setCurrent(Math.max(0, Math.min(last, i)));
    };
    if (e.key === "ArrowDown") {
      if (current >= last && page < pages) {
        e.preventDefault();
        goPage(page + 1);
      } else move(current + 1);
    } else if (e.key === "ArrowUp") {
      if (current <= 0 && page > 1) {
        e.preventDefault();
        goPage(page - 1);
      } else move(current - 1);
    } else if (e.key === "Home") move(0);
    else if (e.key === "End") move(last);
    else if (e.key === "PageDown") {
      e.preventDefault();
      goPage(page + 1);
    } else if (e.key === "PageUp") {
      e.preventDefault();
      goPage(page - 1);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      choose(items[current]);
    }
  };

  useEffect(() => {
    list.current?.querySelector(".is-current")?.scrollIntoView({ block: "nearest" });
  }, [current, reply]);

  const option = (i: number) => `${ids}-o${i}`;
  const filtered = reply?.filtered || applied.current !== null;
  return (
    <Modal title={title || text("selectitem")} onClose={onClose} size="narrow" class="picker">
      <form class="picker-search" role="search"
        onSubmit={(e) => {
          e.preventDefault();
          doSearch();
        }}>
        <div class="search-box">
          <Icon path={mdiMagnify} size={20} class="search-icon" />
          <input class="input" type="search" data-autofocus value={search}
            placeholder={text("searchplace")} aria-label={text("searchplace")}
            onInput={(e) => {
              edits.current++;
              setSearch(e.currentTarget.value);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" && items.length > 0) {
                e.preventDefault();
                list.current?.focus();
              }
            }} />
          {filtered && (
            <button type="button" class="icon-button search-clear" aria-label={text("clear")}
              title={text("clear")} onClick={clearSearch}>
              <Icon path={mdiClose} size={18} />
            </button>
          )}
        </div>
        <select class="input select" aria-label={text("searchplace")} value={String(mode)}
          onChange={(e) => setMode(Number(e.currentTarget.value))}>
          <option value="0">{text("searchstart")}</option>
          <option value="1">{text("searchmiddle")}</option>
        </select>
        <button type="submit" class="visually-hidden" tabIndex={-1}>{text("searchplace")}</button>
      </form>
      {items.length > 0 ? (
        <ul ref={list} class="picker-list" role="listbox" tabIndex={0} aria-label={title || table}
          aria-activedescendant={option(current)} aria-busy={busy} onKeyDown={onListKey}>
          {items.map((item, i) => (
            <li key={item.id} id={option(i)} role="option" aria-selected={i === current}
              class={i === current ? "picker-item is-current" : "picker-item"}
              onMouseMove={() => i !== current && setCurrent(i)}
              onClick={() => choose(item)}>
              <span class="picker-name">{item.name || "—"}</span>
              <span class="picker-id">{item.id}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="picker-empty">{reply ? text("notfound") : ""}</p>
      )}
      {pages > 1 && (
        <div class="picker-pager">
          <button type="button" class="icon-button" aria-label="‹" disabled={page <= 1}
            onClick={() => goPage(page - 1)}>
            <Icon path={mdiChevronLeft} />
          </button>
          <span class="pager-text">{page} / {pages}</span>
          <button type="button" class="icon-button" aria-label="›" disabled={page >= pages}
            onClick={() => goPage(page + 1)}>
            <Icon path={mdiChevronRight} />
          </button>
        </div>
      )}
    </Modal>
  );
}
