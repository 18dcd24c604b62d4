// Short notices of what just happened ("Оператор ivanova добавлен"): shown for a few seconds in a
// corner and read out by screen readers through a polite live region that is always on the page.
import { mdiCheckCircleOutline } from "@mdi/js";
import type { VNode } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { Icon } from "./icons";

interface Notice {
  id: number;
  message: string;
}

/** How long a notice stays on screen, in milliseconds. */
const noticeLife = 4000;

export interface Notices {
  /** The live region with the notices on screen; render it once in the page. */
  view: VNode;
  notify: (message: string) => void;
}

/** The page's notices; each one goes away by itself. */
export function useNotices(): Notices {
  const [list, setList] = useState<Notice[]>([]);
  const next = useRef(1);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);
  const notify = useMemo(() => (message: string) => {
    const id = next.current++;
    // At most three at a time: a burst of changes should not cover the screen.
    setList((l) => [...l.slice(-2), { id, message }]);
    timers.current.push(window.setTimeout(
      () => setList((l) => l.filter((n) => n.id !== id)), noticeLife));
  }, []);
  const view = (
    <div class="notices" role="status" aria-live="polite">
      {list.map((n) => (
        <p key={n.id} class="notice">
          <Icon path={mdiCheckCircleOutline} size={20} />
          <span>{n.message}</span>
        </p>
      ))}
    </div>
  );
  return { view, notify };
}
