// The frame of the customer's pages: the client context (dialogs, no operator), a header with
// the service's name and the theme switch, and the page's content below it.
import { mdiWeatherNight, mdiWhiteBalanceSunny } from "@mdi/js";
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";

import { setErrorHandler } from "../api";
import { type Client, ClientContext } from "../context";
import { useDialogs } from "../dialogs";
import { useNotices } from "../notices";
import { Icon } from "../icons";
import { type Lng, text } from "../lang";
import { setTheme, theme } from "../storage";
import { customerText } from "./errors";

interface PublicPageProps {
  lng: Lng;
  path: string;
  children: ComponentChildren;
}

function ThemeSwitch() {
  const [dark, setDark] = useState(theme() === "dark");
  return (
    <button type="button" class="icon-button" aria-label={text("changetheme")}
      title={text("changetheme")} aria-pressed={dark}
      onClick={() => {
        setTheme(dark ? "light" : "dark");
        setDark(!dark);
      }}>
      <Icon path={dark ? mdiWhiteBalanceSunny : mdiWeatherNight} />
    </button>
  );
}

/** A customer's page with its own client context. */
export function PublicPage({ lng, path, children }: PublicPageProps) {
  const dialogs = useDialogs();
  const notices = useNotices();
  const error = (message: string) => dialogs.error(customerText(message));
  useEffect(() => setErrorHandler(error), []);
  const client = useMemo<Client>(() => ({
    lng,
    ws: "",
    login: "",
    path,
    mode: 1,
    site: "",
    target: () => undefined,
    error,
    info: dialogs.info,
    notify: notices.notify,
    confirm: dialogs.confirm,
    isDesktop: () => false,
    app: null,
  }), [lng, path]);
  return (
    <ClientContext.Provider value={client}>
      <div class="public">
        <header class="public-bar">
          <span class="public-brand">
            <img src="/logo.svg" alt="" width={28} height={28} />
            <span>{text("appname")}</span>
          </span>
          <ThemeSwitch />
        </header>
        <main class="public-main">{children}</main>
      </div>
      {dialogs.view}
      {notices.view}
    </ClientContext.Provider>
  );
}
