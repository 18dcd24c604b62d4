// The client context shared by the components of a page.
import { createContext } from "preact";
import { useContext, useEffect, useRef } from "preact/hooks";

import type { Lng } from "./lang";

/** One item of the operators' menu as "api/app" sends it. */
export interface MenuItem {
  title: string;
  name: string;
  children?: MenuItem[];
  expanded?: boolean;
  hidden?: boolean;
  icon?: string;
}

/** The reply of "api/app". */
export interface AppData {
  menu: MenuItem[];
  [key: string]: unknown;
}

export interface Client {
  lng: Lng;
  ws: string;
  login: string;
  path: string;
  /** Edition: 0 hosted service, 1 server, 2 desktop. */
  mode: number;
  site: string;
  /** Opens a section by its path ("admin/forms"). */
  target: (path: string) => void;
  /** Shows an error dialog. */
  error: (message: string) => void;
  /** Shows a message dialog. */
  info: (message: string) => void;
  /** Shows a short notice of what just happened, read out by screen readers too. */
  notify: (message: string) => void;
  /** Asks a yes/no question; yes calls the handler. */
  confirm: (message: string, yes: () => void) => void;
  isDesktop: () => boolean;
  /** Picks a linked row (optionally among those after fromid); the table screens provide it. */
  selectInTable?: (
    table: string,
    pick: (id: number, value: string) => void,
    fromid?: string | number,
  ) => void;
  /** The last "api/app" reply. */
  app: AppData | null;
  /** The signed-in person's name from the profile ("" until known, or when none is set). */
  person?: string;
  /** Tells the page the person's name changed (the profile saved it). */
  setPerson?: (name: string) => void;
  /**
   * Asks before the section is left while a screen holds unsaved changes: the screen passes a
   * test of its changes (null when it goes away); the application asks "Отменить изменения?".
   */
  guardLeave?: (unsaved: (() => boolean) | null) => void;
}

export const ClientContext = createContext<Client | null>(null);

/**
 * Keeps the screen's unsaved changes from being lost unasked while it is shown: leaving the
 * section asks first (where the page has sections), and so does closing or reloading the page.
 */
export function useLeaveGuard(client: Client, unsaved: { readonly current: boolean }) {
  useEffect(() => {
    client.guardLeave?.(() => unsaved.current);
    const leaving = (e: BeforeUnloadEvent) => {
      if (unsaved.current) e.preventDefault();
    };
    window.addEventListener("beforeunload", leaving);
    return () => {
      client.guardLeave?.(null);
      window.removeEventListener("beforeunload", leaving);
    };
  }, []);
}

/**
 * Numbers a component's loads so that only the latest one is shown: each load calls the returned
 * function and gets a test of whether it still is the latest when its reply comes. Replies can
 * come in another order than their calls went, and an older one must not replace a newer one.
 */
export function useLatest(): () => () => boolean {
  const latest = useRef(0);
  return () => {
    const call = ++latest.current;
    return () => call === latest.current;
  };
}

/** The client context of the page; components below App use it. */
export function useClient(): Client {
  const client = useContext(ClientContext);
  if (!client) throw new Error("useClient outside the application");
  return client;
}
