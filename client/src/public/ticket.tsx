// The customer's ticket page: the ticket's subject, number and state, the conversation with the
// answer box while the ticket is open, and the polling that brings the operators' answers.
import { mdiArrowDown, mdiCheckCircleOutline } from "@mdi/js";
import { useRef } from "preact/hooks";

import { Icon } from "../icons";
import { text } from "../lang";
import { LoadFailure } from "../load";
import { Conversation } from "../tickets/conversation";
import { useTicket } from "../tickets/poll";
import { plain } from "../tickets/types";
import { customerText } from "./errors";

export interface CustomerTicketProps {
  id: string;
  rand: string;
}

export function CustomerTicket({ id, rand }: CustomerTicketProps) {
  const { side, ticket, failure, replace } = useTicket(id, rand);
  const end = useRef<HTMLDivElement>(null);
  const number = `${text("ticketno")}${id}`;

  if (failure) {
    return (
      <section class="card public-card">
        <h1 class="public-title">{number}</h1>
        <LoadFailure text={customerText(failure)} />
      </section>
    );
  }
  if (!ticket) {
    return (
      <section class="card public-card" aria-busy="true">
        <h1 class="public-title">{number}</h1>
        <div class="loading" />
      </section>
    );
  }
  const title = plain(ticket.title);
  const many = (ticket.topics ?? []).length > 3;
  return (
    <section class="card public-card public-ticket" aria-labelledby="ticket-title">
      <div class="public-ticket-head">
        <div>
          <p class="public-muted">{number}</p>
          <h1 id="ticket-title" class="public-title">{title || text("notitle")}</h1>
        </div>
        <span class={ticket.open ? "ticket-state is-open" : "ticket-state is-closed"}>
          {text(ticket.open ? "isopen" : "isclosed")}
        </span>
      </div>
      {many && ticket.open && (
        <button type="button" class="btn btn-quiet public-down"
          onClick={() => end.current?.scrollIntoView({ block: "end", behavior: "smooth" })}>
          <Icon path={mdiArrowDown} size={18} />
          <span>{text("toanswer")}</span>
        </button>
      )}
      <Conversation ticket={ticket} side={side} onTicket={replace} />
      {!ticket.open && (
        <p class="public-closed" role="status">
          <Icon path={mdiCheckCircleOutline} size={20} />
          <span>{text("ticketclosed")}</span>
        </p>
      )}
      <div ref={end} />
    </section>
  );
}
