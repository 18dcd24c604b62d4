// A drop-down menu of actions anchored to the button that opened it (row and checked rows).
// Arrow keys move, Enter runs, Escape closes and returns the focus.
import { createPortal } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { moveInMenu } from "../focus";
import { Icon } from "../icons";

export interface MenuEntry {
  key: string;
  title: string;
  icon?: string;
  run: () => void;
}

interface MenuProps {
  anchor: HTMLElement;
  label: string;
  entries: MenuEntry[];
  /** refocus: the menu was left with the keyboard, so the opener should take the focus back. */
  onClose: (refocus: boolean) => void;
}

/** The menu, placed under its anchor (or above it near the bottom of the window). */
export function Menu({ anchor, label, entries, onClose }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);

  useLayoutEffect(() => {
    const a = anchor.getBoundingClientRect();
    const m = box.current?.getBoundingClientRect();
    const w = m?.width ?? 200;
    const h = m?.height ?? 150;
    const below = a.bottom + 4 + h <= window.innerHeight;
    const top = below ? a.bottom + 4 : Math.max(4, a.top - 4 - h);
    const left = Math.max(4, Math.min(a.right - w, window.innerWidth - w - 4));
    setPlace({ top, left });
  }, [anchor]);

  // Once placed (a hidden menu cannot take the focus), the first entry takes it, before the
  // menu is painted: a key pressed at once goes to the menu, not to the button that opened it.
  const placed = place !== null;
  useLayoutEffect(() => {
    if (placed) box.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, [placed]);

  useEffect(() => {
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!box.current?.contains(t) && !anchor.contains(t)) onClose(false);
    };
    const away = () => onClose(false);
    document.addEventListener("mousedown", outside);
    window.addEventListener("resize", away);
    return () => {
      document.removeEventListener("mousedown", outside);
      window.removeEventListener("resize", away);
    };
  }, []);

  const onKey = (e: KeyboardEvent) => {
    const all = Array.from(box.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? []);
    if (moveInMenu(all, e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose(true);
    } else if (e.key === "Tab") {
      e.preventDefault();
      onClose(true);
    }
  };

  return createPortal(
    <div ref={box} class="menu action-menu" role="menu" aria-label={label} onKeyDown={onKey}
      style={place ? { top: `${place.top}px`, left: `${place.left}px` } : { visibility: "hidden" }}>
      {entries.map((e) => (
        <button key={e.key} type="button" role="menuitem" class={`menu-item menu-${e.key}`}
          tabIndex={-1}
          onClick={() => {
            onClose(true);
            e.run();
          }}>
          {e.icon && <Icon path={e.icon} size={20} />}
          <span>{e.title}</span>
        </button>
      ))}
    </div>,
    document.body,
  );
}
