// The operators' ticket screen: a toolbar (back, to the end, reverse order, the number and the
// state), the title with its card, the lock and close controls, and the conversation.
import {
  mdiAccount, mdiArrowLeft, mdiChevronDoubleDown, mdiLockOpenVariantOutline, mdiLockOutline,
  mdiPencilOutline, mdiSwapVertical,
} from "@mdi/js";
import { useRef, useState } from "preact/hooks";

import { jsonCall } from "../api";
import { CardDialog } from "../card";
import { useClient } from "../context";
import { Icon } from "../icons";
import { text } from "../lang";
import { LoadFailure } from "../load";
import { Conversation } from "./conversation";
import { useTicket } from "./poll";
import { plain, type TicketResp } from "./types";

function Tool(props: { icon: string; caption: string; pressed?: boolean; onClick: () => void }) {
  return (
    <button type="button" class="btn btn-tool" aria-pressed={props.pressed}
      aria-label={props.caption} title={props.caption} onClick={props.onClick}>
      <Icon path={props.icon} size={20} />
      <span class="tool-caption">{props.caption}</span>
    </button>
  );
}

/** The ticket with the given number. */
export function TicketScreen({ id }: { id: string }) {
  const client = useClient();
  const { side, ticket, failure, replace, reload } = useTicket(id);
  const [reversed, setReversed] = useState(false);
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const end = useRef<HTMLDivElement>(null);
  const back = () => client.target("tickets");

  // Lock and close answer with the ticket; a refusal comes as its "message". The buttons are
  // only marked busy meanwhile: disabled, they would drop the keyboard focus.
  const act = (route: string, body: Record<string, unknown>) => {
    if (busy) return;
    setBusy(true);
    jsonCall<TicketResp>(route, body, (reply) => {
      setBusy(false);
      if (typeof reply.message === "string" && reply.message !== "") client.error(reply.message);
      replace(reply);
    }, (message) => {
      setBusy(false);
      client.error(message);
    });
  };

  const toolbar = (
    <div class="ticket-toolbar" role="toolbar" aria-label={`#${id}`}>
      <Tool icon={mdiArrowLeft} caption={text("back")} onClick={back} />
      {ticket && (
        <>
          <Tool icon={mdiChevronDoubleDown} caption={text("todown")}
            onClick={() => end.current?.scrollIntoView({ block: "end" })} />
          <Tool icon={mdiSwapVertical} caption={text("reverse")} pressed={reversed}
            onClick={() => setReversed(!reversed)} />
        </>
      )}
      <span class="spacer" />
      <div class="ticket-number">
        <strong>#{id}</strong>
        {ticket && (
          <span class={ticket.open ? "ticket-state is-open" : "ticket-state is-closed"}>
            {text(ticket.open ? "isopen" : "isclosed")}
          </span>
        )}
      </div>
    </div>
  );

  if (failure) {
    return (
      <section class="ticket-screen">
        {toolbar}
        <LoadFailure text={failure} />
      </section>
    );
  }
  if (!ticket) {
    return (
      <section class="ticket-screen">
        {toolbar}
        <div class="loading" aria-busy="true" />
      </section>
    );
  }

  const ticketId = String(ticket.id);
  const title = plain(ticket.title);
  const byOther = ticket.lockid > 0 && !ticket.lockme;
  return (
    <section class="ticket-screen" aria-labelledby="ticket-title">
      {toolbar}
      <div class="ticket-head">
        <h2 id="ticket-title" class={title ? "ticket-title" : "ticket-title is-untitled"}>
          {title || text("notitle")}
        </h2>
        <button type="button" class="icon-button ticket-edit" aria-label={text("changetitle")}
          title={text("changetitle")} aria-haspopup="dialog" onClick={() => setEditing(true)}>
          <Icon path={mdiPencilOutline} size={20} />
        </button>
      </div>
      <div class="ticket-controls" aria-busy={busy}>
        {ticket.username && (
          <p class="ticket-customer">
            <Icon path={mdiAccount} size={18} />
            <span>{plain(ticket.username)}</span>
          </p>
        )}
        {ticket.lockid > 0 && (
          <p class={byOther ? "ticket-lock is-other" : "ticket-lock is-mine"} role="status">
            <Icon path={mdiLockOutline} size={18} />
            <span>{text("lockedticket")} ({plain(ticket.locked)})</span>
          </p>
        )}
        <span class="spacer" />
        {ticket.open && !byOther && (
          <button type="button" class="btn ticket-lock-button" aria-disabled={busy}
            onClick={() => act("tickets/lock", { id: ticketId, lock: !ticket.lockme })}>
            <Icon path={ticket.lockme ? mdiLockOpenVariantOutline : mdiLockOutline} size={18} />
            <span>{text(ticket.lockme ? "unlockticket" : "lockticket")}</span>
          </button>
        )}
        <button type="button" class="btn ticket-close-button" aria-disabled={busy}
          onClick={() => act("tickets/close", { id: ticketId, close: ticket.open })}>
          {text(ticket.open ? "closeticket" : "openticket")}
        </button>
      </div>
      <Conversation key={ticketId} ticket={ticket} side={side} onTicket={replace}
        reversed={reversed} />
      <div ref={end} class="ticket-end" />
      {editing && (
        <CardDialog name="tickettitle" id={ticketId} title={text("changetitle")}
          prepare={(values) => ({ ...values, title: plain(values.title) })}
          onSaved={() => reload()} onClose={() => setEditing(false)} />
      )}
    </section>
  );
}
