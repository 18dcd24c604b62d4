// The tickets section: three tabs with the lists of the ticket states, and the ticket screen,
// opened as the section path "tickets/" followed by the ticket number (so a reload keeps it).
import "../styles/tickets.css";

import { mdiArchiveOutline, mdiChatProcessingOutline, mdiClockAlertOutline } from "@mdi/js";

import { useState } from "preact/hooks";

import type { Place } from "../app/place";
import { text } from "../lang";
import { Tabs } from "../tabs";
import { states, TicketList } from "./list";
import { SearchBox, SearchResults } from "./search";
import { TicketScreen } from "./ticket";

const icons = [mdiClockAlertOutline, mdiChatProcessingOutline, mdiArchiveOutline];

/** The ticket number a section path names, or "" for the lists. */
export function ticketOf(path: string): string {
  const m = /^tickets\/(\d+)$/.exec(path);
  return m ? m[1] : "";
}

/** The content of "tickets" and its ticket paths. */
export function Tickets({ place }: { place: Place }) {
  // The search stays while a found ticket is opened and closed again.
  const [query, setQuery] = useState("");
  const id = ticketOf(place.path);
  if (id) return <TicketScreen key={id} id={id} />;
  const tabs = states.map((s, i) => ({ key: s.key, title: text(s.key), icon: icons[i] }));
  return (
    <div class="ticket-tabs">
      <SearchBox value={query} onSearch={setQuery} />
      <Tabs section="tickets" tabs={tabs} label={place.item?.title || text("tickets")}>
        {(tab) => {
          const state = states.find((s) => s.key === tab.key)?.state ?? 0;
          if (query) return <SearchResults key={tab.key} query={query} state={state} />;
          return <TicketList key={tab.key} state={state} />;
        }}
      </Tabs>
    </div>
  );
}
