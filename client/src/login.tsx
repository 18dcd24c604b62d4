// The sign-in page: a plain form posted to "/auth", with the outcome of the last attempt.
import { mdiAlertCircleOutline, mdiWeatherNight, mdiWhiteBalanceSunny } from "@mdi/js";
import { useEffect, useRef, useState } from "preact/hooks";

import { Icon } from "./icons";
import { type Lng, text } from "./lang";
import { load, setTheme, theme } from "./storage";

export interface LoginProps {
  lng: Lng;
  mode: number;
  site: string;
  ws: string;
}

/**
 * The messages for the query of the sign-in page: "code" of a failed sign-in, "err" of a failed
 * account creation.
 */
export function loginMessages(query: URLSearchParams): string[] {
  const out: string[] = [];
  const code = query.get("code");
  if (code) {
    if (code === "1") out.push(text("errlogin"));
    else if (code === "2") out.push(text("errws"));
    else if (code === "6") out.push(text("errmany"));
    else out.push(`${text("errauth")} [${code}]`);
  }
  const err = query.get("err");
  if (err) out.push(`${text("errsystem")} [${err}]`);
  return out;
}

export function LoginPage(props: LoginProps) {
  const query = new URLSearchParams(window.location.search);
  const messages = loginMessages(query);
  // The server edition has one workspace, so only the hosted service asks for it.
  const askWorkspace = props.mode === 0;
  const workspace = query.get("idaccount") || load("idaccount") || props.ws || "";
  const [dark, setDark] = useState(theme() === "dark");
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);

  return (
    <div class="page-center">
      <button type="button" class="icon-button login-corner" aria-label={text("changetheme")}
        title={text("changetheme")}
        onClick={() => {
          setTheme(dark ? "light" : "dark");
          setDark(!dark);
        }}>
        <Icon path={dark ? mdiWhiteBalanceSunny : mdiWeatherNight} />
      </button>
      <main class="card login">
        <div class="login-brand">
          <img src="/logo.svg" alt="" width={56} height={56} />
          <h1>{text("appname")}</h1>
        </div>
        {messages.length > 0 && (
          <div class="alert" role="alert">
            <Icon path={mdiAlertCircleOutline} />
            <div>
              {messages.map((m) => (
                <p key={m}>{m}</p>
              ))}
            </div>
          </div>
        )}
        <form class="login-form" method="post" action="/auth">
          {askWorkspace && (
            <div class="field">
              <label for="login-ws">{text("idaccount")}</label>
              <input ref={first} id="login-ws" class="input" name="ws" defaultValue={workspace}
                autocomplete="organization" required />
            </div>
          )}
          <div class="field">
            <label for="login-login">{text("login")}</label>
            <input ref={askWorkspace ? undefined : first} id="login-login" class="input"
              name="login"
              autocomplete="username" autocapitalize="none" spellcheck={false} required />
          </div>
          <div class="field">
            <label for="login-password">{text("password")}</label>
            <input id="login-password" class="input" name="password" type="password"
              autocomplete="current-password" required />
          </div>
          <button type="submit" class="btn btn-primary btn-block">{text("signin")}</button>
        </form>
      </main>
    </div>
  );
}
