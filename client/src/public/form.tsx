// The public form page: the customer's open tickets from this browser, and the form that sends
// a new one (name, subject, the required text, up to five files), after which the browser goes
// to the new ticket's page.
import { mdiAlertCircleOutline, mdiChevronRight, mdiSend } from "@mdi/js";
import { useEffect, useId, useState } from "preact/hooks";

import { jsonCall, type Reply, saveCall } from "../api";
import { Icon } from "../icons";
import { text } from "../lang";
import { maxFiles } from "../tickets/answer";
import { plain } from "../tickets/types";
import { customerText } from "./errors";
import { FilePick, percentOf, Progress } from "./files";
import { addKey, storedKeys, storeKeys } from "./keys";

/** The form as the page carries it. */
export interface PublicForm {
  ID?: number;
  name?: string;
  title?: string;
  /** HTML the server rendered from the form's note. */
  note?: string;
}

interface HistoryTicket {
  title: string;
  link: string;
  date: string;
}

interface HistoryResp extends Reply {
  tickets?: HistoryTicket[] | null;
  history?: string[] | null;
}

interface FormResp extends Reply {
  ticket?: string;
  hash?: string;
}

// The customer's open tickets made through this form in this browser; the server's answer
// replaces the stored keys, so closed and unknown ones drop out.
function useHistory(formkey: string): { tickets: HistoryTicket[]; failure: string } {
  const [tickets, setTickets] = useState<HistoryTicket[]>([]);
  const [failure, setFailure] = useState("");
  useEffect(() => {
    const keys = storedKeys(formkey);
    if (keys.length === 0) return;
    jsonCall<HistoryResp>("pub/history", { history: keys }, (reply) => {
      storeKeys(formkey, Array.isArray(reply.history) ? reply.history : []);
      setTickets(Array.isArray(reply.tickets) ? reply.tickets : []);
    }, setFailure);
  }, [formkey]);
  return { tickets, failure };
}

function OpenTickets({ tickets, failure }: { tickets: HistoryTicket[]; failure: string }) {
  if (tickets.length === 0 && !failure) return null;
  return (
    <section class="card public-card public-history" aria-labelledby="history-title">
      <h2 id="history-title">{text("openedtickets")}</h2>
      {failure ? (
        <p class="public-muted" role="status">{text("historyfail")} {customerText(failure)}</p>
      ) : (
        <ul class="public-tickets">
          {tickets.map((t) => (
            <li key={t.link}>
              <a href={t.link}>
                <span class="public-ticket-title">{plain(t.title) || text("notitle")}</span>
                <small>{t.date}</small>
                <Icon path={mdiChevronRight} size={20} />
              </a>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface FormPageProps {
  form: PublicForm | null;
  formkey: string;
}

export function FormPage({ form, formkey }: FormPageProps) {
  const ids = useId();
  const history = useHistory(formkey);
  const [username, setUsername] = useState("");
  const [title, setTitle] = useState("");
  const [message, setMessage] = useState("");
  const [files, setFiles] = useState<File[]>([]);
  const [tooMany, setTooMany] = useState(false);
  const [sending, setSending] = useState(false);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState("");

  const send = () => {
    if (sending) return;
    setError("");
    const values = { username, title, text: message, source: form?.name ?? "" };
    const withFiles = files.length > 0;
    setSending(true);
    if (withFiles) setProgress(0);
    const done = () => {
      setSending(false);
      setProgress(null);
    };
    saveCall<FormResp>("tickets/post", values, {
      req: { text: text("textmsg") },
      files: { attach: files },
      progress: withFiles ? percentOf(setProgress) : undefined,
    }, (reply) => {
      if (typeof reply.hash === "string") addKey(formkey, reply.hash);
      if (typeof reply.ticket === "string" && reply.ticket !== "") {
        // The page stays busy until the browser has left it.
        window.location.assign(reply.ticket);
        return;
      }
      done();
    }, (failure) => {
      done();
      setError(customerText(failure));
    });
  };

  const field = (name: string) => `${ids}-${name}`;
  return (
    <>
      <OpenTickets {...history} />
      <section class="card public-card" aria-labelledby={field("title")}>
        <h1 id={field("title")} class="public-title">{form?.title || text("appname")}</h1>
        {form?.note && (
          // The only markup inserted: the note as the server rendered it.
          <div class="public-note msg-text" dangerouslySetInnerHTML={{ __html: form.note }} />
        )}
        <form class="public-form" noValidate aria-busy={sending} onSubmit={(e) => {
          e.preventDefault();
          send();
        }}>
          <div class="public-pair">
            <div class="field">
              <label for={field("name")}>{text("person")}</label>
              <input id={field("name")} class="input" value={username} readOnly={sending}
                autocomplete="name" maxLength={64}
                onInput={(e) => setUsername(e.currentTarget.value)} />
            </div>
            <div class="field">
              <label for={field("subject")}>{text("subject")}</label>
              <input id={field("subject")} class="input" value={title} readOnly={sending}
                maxLength={128} onInput={(e) => setTitle(e.currentTarget.value)} />
            </div>
          </div>
          <div class="field">
            <label for={field("text")}>
              {text("textmsg")}
              <span class="req" aria-hidden="true"> *</span>
            </label>
            <textarea id={field("text")} class="input textarea" rows={7} value={message}
              aria-required="true" readOnly={sending} aria-invalid={error !== "" && !message}
              onInput={(e) => setMessage(e.currentTarget.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                  e.preventDefault();
                  send();
                }
              }} />
          </div>
          <FilePick id={field("files")} files={files} disabled={sending}
            onChange={(chosen, over) => {
              setFiles(chosen);
              setTooMany(over);
            }} />
          {tooMany && <p class="answer-note" role="alert">{text("maxfiles")}</p>}
          {files.length === 0 && (
            <p class="public-muted public-hint">{text("filesnote").replace("%d", String(maxFiles))}</p>
          )}
          {progress !== null && <Progress percent={progress} />}
          {error && (
            <div class="alert" role="alert">
              <Icon path={mdiAlertCircleOutline} />
              <p>{error}</p>
            </div>
          )}
          <button type="submit" class="btn btn-primary public-send" aria-disabled={sending}>
            <Icon path={mdiSend} size={18} />
            <span>{text("send")}</span>
          </button>
        </form>
      </section>
    </>
  );
}
