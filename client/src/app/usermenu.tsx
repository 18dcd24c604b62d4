// The user menu: profile, theme switch and sign-out.
import {
  mdiAccountOutline,
  mdiChevronDown,
  mdiFormatSize,
  mdiLogout,
  mdiWeatherNight,
  mdiWhiteBalanceSunny,
} from "@mdi/js";
import { useEffect, useRef, useState } from "preact/hooks";

import { routeURL } from "../api";
import { useClient } from "../context";
import { moveInMenu } from "../focus";
import { Icon } from "../icons";
import { text } from "../lang";
import { setTextSize, setTheme, type TextSize, textSize, theme } from "../storage";

// The text sizes with their captions.
const sizes: [TextSize, string][] = [
  ["small", "fontsmall"], ["normal", "fontdefault"], ["big", "fontbig"]];

/** The signed-in user's button and its drop-down menu. */
export function UserMenu() {
  const client = useClient();
  const [open, setOpen] = useState(false);
  const [dark, setDark] = useState(theme() === "dark");
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const items = () =>
    Array.from(list.current?.querySelectorAll<HTMLElement>(
      '[role="menuitem"], [role="menuitemradio"]') ?? []);
  const close = (focusButton: boolean) => {
    setOpen(false);
    if (focusButton) button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    items()[0]?.focus();
    const outside = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!list.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const onMenuKey = (e: KeyboardEvent) => {
    if (moveInMenu(items(), e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      close(true);
    } else if (e.key === "Tab") setOpen(false);
  };

  const [size, setSizeState] = useState(textSize());
  const chooseSize = (value: TextSize) => {
    setTextSize(value);
    setSizeState(value);
  };

  const switchTheme = () => {
    const next = dark ? "light" : "dark";
    setTheme(next);
    setDark(next === "dark");
  };

  // The person's name when the profile has one, else the login.
  const who = client.person || client.login;
  const initial = (who || "?").charAt(0).toUpperCase();
  return (
    <div class="user">
      <button ref={button} type="button" class="user-button" aria-haspopup="menu"
        aria-expanded={open} aria-controls="user-menu" onClick={() => setOpen(!open)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" && !open) {
            e.preventDefault();
            setOpen(true);
          }
        }}>
        <span class="avatar" aria-hidden="true">{initial}</span>
        <span class="user-name">{who}</span>
        <Icon path={mdiChevronDown} class="user-chevron" size={18} />
      </button>
      {open && (
        <div ref={list} id="user-menu" class="menu" role="menu" aria-label={who}
          onKeyDown={onMenuKey}>
          <div class="menu-head" aria-hidden="true">
            <span class="avatar avatar-big">{initial}</span>
            <span class="menu-who">
              <span class="menu-login">{who}</span>
              {client.person && <span class="menu-sub">{client.login}</span>}
            </span>
          </div>
          {!client.isDesktop() && (
            <button type="button" role="menuitem" class="menu-item" tabIndex={-1}
              onClick={() => {
                close(false);
                client.target("profile/settings");
              }}>
              <Icon path={mdiAccountOutline} size={20} />
              <span>{text("profilesettings")}</span>
            </button>
          )}
          <button type="button" role="menuitem" class="menu-item" tabIndex={-1}
            onClick={switchTheme}>
            <Icon path={dark ? mdiWhiteBalanceSunny : mdiWeatherNight} size={20} />
            <span>{text("changetheme")}</span>
            <span class="menu-hint">{text(dark ? "themelight" : "themedark")}</span>
          </button>
          <div class="menu-group" role="group" aria-labelledby="menu-size-title">
            <span id="menu-size-title" class="menu-group-title">
              <Icon path={mdiFormatSize} size={20} />
              {text("fontsize")}
            </span>
            <span class="menu-sizes">
              {sizes.map(([value, caption]) => (
                <button key={value} type="button" role="menuitemradio" tabIndex={-1}
                  class={size === value ? "menu-size is-on" : "menu-size"}
                  aria-checked={size === value} data-size-choice={value}
                  onClick={() => chooseSize(value)}>
                  {text(caption)}
                </button>
              ))}
            </span>
          </div>
          <div class="menu-sep" role="separator" />
          <a role="menuitem" class="menu-item" tabIndex={-1} href={routeURL("logout")}>
            <Icon path={mdiLogout} size={20} />
            <span>{text("logout")}</span>
          </a>
        </div>
      )}
    </div>
  );
}
