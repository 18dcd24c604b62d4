// A shown ticket: its first load, its reloads, and the polling that notices new messages. While
// the ticket is on screen its polling route is called every 10 seconds while the page is visible
// and every 60 seconds while it is hidden (the timer starts again when the visibility changes).
// When the count of messages exceeds the shown one the ticket is reloaded, and when the last
// message came from the other side the page title is marked until the page is seen again.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { jsonCall } from "../api";
import { useClient, useLatest } from "../context";
import { sideOf, type Side } from "./side";
import type { CheckResp, TicketResp } from "./types";

export const visiblePeriod = 10_000;
export const hiddenPeriod = 60_000;
const titleMark = "🔴 ";

const hidden = () => document.visibilityState === "hidden";

function markTitle(): void {
  if (!document.title.startsWith(titleMark)) document.title = titleMark + document.title;
}

function unmarkTitle(): void {
  if (document.title.startsWith(titleMark)) document.title = document.title.slice(titleMark.length);
}

interface Watch {
  shown: number;
  reload: () => void;
}

// Polls while on; a failed call stops it for good (until the screen opens again).
function usePolling(side: Side, id: string, on: boolean, watch: Watch): void {
  const current = useRef(watch);
  current.current = watch;
  useEffect(() => {
    if (!on) return;
    let timer = 0;
    let stopped = false;
    const schedule = () => {
      window.clearTimeout(timer);
      if (!stopped) timer = window.setTimeout(poll, hidden() ? hiddenPeriod : visiblePeriod);
    };
    const poll = () => {
      if (!hidden()) unmarkTitle();
      jsonCall<CheckResp>(side.checkRoute, { id, key: side.rand }, (reply) => {
        if (stopped) return;
        if ((Number(reply.counter) || 0) > current.current.shown) {
          current.current.reload();
          if (side.fromOther(Number(reply.user) || 0)) markTitle();
        }
        schedule();
      }, () => {
        stopped = true;
      });
    };
    const onVisibility = () => {
      if (!hidden()) unmarkTitle();
      schedule();
    };
    document.addEventListener("visibilitychange", onVisibility);
    schedule();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisibility);
      unmarkTitle();
    };
  }, [on, id, side]);
}

export interface ShownTicket {
  side: Side;
  ticket: TicketResp | null;
  /** The first load's failure; empty while none. */
  failure: string;
  /** Shows a reply of a ticket route (lock, close, answer) as the ticket. */
  replace: (ticket: TicketResp) => void;
  reload: () => void;
}

// The reply with its lists present, so that the screens need not ask.
function normal(reply: TicketResp): TicketResp {
  return { ...reply, topics: Array.isArray(reply.topics) ? reply.topics : [] };
}

/** Loads the ticket id (the customer's with rand) and keeps it up to date while shown. */
export function useTicket(id: string, rand?: string): ShownTicket {
  const client = useClient();
  const side = useMemo(() => sideOf(rand), [rand]);
  const [ticket, setTicket] = useState<TicketResp | null>(null);
  const [failure, setFailure] = useState("");
  const loaded = useRef(false);
  // A reload's reply is shown only when nothing newer was asked or shown after its call went, so
  // that a reload the poll asked for and answered late does not take back an answer, a lock or a
  // close shown meanwhile.
  const begin = useLatest();

  const show = (reply: TicketResp) => {
    loaded.current = true;
    setTicket(normal(reply));
  };
  const replace = (reply: TicketResp) => {
    begin();
    show(reply);
  };
  const reload = () => {
    const latest = begin();
    jsonCall<TicketResp>(side.ticketRoute, side.ticketBody(id), (reply) => {
      if (latest()) show(reply);
    }, (message) => {
      if (!loaded.current) setFailure(message);
      client.error(message);
    });
  };

  useEffect(() => {
    loaded.current = false;
    setTicket(null);
    setFailure("");
    reload();
  }, [id, side]);

  usePolling(side, id, ticket !== null, { shown: ticket?.topics?.length ?? 0, reload });
  return { side, ticket, failure, replace, reload };
}
