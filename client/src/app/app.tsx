// The operators' application: the menu from "api/app", the opened section, the user menu.
import { mdiClose, mdiMenu } from "@mdi/js";
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { Admin } from "../admin/admin";
import { apiCall, jsonCall, setErrorHandler } from "../api";
import { type AppData, type Client, ClientContext, type MenuItem } from "../context";
import { useDialogs } from "../dialogs";
import { useNotices } from "../notices";
import { trapTab } from "../focus";
import { Icon } from "../icons";
import { Profile } from "../profile/profile";
import { Tickets } from "../tickets/tickets";
import { PickerProvider } from "../table";
import { type Lng, text } from "../lang";
import { load, save } from "../storage";
import { Nav } from "./nav";
import { defaultSection, findPlace, heading, type Place } from "./place";

// The heading "group / screen"; a phone keeps the screen's own name and drops the group's.
function Heading({ place }: { place: Place }) {
  const full = heading(place);
  const own = place.child?.title;
  if (!own || !full.endsWith(own)) return <>{full}</>;
  return (
    <>
      <span class="heading-group">{full.slice(0, full.length - own.length)}</span>
      <span class="heading-own">{own}</span>
    </>
  );
}
import { registerSection, SectionContent } from "./sections";
import { UserMenu } from "./usermenu";
import { Welcome } from "./welcome";

registerSection("welcome", Welcome);
registerSection("admin", Admin);
registerSection("profile", Profile);
registerSection("tickets", Tickets);

export interface AppProps {
  lng: Lng;
  mode: number;
  site: string;
  ws: string;
  path: string;
  login: string;
}

// The phone layout shows the menu as a drawer; keep in step with the style sheet.
const phone = "(max-width: 900px)";

function expandedOf(menu: MenuItem[]): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const item of menu) if (item.expanded) out[item.name] = true;
  return out;
}

/** The operators' application shell. */
export function AppRoot(props: AppProps) {
  const dialogs = useDialogs();
  const notices = useNotices();
  // The open screen's test of unsaved changes (the profile's), asked before the section changes.
  const unsaved = useRef<(() => boolean) | null>(null);
  const [data, setData] = useState<AppData | null>(null);
  const [failure, setFailure] = useState("");
  const [place, setPlace] = useState<Place>({ path: defaultSection });
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [drawer, setDrawer] = useState(false);
  const [person, setPerson] = useState("");
  const title = useRef<HTMLHeadingElement>(null);
  const burger = useRef<HTMLButtonElement>(null);
  const side = useRef<HTMLElement>(null);
  const menu = data?.menu ?? [];

  // Opens a section (or the default one when the menu has no such section) and remembers it.
  const go = useCallback((menu: MenuItem[], path: string, focus: boolean) => {
    unsaved.current = null;
    const next = findPlace(menu, path) ?? { path: defaultSection };
    setPlace(next);
    if (next.item) setExpanded((e) => ({ ...e, [next.item!.name]: true }));
    save("app-path", next.path);
    setDrawer(false);
    if (focus) requestAnimationFrame(() => title.current?.focus());
  }, []);
  const open = useCallback((menu: MenuItem[], path: string, focus: boolean) => {
    if (unsaved.current?.()) dialogs.confirm(text("qdiscard"), () => go(menu, path, focus));
    else go(menu, path, focus);
  }, []);

  useEffect(() => {
    setErrorHandler(dialogs.error);
    apiCall<AppData>(
      "app",
      {},
      (reply) => {
        const menu = Array.isArray(reply.menu) ? reply.menu : [];
        setData({ ...reply, menu });
        setExpanded(expandedOf(menu));
        open(menu, load("app-path") || defaultSection, false);
        // The header greets the person by name, when the profile has one.
        jsonCall<{ name?: string }>("profile/settings", { update: false }, (r) => {
          setPerson(typeof r.name === "string" ? r.name.trim() : "");
        }, () => undefined);
      },
      (message) => {
        setFailure(message);
        dialogs.error(message);
      },
    );
  }, []);

  const client: Client = useMemo(
    () => ({
      lng: props.lng,
      ws: props.ws ?? "",
      login: props.login ?? "",
      path: props.path ?? "",
      mode: props.mode,
      site: props.site ?? "",
      target: (path: string) => open(menu, path, true),
      error: dialogs.error,
      info: dialogs.info,
      notify: notices.notify,
      confirm: dialogs.confirm,
      guardLeave: (test) => {
        unsaved.current = test;
      },
      isDesktop: () => props.mode === 2,
      app: data,
      person,
      setPerson: (name: string) => setPerson(name.trim()),
    }),
    [data, props, person],
  );

  // The phone drawer takes the focus when it opens, keeps Tab inside, and closes on Escape,
  // giving the focus back to the menu button.
  useEffect(() => {
    if (!drawer) return;
    const first = side.current?.querySelector<HTMLElement>(".nav-link");
    first?.focus();
  }, [drawer]);
  const onSideKey = (e: KeyboardEvent) => {
    if (!drawer || !window.matchMedia(phone).matches) return;
    if (e.key === "Escape") {
      e.preventDefault();
      setDrawer(false);
      burger.current?.focus();
    } else if (side.current) {
      trapTab(side.current, e);
    }
  };

  return (
    <ClientContext.Provider value={client}>
      <PickerProvider>
        <div class={drawer ? "shell is-drawer" : "shell"}>
          <aside ref={side} id="app-side" class="side" onKeyDown={onSideKey}>
            <div class="side-head">
              <button type="button" class="brand" onClick={() => open(menu, "welcome", true)}>
                <img src="/logo.svg" alt="" width={32} height={32} />
                <span>{text("appname")}</span>
              </button>
              <button type="button" class="icon-button side-close" aria-label={text("close")}
                onClick={() => {
                  setDrawer(false);
                  burger.current?.focus();
                }}>
                <Icon path={mdiClose} />
              </button>
            </div>
            {data && (
              <Nav menu={menu} place={place} expanded={expanded}
                onToggle={(name) => setExpanded((e) => ({ ...e, [name]: !e[name] }))}
                onOpen={(path) => open(menu, path, true)} />
            )}
          </aside>
          <div class="backdrop" onClick={() => setDrawer(false)} />
          <div class="main">
            <header class="top">
              <button ref={burger} type="button" class="icon-button burger" aria-label={text("menu")}
                aria-controls="app-side" aria-expanded={drawer} onClick={() => setDrawer(true)}>
                <Icon path={mdiMenu} />
              </button>
              <h1 ref={title} class="heading" tabIndex={-1}>
                {data && <Heading place={place} />}
              </h1>
              <UserMenu />
            </header>
            <main class="content">
              {data && <SectionContent place={place} />}
              {!data && !failure && <div class="loading" aria-busy="true" />}
              {failure && (
                <div class="empty">
                  <p>{failure}</p>
                </div>
              )}
            </main>
          </div>
        </div>
      </PickerProvider>
      {dialogs.view}
      {notices.view}
    </ClientContext.Provider>
  );
}
