// Ticket search: the box at the top of the ticket section ("/" focuses it) and the results, as
// ticket cards with the matching part of a message, filtered by the state of the chosen tab.
import "../styles/search.css";

import { mdiChevronLeft, mdiChevronRight, mdiClose, mdiMagnify } from "@mdi/js";
import { useEffect, useRef, useState } from "preact/hooks";

import { jsonCall, type Reply } from "../api";
import { useClient, useLatest } from "../context";
import { text } from "../data";
import { Icon } from "../icons";
import { PageButton } from "../table";
import { TicketCard } from "./list";

/** One found ticket as "tickets/search" sends it. */
interface SearchHit {
  id: number;
  /** As stored, with HTML entities, like the ticket lists' titles. */
  title: string;
  state: number;
  last: string;
  /** Where the ticket came from, and the name of the operator who answered last, as stored. */
  source?: string;
  operator?: string;
  /** Server-made HTML: the message text escaped, the matched words in <mark>. */
  snippet?: string;
}

interface SearchResp extends Reply {
  count: number;
  page: number;
  pages: number;
  perpage: number;
  rows: SearchHit[];
  /** More messages matched than the server ranked: the count is a lower bound. */
  more?: boolean;
}

// A key typed into a field is text, not a shortcut.
function typing(target: EventTarget | null): boolean {
  const e = target as HTMLElement | null;
  if (!e) return false;
  return e.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(e.tagName);
}

/** The search box; onSearch gets the text once typing pauses (and at once on Enter). */
export function SearchBox({ value, onSearch }: { value: string; onSearch: (q: string) => void }) {
  const [draft, setDraft] = useState(value);
  const input = useRef<HTMLInputElement>(null);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "/" || e.ctrlKey || e.metaKey || e.altKey || typing(e.target)) return;
      if (document.querySelector('[role="dialog"]')) return;
      e.preventDefault();
      input.current?.focus();
      input.current?.select();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      window.clearTimeout(timer.current);
    };
  }, []);

  const send = (q: string, wait: number) => {
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => onSearch(q.trim()), wait);
  };
  const clear = () => {
    setDraft("");
    send("", 0);
    input.current?.focus();
  };

  return (
    <form class="ticket-search" role="search" onSubmit={(e) => {
      e.preventDefault();
      send(draft, 0);
    }}>
      <Icon path={mdiMagnify} size={20} class="ticket-search-icon" />
      <input ref={input} type="search" class="input ticket-search-input" value={draft}
        placeholder={`${text("searchplace")} ( / )`} aria-label={text("searchplace")}
        aria-keyshortcuts="/" maxLength={256} autocomplete="off"
        onInput={(e) => {
          setDraft(e.currentTarget.value);
          send(e.currentTarget.value, 300);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape" && draft) {
            e.preventDefault();
            clear();
          }
        }} />
      {draft && (
        <button type="button" class="btn btn-quiet btn-icon ticket-search-clear"
          aria-label={text("clear")} title={text("clear")} onClick={clear}>
          <Icon path={mdiClose} size={18} />
        </button>
      )}
    </form>
  );
}

// The longest search text the server takes, in bytes, and the most words (a quoted phrase
// counting as one) it may hold.
const maxQueryBytes = 256;
const maxQueryTerms = 12;

const byteLength = (s: string) => new TextEncoder().encode(s).length;

/**
 * The query within the server's limits. A longer text, such as a sentence pasted from a message,
 * is searched by as many of its first words as fit; `cut` tells that the rest was left out. Words
 * and quoted phrases are split as the server splits them; a piece without a letter or a digit
 * is no word there and counts for nothing.
 */
export function withinLimits(query: string): { query: string; cut: boolean } {
  const pieces = query.match(/"[^"]*"?\**|[^\s"]+/gu) ?? [];
  let words = 0;
  let bytes = -1; // the pieces so far, one space between each two
  for (const [i, piece] of pieces.entries()) {
    if (/[\p{L}\p{N}]/u.test(piece)) words++;
    bytes += 1 + byteLength(piece);
    if (words > maxQueryTerms || bytes > maxQueryBytes) {
      return { query: pieces.slice(0, i).join(" "), cut: true };
    }
  }
  // Every word fits; only runs of spaces may make the text too long.
  return { query: byteLength(query) <= maxQueryBytes ? query : pieces.join(" "), cut: false };
}

/**
 * The query as it is sent: the last word, unless it is quoted, a number or a prefix already,
 * also stands for the longer words it begins, so that a word found while it is still typed, or
 * typed without its ending ("заказ" for "заказа", "принтер" for "принтеры"), finds them.
 */
export function asTyped(query: string): string {
  const last = /(?:^|\s)([^\s"*#]+)$/u.exec(query)?.[1];
  if (!last || /^\d+$/u.test(last) || [...last].length < 3) return query;
  const sent = query + "*";
  return byteLength(sent) <= maxQueryBytes ? sent : query;
}

/** The tickets of one state that match the query, best match first. */
export function SearchResults({ query, state }: { query: string; state: number }) {
  const client = useClient();
  const [reply, setReply] = useState<SearchResp | null>(null);
  const [failure, setFailure] = useState("");
  const begin = useLatest();

  const limited = withinLimits(query);
  const load = (page = 1) => {
    const latest = begin();
    const sent = limited.cut ? limited.query : asTyped(query);
    jsonCall<SearchResp>("tickets/search", { query: sent, state, page }, (r) => {
      if (!latest()) return;
      setFailure("");
      setReply(r);
    }, (message) => {
      if (!latest()) return;
      setFailure(message);
      client.error(message);
    });
  };
  useEffect(() => load(), [query, state]);

  if (failure) {
    return (
      <div class="empty">
        <p>{failure}</p>
      </div>
    );
  }
  if (!reply) return <div class="loading" aria-busy="true" />;
  const rows = reply.rows ?? [];
  const cut = limited.cut && (
    <p class="ticket-search-cut">{text("searchcut")}</p>
  );
  if (rows.length === 0) {
    return (
      <div class="empty ticket-empty ticket-search-empty" role="status">
        {cut}
        <p>{text("notfound")}</p>
      </div>
    );
  }
  const page = reply.page || 1;
  const pages = Math.max(1, reply.pages || 1);
  return (
    <div class="ticket-list ticket-search-results">
      {cut}
      <ul class="ticket-cards">
        {rows.map((hit) => (
          <TicketCard key={hit.id} closed={hit.state === 2}
            row={{ id: String(hit.id), title: hit.title, last: hit.last,
              source: hit.source ?? "", userid: hit.operator ?? "" }}>
            {hit.snippet && (
              <p class="ticket-card-snippet"
                // Escaped by the server before it added the marks: no stored text is markup.
                dangerouslySetInnerHTML={{ __html: hit.snippet }} />
            )}
          </TicketCard>
        ))}
      </ul>
      <div class="pager">
        <span class="pager-count">{text("total")}: {reply.count}{reply.more ? "+" : ""}</span>
        <span class="spacer" />
        {pages > 1 && (
          <nav class="pager-nav" aria-label={text("pages")}>
            <PageButton caption="prevpage" icon={mdiChevronLeft} off={page <= 1}
              go={() => load(page - 1)} />
            <span class="pager-text" aria-live="polite">{page} / {pages}</span>
            <PageButton caption="nextpage" icon={mdiChevronRight} off={page >= pages}
              go={() => load(page + 1)} />
          </nav>
        )}
      </div>
    </div>
  );
}
