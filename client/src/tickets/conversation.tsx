// A ticket's conversation: the message list and, where the viewer may answer, the answer box after
// it (also when the newest come first, so that a reversal keeps what is typed). The customer's
// page and the operators' ticket screen both show it.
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
  return (
    <div class="conversation">
      <MessageList topics={ticket.topics ?? []} username={ticket.username} side={side}
        reversed={reversed} />
      {canAnswer(ticket, side) && (
        <AnswerBox key={ticket.id} ticket={ticket} side={side} onTicket={onTicket} />
      )}
    </div>
  );
}
