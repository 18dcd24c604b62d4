// The tickets of one state as cards, newest change first, with a pager.
import {
  mdiChevronLeft, mdiChevronRight, mdiClockOutline, mdiFaceAgent, mdiPageFirst, mdiPageLast,
  mdiTagOutline,
} from "@mdi/js";
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { jsonCall } from "../api";
import { useClient, useLatest } from "../context";
import { type TableResp, text } from "../data";
import { Icon } from "../icons";
import { PageButton } from "../table";
import { plain } from "./types";

/** Ticket states, in the order of the section's tabs. */
export const states = [
  { key: "waitanswer", state: 0 },
  { key: "tactive", state: 1 },
  { key: "archive", state: 2 },
];

const perPages = [10, 25, 50, 100];

/** A ticket row: column name to display text. */
export type Row = Record<string, string>;

/** The reply's rows as objects keyed by its column names. */
export function rowsOf(reply: TableResp): Row[] {
  const names = (reply.columns ?? []).map((c) => c.name);
  return (reply.values ?? []).map((values) => {
    const row: Row = {};
    names.forEach((name, i) => (row[name] = values[i] ?? ""));
    return row;
  });
}

/** One ticket as a card; children (a search snippet) go under the title. */
export function TicketCard({ row, closed, children }: {
  row: Row;
  closed: boolean;
  children?: ComponentChildren;
}) {
  const client = useClient();
  const title = plain(row.title);
  // The display text of the last answering operator; nothing when the customer wrote last.
  const operator = row.userid && row.userid !== "0" ? plain(row.userid) : "";
  const source = plain(row.source);
  // A click anywhere on the card opens the ticket, the button's too (it reaches the card), but
  // not the click that ends dragging over the card's text to select a piece of it.
  const pressed = useRef<{ x: number; y: number } | null>(null);
  const openTicket = (e: MouseEvent) => {
    const from = pressed.current;
    pressed.current = null;
    if (e.detail > 0 && from && Math.hypot(e.clientX - from.x, e.clientY - from.y) > 4) return;
    client.target(`tickets/${row.id}`);
  };
  return (
    <li class={children ? "ticket-card has-extra" : "ticket-card"} data-id={row.id}
      onMouseDown={(e) => (pressed.current = { x: e.clientX, y: e.clientY })}
      onClick={openTicket}>
      <div class="ticket-card-head">
        {title && <h3 class="ticket-card-title">{title}</h3>}
        <span class="ticket-card-no">#{row.id}</span>
      </div>
      {children}
      <div class="ticket-card-meta">
        {row.last && row.last !== "0" && (
          <span class="ticket-card-time">
            <Icon path={mdiClockOutline} size={16} />
            <span>{row.last}</span>
          </span>
        )}
        {operator && (
          <span class={closed ? "ticket-card-operator is-closed" : "ticket-card-operator"}>
            <Icon path={mdiFaceAgent} size={18} />
            <span>{operator}</span>
          </span>
        )}
        {source && (
          <span class="ticket-card-source">
            <Icon path={mdiTagOutline} size={16} />
            <span>{source}</span>
          </span>
        )}
      </div>
      <button type="button" class="btn btn-quiet ticket-card-go"
        aria-label={`${text("goto")} #${row.id}${title ? ` ${title}` : ""}`}>
        {text("goto")}
      </button>
    </li>
  );
}

interface Paging {
  page?: number;
  perpage?: number;
}

/** The list of one ticket state. */
export function TicketList({ state }: { state: number }) {
  const client = useClient();
  const [reply, setReply] = useState<TableResp | null>(null);
  const [failure, setFailure] = useState("");
  const begin = useLatest();

  const load = (paging: Paging = {}) => {
    const body: Record<string, number> = { state };
    if (paging.page) body.page = paging.page;
    if (paging.perpage) body.perpage = paging.perpage;
    const latest = begin();
    jsonCall<TableResp>("tickets/list", body, (r) => {
      if (!latest()) return;
      setFailure("");
      setReply(r);
    }, (message) => {
      if (!latest()) return;
      if (!reply) setFailure(message);
      client.error(message);
    });
  };
  useEffect(() => load(), [state]);

  if (failure) {
    return (
      <div class="empty">
        <p>{failure}</p>
      </div>
    );
  }
  if (!reply) return <div class="loading" aria-busy="true" />;

  const rows = rowsOf(reply);
  const page = reply.page || 1;
  const pages = Math.max(1, reply.pages || 1);
  const perpage = reply.perpage || 25;
  const go = (to: number) => load({ page: to, perpage });
  if (rows.length === 0) {
    return (
      <div class="empty ticket-empty">
        <p>{text("notickets")}</p>
      </div>
    );
  }
  return (
    <div class="ticket-list">
      <ul class="ticket-cards">
        {rows.map((row) => <TicketCard key={row.id} row={row} closed={state === 2} />)}
      </ul>
      <div class="pager">
        <label class="perpage">
          <span>{text("recperpage")}</span>
          <select class="input select" value={String(perpage)}
            onChange={(e) => load({ perpage: Number(e.currentTarget.value) })}>
            {[...new Set([...perPages, perpage])].sort((a, b) => a - b).map((n) => (
              <option key={n} value={String(n)}>{n}</option>
            ))}
          </select>
        </label>
        <span class="pager-count">{text("total")}: {reply.count ?? rows.length}</span>
        <span class="spacer" />
        <nav class="pager-nav" aria-label={text("pages")}>
          <PageButton caption="firstpage" icon={mdiPageFirst} off={page <= 1} go={() => go(1)} />
          <PageButton caption="prevpage" icon={mdiChevronLeft} off={page <= 1}
            go={() => go(page - 1)} />
          <span class="pager-text" aria-live="polite">{page} / {pages}</span>
          <PageButton caption="nextpage" icon={mdiChevronRight} off={page >= pages}
            go={() => go(page + 1)} />
          <PageButton caption="lastpage" icon={mdiPageLast} off={page >= pages}
            go={() => go(pages)} />
        </nav>
      </div>
    </div>
  );
}
