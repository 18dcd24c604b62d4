// Who is looking at a ticket: an operator (signed in, the "tickets/" and "api/" routes) or the
// customer on the public ticket page (the ticket's key half, the "pub/" routes). The message list,
// the answer box and the polling take their routes and captions from here.
import { routeURL } from "../api";
import type { FileStorage } from "../card";
import { text } from "../lang";

export type FileDelivery = "preview" | "download" | "openfile";

export interface Side {
  /** The customer's page (it passes the ticket's key half). */
  customer: boolean;
  /** The key half the customer's calls carry; empty for operators. */
  rand: string;
  ticketRoute: string;
  answerRoute: string;
  checkRoute: string;
  /** The body of the ticket call for a ticket id. */
  ticketBody: (id: string) => Record<string, unknown>;
  /** The address of a file's delivery. */
  fileURL: (kind: FileDelivery, file: FileStorage) => string;
  /** The caption of the answer box's text. */
  valueTitle: string;
  /** Whether the last message, written by user (0 the customer), came from the other side. */
  fromOther: (user: number) => boolean;
}

const operatorSide: Side = {
  customer: false,
  rand: "",
  ticketRoute: "tickets/ticket",
  answerRoute: "tickets/answer",
  checkRoute: "tickets/check",
  ticketBody: (id) => ({ id }),
  fileURL: (kind, file) => routeURL(`api/${kind}?id=${encodeURIComponent(String(file.id))}`),
  get valueTitle() {
    return text("answertitle");
  },
  fromOther: (user) => user === 0,
};

function customerSide(rand: string): Side {
  return {
    customer: true,
    rand,
    ticketRoute: "pub/ticket",
    answerRoute: "pub/answer",
    checkRoute: "pub/check",
    ticketBody: (id) => ({ id, key: rand }),
    fileURL: (kind, file) => routeURL(`pub/${kind}/${encodeURIComponent(file.hash ?? "")}`),
    valueTitle: text("messagetitle"),
    fromOther: (user) => user > 0,
  };
}

/** The operators' side without a key half, the customer's with one. */
export function sideOf(rand?: string): Side {
  return rand ? customerSide(rand) : operatorSide;
}
