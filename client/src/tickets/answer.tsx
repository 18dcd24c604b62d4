// The answer box under a ticket's messages: the required text, a paperclip that shows a file field
// for up to five files, send and clear. The text stays when the server refuses the answer with a
// message (the ticket was taken, or its history changed); the chosen files go either way. The
// text is kept by the box's owner, so that it outlives the box.
import { mdiFilePlusOutline, mdiPaperclip, mdiSend } from "@mdi/js";
import { useId, useRef, useState } from "preact/hooks";

import { saveCall } from "../api";
import { useClient } from "../context";
import { fileSize } from "../format";
import { Icon } from "../icons";
import { text } from "../lang";
import type { Side } from "./side";
import type { TicketResp } from "./types";

/** The most files one answer carries. */
export const maxFiles = 5;

interface AnswerProps {
  ticket: TicketResp;
  side: Side;
  /** Gets the reply, which replaces the shown ticket. */
  onTicket: (ticket: TicketResp) => void;
  /** The text typed. */
  value: string;
  setValue: (value: string) => void;
}

export function AnswerBox({ ticket, side, onTicket, value, setValue }: AnswerProps) {
  const client = useClient();
  const ids = useId();
  const [attaching, setAttaching] = useState(false);
  const [files, setFiles] = useState<File[]>([]);
  const [tooMany, setTooMany] = useState(false);
  const [sending, setSending] = useState(false);
  // Upload progress in percent while files go out; null otherwise.
  const [progress, setProgress] = useState<number | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const form = useRef<HTMLFormElement>(null);
  // A button that goes disabled under the focus drops it: give it to the text instead.
  const keepFocus = () => {
    const active = document.activeElement;
    if (!active || active === document.body || form.current?.contains(active)) {
      textArea.current?.focus();
    }
  };
  const entered = value !== "" || files.length > 0;

  const dropFiles = () => {
    setFiles([]);
    setTooMany(false);
    if (fileInput.current) fileInput.current.value = "";
  };
  const clear = () => {
    setValue("");
    dropFiles();
    keepFocus();
  };

  const send = () => {
    if (sending || !entered) return;
    const values = {
      id: String(ticket.id),
      key: side.rand,
      value,
      count: (ticket.topics ?? []).length,
    };
    const withFiles = files.length > 0;
    setSending(true);
    if (withFiles) setProgress(0);
    const done = () => {
      setSending(false);
      setProgress(null);
    };
    saveCall<TicketResp>(side.answerRoute, values, {
      asis: true,
      // The server names the caption the same on both sides.
      req: { value: text("answertitle") },
      files: { attach: files },
      progress: withFiles
        ? (sent, total) =>
          setProgress(total > 0 ? Math.min(100, Math.round((sent / total) * 100)) : 0)
        : undefined,
    }, (reply) => {
      done();
      dropFiles();
      keepFocus();
      if (typeof reply.message === "string" && reply.message !== "") {
        client.error(reply.message);
      } else {
        setValue("");
        setAttaching(false);
      }
      onTicket(reply);
    }, (message) => {
      done();
      client.error(message);
    });
  };

  const textId = `${ids}-value`;
  const filesId = `${ids}-attach`;
  return (
    <form ref={form} class="answer" aria-busy={sending} noValidate onSubmit={(e) => {
      e.preventDefault();
      send();
    }}>
      <label class="cf-label" for={textId}>
        {side.valueTitle}
        <span class="req" aria-hidden="true"> *</span>
      </label>
      <textarea ref={textArea} id={textId} class="input textarea answer-text" rows={5}
        value={value} aria-required="true" readOnly={sending} title={text("hotkeysend")}
        onInput={(e) => setValue(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            send();
          }
        }} />
      {attaching && (
        <div class="answer-files">
          {/* The browser's own file button speaks the browser's language; this one ours. */}
          <label class="btn btn-quiet file-pick">
            <input id={filesId} ref={fileInput} class="visually-hidden answer-file" type="file"
              name="attach" multiple disabled={sending}
              onChange={(e) => {
                const chosen = Array.from(e.currentTarget.files ?? []);
                setTooMany(chosen.length > maxFiles);
                setFiles(chosen.slice(0, maxFiles));
              }} />
            <Icon path={mdiFilePlusOutline} size={18} />
            <span>{text("attachtitle")}</span>
          </label>
          {tooMany && <p class="answer-note" role="alert">{text("maxfiles")}</p>}
          {files.length > 0 && (
            <ul class="file-list file-chosen">
              {files.map((f, i) => (
                <li key={`${f.name}-${i}`} class="file">
                  <Icon path={mdiPaperclip} size={18} class="file-icon" />
                  <span class="file-name">{f.name}</span>
                  <span class="file-size">{fileSize(f.size)}</span>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {progress !== null && (
        <div class="answer-progress" role="status">
          <span>{text("uploading")}</span>
          <progress max={100} value={progress} aria-label={text("uploading")} />
          <span class="answer-percent">{progress}%</span>
        </div>
      )}
      <div class="answer-actions">
        <button type="button" class="btn btn-tool answer-attach" aria-pressed={attaching}
          aria-controls={attaching ? filesId : undefined} disabled={sending}
          onClick={() => {
            if (attaching) dropFiles();
            setAttaching(!attaching);
          }}>
          <Icon path={mdiPaperclip} size={18} />
          <span>{text("attach")}</span>
        </button>
        <span class="spacer" />
        <button type="button" class="btn answer-clear" disabled={!entered || sending}
          onClick={clear}>
          {text("clear")}
        </button>
        <button type="submit" class="btn btn-primary answer-send" disabled={!entered}
          aria-disabled={sending}>
          <Icon path={mdiSend} size={18} />
          <span>{text("send")}</span>
        </button>
      </div>
    </form>
  );
}
