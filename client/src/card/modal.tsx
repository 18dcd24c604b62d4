// A modal panel for the card, the link picker, the column sets: a titled box over a backdrop that
// keeps the keyboard inside, closes on Escape and gives the focus back where it was.
import { mdiClose } from "@mdi/js";
import { createPortal, type ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";

import { focusables, trapTab } from "../focus";
import { Icon } from "../icons";
import { text } from "../data";

export interface ModalProps {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  /** The buttons at the bottom. */
  footer?: ComponentChildren;
  /** "wide" for the card and the column sets. */
  size?: "wide" | "narrow";
  /** A class for the box, for the screen's own styles. */
  class?: string;
  /** False while the content loads; the first field takes the focus once it is true. */
  ready?: boolean;
}

/** A dialog rendered at the end of the page, above the screen that opened it. */
export function Modal(props: ModalProps) {
  const { title, onClose, children, footer, size, class: cls, ready = true } = props;
  const box = useRef<HTMLDivElement>(null);
  const heading = useId();
  const closing = useRef(onClose);
  closing.current = onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    // Escape with the focus nowhere (a clicked empty spot, a removed button) still reaches the
    // topmost panel, as long as no message box is open over it.
    const stray = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const active = document.activeElement;
      if (active && active !== document.body) return;
      if (document.querySelector(".dialog-backdrop")) return;
      const panels = document.querySelectorAll(".modal");
      if (panels[panels.length - 1] !== box.current) return;
      e.preventDefault();
      closing.current();
    };
    document.addEventListener("keydown", stray);
    return () => {
      document.removeEventListener("keydown", stray);
      if (previous && document.contains(previous)) previous.focus();
    };
  }, []);

  // The first field when there is one, else the box itself, so that Escape works at once.
  useEffect(() => {
    const root = box.current;
    if (!root) return;
    const body = root.querySelector<HTMLElement>(".modal-body") ?? root;
    const first = body.querySelector<HTMLElement>("[data-autofocus]") ?? focusables(body)[0];
    (ready && first ? first : root).focus();
  }, [ready]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      closing.current();
    } else if (e.key === "Tab" && box.current) {
      trapTab(box.current, e);
      e.stopPropagation();
    }
  };

  const classes = ["modal", size ? `modal-${size}` : "", cls ?? ""].filter(Boolean).join(" ");
  return createPortal(
    <div class="modal-backdrop" onMouseDown={(e) => {
      if (e.target !== e.currentTarget) return;
      e.preventDefault();
      closing.current();
    }}>
      <div ref={box} class={classes} role="dialog" aria-modal="true" aria-labelledby={heading}
        tabIndex={-1} onKeyDown={onKeyDown}>
        <header class="modal-head">
          <h2 id={heading}>{title}</h2>
          <button type="button" class="icon-button" aria-label={text("close")} title={text("close")}
            onClick={() => closing.current()}>
            <Icon path={mdiClose} size={20} />
          </button>
        </header>
        <div class="modal-body">{children}</div>
        {footer && <footer class="modal-foot">{footer}</footer>}
      </div>
    </div>,
    document.body,
  );
}
