// The sign-in page: a plain form posted to "/auth", with the outcome of the last attempt.
import {
  mdiAlertCircleOutline,
  mdiEyeOffOutline,
  mdiEyeOutline,
  mdiInformationOutline,
  mdiWeatherNight,
  mdiWhiteBalanceSunny,
} from "@mdi/js";
import { useEffect, useRef, useState } from "preact/hooks";

import { endedMark } from "./api";
import { Icon } from "./icons";
import { type Lng, text } from "./lang";
import { load, setTheme, takeMark, theme } from "./storage";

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

// The login typed last in this tab, so that a wrong password does not cost it.
const loginKey = "signin-login";

type Field = "login" | "password" | "ws";

function loadSession(key: string): string {
  try {
    return window.sessionStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

function saveSession(key: string, value: string) {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // Without storage the login is typed again.
  }
}

export function LoginPage(props: LoginProps) {
  // The outcome of the last attempt is read once; the address loses it, so that a reload does
  // not show it again.
  const [query] = useState(() => new URLSearchParams(window.location.search));
  const [messages] = useState(() => loginMessages(query));
  const [ended] = useState(() => messages.length === 0 && takeMark(endedMark));
  useEffect(() => {
    if (!query.has("code") && !query.has("err")) return;
    const rest = new URLSearchParams(query);
    rest.delete("code");
    rest.delete("err");
    const search = rest.toString();
    window.history.replaceState(null, "", window.location.pathname + (search ? `?${search}` : ""));
  }, []);
  // The server edition has one workspace, so only the hosted service asks for it.
  const askWorkspace = props.mode === 0;
  const workspace = query.get("idaccount") || load("idaccount") || props.ws || "";
  const [dark, setDark] = useState(theme() === "dark");
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState(false);
  const [caps, setCaps] = useState(false);
  const [errors, setErrors] = useState<Partial<Record<Field, string>>>({});
  const form = useRef<HTMLFormElement>(null);
  const first = useRef<HTMLInputElement>(null);
  const password = useRef<HTMLInputElement>(null);
  const keptLogin = messages.length > 0 ? loadSession(loginKey) : "";
  useEffect(() => {
    // After a wrong password the login is there already: the password is what to type.
    (keptLogin && !askWorkspace ? password.current : first.current)?.focus();
    // Coming back to this page from the history, the form is ready again.
    const shownAgain = (e: PageTransitionEvent) => e.persisted && setBusy(false);
    window.addEventListener("pageshow", shownAgain);
    return () => window.removeEventListener("pageshow", shownAgain);
  }, []);

  const capsFrom = (e: KeyboardEvent) => {
    if (typeof e.getModifierState === "function") setCaps(e.getModifierState("CapsLock"));
  };

  // The page's own checks in place of the browser's bubbles; the post goes on when they pass,
  // and the button shows the server's pause after a wrong password as progress.
  const submit = (e: Event) => {
    const f = form.current;
    if (!f) return;
    const value = (name: string) =>
      (f.elements.namedItem(name) as HTMLInputElement | null)?.value ?? "";
    const found: Partial<Record<Field, string>> = {};
    if (askWorkspace && value("ws").trim() === "") found.ws = text("enterws");
    if (value("login").trim() === "") found.login = text("enterlogin");
    if (value("password") === "") found.password = text("enterpassword");
    setErrors(found);
    const wrong = (["ws", "login", "password"] as Field[]).find((k) => found[k]);
    if (wrong || busy) {
      e.preventDefault();
      if (wrong) document.getElementById(`login-${wrong}`)?.focus();
      return;
    }
    saveSession(loginKey, value("login"));
    setBusy(true);
  };

  const described = (field: Field, ...more: (string | false)[]) =>
    [errors[field] && `login-${field}-error`, ...more].filter(Boolean).join(" ") || undefined;
  const fieldError = (field: Field) => errors[field] && (
    <p id={`login-${field}-error`} class="field-error">{errors[field]}</p>
  );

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
        {ended && (
          <div class="alert alert-info" role="status">
            <Icon path={mdiInformationOutline} />
            <p>{text("sessionended")}</p>
          </div>
        )}
        <form ref={form} class="login-form" method="post" action="/auth" noValidate
          aria-busy={busy} onSubmit={submit}>
          {askWorkspace && (
            <div class="field">
              <label for="login-ws">{text("idaccount")}</label>
              <input ref={first} id="login-ws" class="input" name="ws" defaultValue={workspace}
                autocomplete="organization" aria-required="true"
                aria-invalid={errors.ws ? true : undefined} aria-describedby={described("ws")}
                onInput={() => setErrors({ ...errors, ws: undefined })} />
              {fieldError("ws")}
            </div>
          )}
          <div class="field">
            <label for="login-login">{text("login")}</label>
            <input ref={askWorkspace ? undefined : first} id="login-login" class="input"
              name="login" defaultValue={keptLogin} aria-required="true"
              aria-invalid={errors.login ? true : undefined} aria-describedby={described("login")}
              autocomplete="username" autocapitalize="none" spellcheck={false}
              onKeyUp={capsFrom} onInput={() => setErrors({ ...errors, login: undefined })} />
            {fieldError("login")}
          </div>
          <div class="field">
            <label for="login-password">{text("password")}</label>
            <div class="password-box">
              <input ref={password} id="login-password" class="input" name="password"
                type={(shown ? "text" : "password") as "text"} autocomplete="current-password"
                aria-required="true" aria-invalid={errors.password ? true : undefined}
                aria-describedby={described("password", caps && "login-caps")}
                onKeyDown={capsFrom} onKeyUp={capsFrom}
                onInput={() => setErrors({ ...errors, password: undefined })} />
              <button type="button" class="icon-button password-toggle" aria-pressed={shown}
                aria-controls="login-password" aria-label={text("showpassword")}
                title={text("showpassword")} onClick={() => setShown(!shown)}>
                <Icon path={shown ? mdiEyeOffOutline : mdiEyeOutline} size={20} />
              </button>
            </div>
            {fieldError("password")}
            <p id="login-caps" class="field-warning" role="status">
              {caps ? text("capslock") : ""}
            </p>
          </div>
          <button type="submit" class="btn btn-primary btn-block" disabled={busy}>
            {busy && <span class="spinner" aria-hidden="true" />}
            <span>{text(busy ? "signingin" : "signin")}</span>
          </button>
        </form>
      </main>
    </div>
  );
}
