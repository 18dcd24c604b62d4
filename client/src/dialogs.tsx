// Modal dialogs for errors, messages and questions, opened through the client context.
import { mdiAlertCircleOutline, mdiHelpCircleOutline, mdiInformationOutline } from "@mdi/js";
import type { VNode } from "preact";
import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";

import { trapTab } from "./focus";
import { Icon } from "./icons";
import { text } from "./lang";

interface Request {
  id: number;
  kind: "error" | "info" | "confirm";
  message: string;
  yes?: () => void;
}

const kindIcon = {
  error: mdiAlertCircleOutline,
  info: mdiInformationOutline,
  confirm: mdiHelpCircleOutline,
};

// Gives the focus back to where it was; when that is gone (or was a button disabled meanwhile),
// to the topmost open panel, so that its keys (Escape) keep working.
function restoreFocus(previous: HTMLElement | null) {
  if (previous && previous !== document.body && document.contains(previous)) {
    previous.focus();
    if (document.activeElement === previous) return;
  }
  const panels = document.querySelectorAll<HTMLElement>(".modal");
  panels[panels.length - 1]?.focus();
}

function Dialog({ request, onClose }: { request: Request; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const primary = useRef<HTMLButtonElement>(null);
  const refuse = useRef<HTMLButtonElement>(null);
  // Focus moves before the box is painted: a key pressed the moment it appears already reaches it.
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    // A question starts on "Нет": Enter pressed by habit keeps the records.
    (refuse.current ?? primary.current)?.focus();
    return () => restoreFocus(previous);
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (box.current) {
      trapTab(box.current, e);
    }
  };
  const title = `dialog-title-${request.id}`;
  const body = `dialog-body-${request.id}`;
  const isError = request.kind === "error";
  return (
    <div class="dialog-backdrop" onMouseDown={(e) => {
      if (e.target !== e.currentTarget) return;
      // The click would leave the focus on the page's body, where Escape reaches nobody.
      e.preventDefault();
      onClose();
    }}>
      <div ref={box} class={`dialog dialog-${request.kind}`}
        role={isError ? "alertdialog" : "dialog"} aria-modal="true"
        aria-labelledby={isError ? title : body} aria-describedby={isError ? body : undefined}
        onKeyDown={onKeyDown}>
        <div class="dialog-main">
          <Icon path={kindIcon[request.kind]} class="dialog-icon" />
          <div class="dialog-text">
            {isError && <h2 id={title}>{text("error")}</h2>}
            <p id={body}>{request.message}</p>
          </div>
        </div>
        <div class="dialog-actions">
          {request.kind === "confirm" ? (
            <>
              <button type="button" class="btn" ref={refuse} onClick={onClose}>{text("no")}</button>
              <button type="button" class="btn btn-primary" ref={primary}
                onClick={() => {
                  onClose();
                  request.yes?.();
                }}>
                {text("yes")}
              </button>
            </>
          ) : (
            <button type="button" class="btn btn-primary" ref={primary} onClick={onClose}>
              {text("close")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export interface Dialogs {
  /** The dialog on screen, if any; render it once in the page. */
  view: VNode | null;
  error: (message: string) => void;
  info: (message: string) => void;
  confirm: (message: string, yes: () => void) => void;
}

/** A queue of dialogs shown one after another. */
export function useDialogs(): Dialogs {
  const [queue, setQueue] = useState<Request[]>([]);
  const next = useRef(1);
  const close = useCallback(() => setQueue((q) => q.slice(1)), []);
  const actions = useMemo(() => {
    const open = (kind: Request["kind"], message: string, yes?: () => void) =>
      setQueue((q) => [...q, { id: next.current++, kind, message, yes }]);
    return {
      error: (message: string) => open("error", message),
      info: (message: string) => open("info", message),
      confirm: (message: string, yes: () => void) => open("confirm", message, yes),
    };
  }, []);
  const first = queue[0];
  const view = first ? <Dialog key={first.id} request={first} onClose={close} /> : null;
  return { view, ...actions };
}
