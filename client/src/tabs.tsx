// Tabs of a section: a tab list worked with the arrow keys, Home and End, and the chosen tab kept
// in browser storage under "tab-" and the section's name, so that the section opens on it again.
import type { ComponentChildren } from "preact";
import { useId, useRef, useState } from "preact/hooks";

import { Icon } from "./icons";
import { load, save } from "./storage";

export interface Tab {
  key: string;
  title: string;
  /** An @mdi/js path. */
  icon?: string;
}

/** The storage key of a section's chosen tab: "admin/accounts" keeps it in "tab-admin-accounts". */
export function tabKey(section: string): string {
  return "tab-" + section.split("/").join("-");
}

// The stored index when it names one of the tabs, else the first tab.
function storedIndex(key: string, count: number): number {
  const stored = load(key);
  if (!/^\d+$/.test(stored)) return 0;
  const n = Number(stored);
  return n < count ? n : 0;
}

interface TabsProps {
  /** The section path the choice is kept for. */
  section: string;
  tabs: Tab[];
  /** The accessible name of the tab list. */
  label: string;
  /** The content of the chosen tab. */
  children: (tab: Tab) => ComponentChildren;
}

/** A tab list and the panel of the chosen tab; only the chosen tab's content is rendered. */
export function Tabs({ section, tabs, label, children }: TabsProps) {
  const key = tabKey(section);
  const [at, setAt] = useState(() => storedIndex(key, tabs.length));
  const list = useRef<HTMLDivElement>(null);
  const ids = useId();
  const tabId = (i: number) => `${ids}-tab-${i}`;
  const panelId = `${ids}-panel`;

  const choose = (i: number, focus: boolean) => {
    setAt(i);
    save(key, String(i));
    if (focus) list.current?.querySelectorAll<HTMLElement>('[role="tab"]')[i]?.focus();
  };

  // The focus and the choice move together (the panels load quickly enough for that).
  const onKeyDown = (e: KeyboardEvent) => {
    const n = tabs.length;
    const to =
      e.key === "ArrowRight" ? (at + 1) % n
      : e.key === "ArrowLeft" ? (at - 1 + n) % n
      : e.key === "Home" ? 0
      : e.key === "End" ? n - 1
      : -1;
    if (to < 0) return;
    e.preventDefault();
    choose(to, true);
  };

  const current = tabs[at] ?? tabs[0];
  return (
    <div class="tabs">
      <div ref={list} class="tab-list" role="tablist" aria-label={label} onKeyDown={onKeyDown}>
        {tabs.map((tab, i) => (
          <button key={tab.key} type="button" role="tab" id={tabId(i)} class="tab"
            aria-selected={i === at} aria-controls={panelId} tabIndex={i === at ? 0 : -1}
            data-tab={tab.key} onClick={() => choose(i, false)}>
            {tab.icon && <Icon path={tab.icon} size={20} />}
            <span>{tab.title}</span>
          </button>
        ))}
      </div>
      <div class="tab-panel" role="tabpanel" id={panelId} aria-labelledby={tabId(at)}>
        {current && children(current)}
      </div>
    </div>
  );
}
