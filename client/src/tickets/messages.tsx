// The messages of a ticket, for operators and customers alike: time, author, the text the server
// rendered, and the attached files with their previews and links.
import { mdiAccount, mdiDownload, mdiFaceAgent, mdiOpenInNew, mdiPaperclip } from "@mdi/js";

import type { FileStorage } from "../card";
import { fileSize } from "../format";
import { Icon } from "../icons";
import { text } from "../lang";
import type { Side } from "./side";
import { plain, type TopicData } from "./types";

function isPicture(file: FileStorage): boolean {
  return (file.mime ?? "").startsWith("image/");
}

function FileItem({ file, side }: { file: FileStorage; side: Side }) {
  const name = plain(file.name);
  // A stored thumbnail when there is one (reduced pictures); another picture the browser can
  // show is shown itself, kept small by the style sheet.
  const thumb = file.preview ? side.fileURL("preview", file)
    : isPicture(file) && file.open ? side.fileURL("openfile", file)
    : "";
  const open = side.fileURL("openfile", file);
  return (
    <li class="msg-file">
      {thumb ? (
        <a class="msg-thumb" href={open} target="_blank" rel="noopener"
          aria-label={`${text("open")} ${name}`}>
          <img src={thumb} alt={name} loading="lazy" />
        </a>
      ) : (
        <Icon path={mdiPaperclip} size={18} class="file-icon" />
      )}
      <span class="msg-file-name">{name}</span>
      {typeof file.size === "number" && <span class="file-size">{fileSize(file.size)}</span>}
      {file.open && (
        <a class="icon-button" href={open} target="_blank" rel="noopener"
          aria-label={`${text("open")} ${name}`} title={text("open")}>
          <Icon path={mdiOpenInNew} size={18} />
        </a>
      )}
      <a class="icon-button" href={side.fileURL("download", file)} download={name}
        aria-label={`${text("download")} ${name}`} title={text("download")}>
        <Icon path={mdiDownload} size={18} />
      </a>
    </li>
  );
}

function Message({ topic, username, side }: { topic: TopicData; username: string; side: Side }) {
  const operator = Boolean(topic.isanswer);
  const who = operator ? plain(topic.user) || text("operator") : username || text("customer");
  const files = (topic.files ?? []).filter((f) => f && f.name);
  return (
    <li class={operator ? "msg msg-operator" : "msg msg-customer"} data-id={topic.id}>
      <div class="msg-head">
        <Icon path={operator ? mdiFaceAgent : mdiAccount} size={20} class="msg-icon" />
        <span class="msg-author">{who}</span>
        {topic.time && <em class="msg-time">{topic.time}</em>}
      </div>
      {/* The only markup the client inserts: the message as the server rendered it. */}
      <div class="msg-text" dangerouslySetInnerHTML={{ __html: String(topic.text ?? "") }} />
      {files.length > 0 && (
        <ul class="msg-files">
          {files.map((f) => <FileItem key={f.id} file={f} side={side} />)}
        </ul>
      )}
    </li>
  );
}

interface MessageListProps {
  topics: TopicData[];
  /** The customer's name as the ticket stores it. */
  username: string;
  side: Side;
  reversed?: boolean;
}

/** The messages in order, or newest first when reversed. */
export function MessageList({ topics, username, side, reversed }: MessageListProps) {
  const list = reversed ? [...topics].reverse() : topics;
  const name = plain(username);
  return (
    <ol class="messages" aria-label={text("messages")}>
      {list.map((t) => <Message key={t.id} topic={t} username={name} side={side} />)}
    </ol>
  );
}
