// The password change: the current password, the new one and its repetition. The server takes the
// change as a classic form post and answers with a redirect to the home page whatever happened, so
// everything that can be checked is checked here first: all fields filled, the repetition equal,
// the length, and the current password through "profile/checkpass". Only then is the form posted,
// and afterwards the new password is checked the same way to say plainly whether it changed.
import { mdiAlertCircleOutline, mdiCheckCircleOutline } from "@mdi/js";
import { useRef, useState } from "preact/hooks";

import { jsonCall, routeURL } from "../api";
import { useClient } from "../context";
import { Icon } from "../icons";
import { text } from "../lang";

/** The shortest password the client lets through. */
export const minPassword = 6;

type Input = "pass" | "newpass" | "repeat";

/** What is wrong with the typed passwords (a language entry and the field to fix), or null. */
export function checkPasswords(v: Record<Input, string>): { error: string; field: Input } | null {
  const order: Input[] = ["pass", "newpass", "repeat"];
  const empty = order.find((k) => v[k] === "");
  if (empty) return { error: "efillfields", field: empty };
  if (v.newpass !== v.repeat) return { error: "enewpass", field: "repeat" };
  if ([...v.newpass].length < minPassword) return { error: "epass", field: "newpass" };
  return null;
}

/** The password change screen. */
export function ChangePassword() {
  const client = useClient();
  const form = useRef<HTMLFormElement>(null);
  const [error, setError] = useState<{ message: string; field: Input } | null>(null);
  const [checking, setChecking] = useState(false);
  const [done, setDone] = useState(false);

  const input = (name: Input) =>
    form.current?.querySelector<HTMLInputElement>(`[data-input="${name}"]`) ?? null;

  const fail = (message: string, field: Input) => {
    setError({ message, field });
    input(field)?.focus();
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (checking || !form.current) return;
    // The server ignores white space around passwords, as the sign-in does; so does the check.
    const v = {
      pass: input("pass")?.value.trim() ?? "",
      newpass: input("newpass")?.value.trim() ?? "",
      repeat: input("repeat")?.value.trim() ?? "",
    };
    const wrong = checkPasswords(v);
    if (wrong) {
      fail(text(wrong.error), wrong.field);
      return;
    }
    setError(null);
    setDone(false);
    setChecking(true);
    jsonCall("profile/checkpass", { pass: v.pass }, () => {
      void change(v.pass, v.newpass);
    }, (message) => {
      setChecking(false);
      fail(message, "pass");
    });
  };

  // The form's post, sent from here: the server renews the session cookie on its redirect home,
  // which the browser keeps. The redirect says nothing about the outcome, so the new password is
  // then checked the way the current one was: accepted means the change was made.
  const change = async (pass: string, newpass: string) => {
    try {
      await fetch(routeURL("profile/changepass"), {
        method: "POST",
        body: new URLSearchParams({ pass, newpass }),
        credentials: "same-origin",
      });
    } catch {
      // Whether it went through is asked below all the same.
    }
    jsonCall("profile/checkpass", { pass: newpass }, () => {
      setChecking(false);
      setDone(true);
      form.current?.reset();
    }, () => {
      setChecking(false);
      fail(text("passnotchanged"), "newpass");
    });
  };

  const invalid = (name: Input) => (error?.field === name ? true : undefined);
  const described = (name: Input, note?: string) =>
    [note, error?.field === name ? "password-error" : undefined].filter(Boolean).join(" ") ||
    undefined;

  return (
    <section class="profile-panel profile-narrow" aria-label={text("changepass")}>
      {/* A classic form post: the server renews the session cookie and redirects home. */}
      <form ref={form} class="profile-form" method="post" action={routeURL("profile/changepass")}
        noValidate aria-busy={checking} onSubmit={submit}>
        {/* Lets password managers know whose password this is; not sent. */}
        <input class="visually-hidden" type="text" autocomplete="username" value={client.login}
          readOnly tabIndex={-1} aria-hidden="true" />
        <div role="status">
          {done && !error && (
            <p class="outcome-ok profile-note">
              <Icon path={mdiCheckCircleOutline} size={20} />
              {text("passchanged")}
            </p>
          )}
        </div>
        <div class="field">
          <label for="password-current">{text("curpass")}</label>
          <input id="password-current" data-input="pass" class="input" type="password"
            name="pass" autocomplete="current-password" aria-invalid={invalid("pass")}
            aria-describedby={described("pass")} onInput={() => {
              setError(null);
              setDone(false);
            }} />
        </div>
        <div class="field">
          <label for="password-new">{text("newpass")}</label>
          <input id="password-new" data-input="newpass" class="input" type="password"
            name="newpass" autocomplete="new-password" aria-invalid={invalid("newpass")}
            aria-describedby={described("newpass", "password-new-note")}
            onInput={() => setError(null)} />
          <p id="password-new-note" class="field-note">{text("passnote")}</p>
        </div>
        <div class="field">
          <label for="password-repeat">{text("repeatpass")}</label>
          <input id="password-repeat" data-input="repeat" class="input" type="password"
            autocomplete="new-password" aria-invalid={invalid("repeat")}
            aria-describedby={described("repeat")} onInput={() => setError(null)} />
        </div>
        {error && (
          <div id="password-error" class="alert" role="alert">
            <Icon path={mdiAlertCircleOutline} />
            <p>{error.message}</p>
          </div>
        )}
        <div class="profile-actions">
          <button type="submit" class="btn btn-primary" disabled={checking}>
            {text("changepass")}
          </button>
        </div>
      </form>
    </section>
  );
}
