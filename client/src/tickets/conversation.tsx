// A ticket's conversation: the message list and, where the viewer may answer, the answer box after
// it (also when the newest come first, so that a reversal keeps what is typed). The customer's
// page and the operators' ticket screen both show it.
import { useRef, useState } from "preact/hooks";

import { useClient, useLeaveGuard } from "../context";
import { AnswerBox } from "./answer";
import { MessageList } from "./messages";
import type { Side } from "./side";
import type { TicketResp } from "./types";

interface ConversationProps {
  ticket: TicketResp;
  side: Side;
  onTicket: (ticket: TicketResp) => void;
  reversed?: boolean;
}

/** Whether the viewer may answer: an open ticket that no other operator holds. */
export function canAnswer(ticket: TicketResp, side: Side): boolean {
  return Boolean(ticket.open) && (side.customer || !ticket.lockid || Boolean(ticket.lockme));
}

export function Conversation({ ticket, side, onTicket, reversed }: ConversationProps) {
  // The text being typed lives here, not in the answer box: the box goes while another operator
  // holds the ticket or it is closed (also when that is what refused the answer), and the text
  // comes back with it. Leaving the ticket with a text not sent asks first.
  const [draft, setDraft] = useState("");
  const unsent = useRef(false);
  unsent.current = draft.trim() !== "";
  useLeaveGuard(useClient(), unsent);
  return (
    <div class="conversation">
      <MessageList topics={ticket.topics ?? []} username={ticket.username} side={side}
        reversed={reversed} />
      {canAnswer(ticket, side) && (
        <AnswerBox key={ticket.id} ticket={ticket} side={side} onTicket={onTicket} value={draft}
          setValue={setDraft} />
      )}
    </div>
  );
}
