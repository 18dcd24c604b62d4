// The records of the ticket routes, and the texts the server stores with HTML entities.
import type { Reply } from "../api";
import type { FileStorage } from "../card";

/** One message of a ticket. */
export interface TopicData {
  id: string;
  /** HTML rendered by the server from the stored text. */
  text: string;
  /** "DD.MM.YYYY hh:mm:ss", or empty. */
  time: string;
  /** The operator's name; empty for the customer. */
  user: string;
  isanswer: boolean;
  files?: FileStorage[];
}

/** A ticket as the ticket routes send it. */
export interface TicketResp extends Reply {
  id: number;
  open: boolean;
  title: string;
  username: string;
  /** The name of the operator holding the ticket; empty when nobody does. */
  locked: string;
  lockid: number;
  /** The requesting operator holds the ticket. */
  lockme: boolean;
  topics: TopicData[] | null;
}

/** The reply of the polling routes. */
export interface CheckResp extends Reply {
  counter?: number;
  /** Who wrote the last message: the operator's id, 0 for the customer. */
  user?: number;
}

const entities: Record<string, string> = {
  "&amp;": "&",
  "&#39;": "'",
  "&lt;": "<",
  "&gt;": ">",
  "&#34;": '"',
};

/**
 * A stored text (title, name, source, file name) as the text it stands for: the entities the
 * server stores such texts with are decoded once, in one pass, so "&amp;lt;" gives "&lt;". The
 * result goes into the page as text, never as markup.
 */
export function plain(value: unknown): string {
  if (value === undefined || value === null) return "";
  return String(value).replace(/&(?:amp|#39|lt|gt|#34);/g, (m) => entities[m]);
}
