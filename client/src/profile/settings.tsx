// The signed-in user's own settings: the login (read only), the name and the contacts. Loaded and
// saved through "profile/settings"; the reply of a save is what the server now holds.
import { mdiAlertCircleOutline, mdiCheckCircleOutline } from "@mdi/js";
import { useRef, useState } from "preact/hooks";

import { fieldError } from "../card/checks";
import { useClient, useLeaveGuard } from "../context";

import { jsonCall, type Reply } from "../api";
import { Icon } from "../icons";
import { text } from "../lang";
import { LoadFailure, useFirstLoad } from "../load";

/** The reply of "profile/settings": empty fields are left out. */
interface SettingsResp extends Reply {
  login?: string;
  name?: string;
  email?: string;
  phone?: string;
  telegram?: string;
}

type Field = "name" | "email" | "phone" | "telegram";
type Values = Record<Field, string>;

const str = (value: unknown) => (typeof value === "string" ? value : "");

function valuesOf(reply: SettingsResp): Values {
  return {
    name: str(reply.name),
    email: str(reply.email),
    phone: str(reply.phone),
    telegram: str(reply.telegram),
  };
}

type Outcome = { kind: "saved" } | { kind: "error"; message: string } | null;

/** The profile settings screen. */
export function ProfileSettings() {
  const [login, setLogin] = useState("");
  const [values, setValues] = useState<Values | null>(null);
  // What the server holds, shown in the head until the next save.
  const [stored, setStored] = useState<Values | null>(null);
  const [saving, setSaving] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [errors, setErrors] = useState<Partial<Record<Field, string>>>({});
  const client = useClient();
  // Leaving the profile with changes not saved asks first.
  const unsaved = useRef(false);
  unsaved.current = values !== null && stored !== null &&
    (Object.keys(values) as Field[]).some((k) => values[k] !== stored[k]);
  useLeaveGuard(client, unsaved);

  const show = (reply: SettingsResp) => {
    setLogin(str(reply.login));
    setValues(valuesOf(reply));
    setStored(valuesOf(reply));
  };

  const failure = useFirstLoad<SettingsResp>("profile/settings", show);

  if (failure) return <LoadFailure text={failure} />;
  if (!values || !stored) return <div class="loading" aria-busy="true" />;

  const change = (key: Field, value: string) => {
    setValues({ ...values, [key]: value });
    setOutcome(null);
    if (errors[key]) setErrors({ ...errors, [key]: undefined });
  };

  // What every editable input has; the column sizes of the users table limit the lengths.
  const common = (key: Field) => ({
    id: `profile-${key}`,
    class: "input",
    name: key,
    value: values[key],
    "aria-invalid": errors[key] ? true : undefined,
    "aria-describedby": errors[key] ? `profile-${key}-error` : undefined,
    onInput: (e: Event) => change(key, (e.currentTarget as HTMLInputElement).value),
  });
  const fieldErrorText = (key: Field) => errors[key] && (
    <p id={`profile-${key}-error`} class="cf-error">{errors[key]}</p>
  );

  const save = () => {
    if (saving) return;
    const found: Partial<Record<Field, string>> = {};
    for (const key of ["email", "phone"] as const) {
      const error = fieldError({ type: "input", field: key }, values[key]);
      if (error) found[key] = error;
    }
    setErrors(found);
    const first = (Object.keys(found) as Field[])[0];
    if (first) {
      document.getElementById(`profile-${first}`)?.focus();
      return;
    }
    setSaving(true);
    setOutcome(null);
    // Stray white space would only get in the way (a Telegram name with a trailing space is not
    // recognised), so the texts are saved trimmed.
    const body = {
      update: true,
      name: values.name.trim(),
      email: values.email.trim(),
      phone: values.phone.trim(),
      telegram: values.telegram.trim(),
    };
    jsonCall<SettingsResp>("profile/settings", body, (reply) => {
      setSaving(false);
      show(reply);
      setOutcome({ kind: "saved" });
      client.setPerson?.(str(reply.name));
    }, (message) => {
      setSaving(false);
      setOutcome({ kind: "error", message });
    });
  };

  return (
    <section class="profile-panel" aria-labelledby="profile-title">
      <div class="profile-head">
        <span class="avatar avatar-big" aria-hidden="true">
          {(login || "?").charAt(0).toUpperCase()}
        </span>
        <div class="profile-who">
          <h2 id="profile-title">{stored.name || login}</h2>
          {stored.name && <p>{login}</p>}
        </div>
      </div>
      <form class="profile-form" noValidate aria-busy={saving}
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}>
        <div class="profile-grid">
          <div class="field">
            <label for="profile-login">{text("login")}</label>
            <input id="profile-login" class="input" value={login} readOnly
              aria-readonly="true" autocomplete="username" />
          </div>
          <div class="field">
            <label for="profile-name">{text("person")}</label>
            <input {...common("name")} autocomplete="name" maxLength={255} />
          </div>
          <div class="field">
            <label for="profile-email">{text("email")}</label>
            <input {...common("email")} type="email" autocomplete="email" maxLength={64}
              spellcheck={false} autocapitalize="none" />
            {fieldErrorText("email")}
          </div>
          <div class="field">
            <label for="profile-phone">{text("phone")}</label>
            <input {...common("phone")} type="tel" autocomplete="tel" maxLength={32} />
            {fieldErrorText("phone")}
          </div>
          <div class="field profile-wide">
            <label for="profile-telegram">{text("telegram")}</label>
            <input {...common("telegram")} autocomplete="off" maxLength={64} spellcheck={false}
              placeholder="@username"
              autocapitalize="none" aria-describedby="profile-telegram-note" />
            <p id="profile-telegram-note" class="field-note">{text("telegramnote")}</p>
          </div>
        </div>
        <div class="profile-actions">
          <button type="submit" class="btn btn-primary" disabled={saving}>{text("save")}</button>
          <div class="profile-outcome" role="status" aria-live="polite">
            {outcome?.kind === "saved" && (
              <span class="outcome-ok">
                <Icon path={mdiCheckCircleOutline} size={20} />
                {text("saved")}
              </span>
            )}
          </div>
        </div>
        {outcome?.kind === "error" && (
          <div class="alert" role="alert">
            <Icon path={mdiAlertCircleOutline} />
            <p>{outcome.message}</p>
          </div>
        )}
      </form>
    </section>
  );
}
