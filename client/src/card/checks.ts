// What the card checks before it saves, field by field: required fields filled, e-mail and phone
// in a usable form, a password of the length the server's sign-in expects; and which field a
// refusal of the server is about, so that its text appears at that field.
import { text } from "../data";
import { type Ctrl, fieldCtrls, type Values } from "./controls";

/** The shortest password the card lets through (the profile asks the same). */
export const minPassword = 6;

// An address with one "@", something before it, and a dotted domain after it.
const emailForm = /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/;
// Digits with the usual separators, an optional leading "+": "+7 (900) 000-00-01".
const phoneForm = /^\+?[\d\s().-]+$/;

function empty(ctrl: Ctrl, value: unknown): boolean {
  if (value === undefined || value === null || value === "") return true;
  if (typeof value === "string" && value.trim() === "") return true;
  // A link that names no row holds 0.
  return ctrl.type === "link" && (value === 0 || value === "0");
}

/** What is wrong with one field's value, or "" when nothing is. */
export function fieldError(ctrl: Ctrl, value: unknown): string {
  if (ctrl.req && empty(ctrl, value)) return text("efield");
  if (typeof value !== "string" || value.trim() === "") return "";
  const v = value.trim();
  if (ctrl.field === "email" && !emailForm.test(v)) return text("eemail");
  if (ctrl.field === "phone") {
    const digits = v.replace(/\D/g, "").length;
    if (!phoneForm.test(v) || digits < 5 || digits > 15) return text("ephone");
  }
  if (ctrl.field === "password" && [...value].length < minPassword) return text("epass");
  return "";
}

/** The errors of the fields the save would send: field name -> text. */
export function cardErrors(ctrls: Ctrl[], values: Values, sent: (field: string) => boolean,
  ): Record<string, string> {
  const out: Record<string, string> = {};
  for (const c of fieldCtrls(ctrls)) {
    if (!sent(c.field!)) continue;
    const error = fieldError(c, values[c.field!]);
    if (error) out[c.field!] = error;
  }
  return out;
}

// A language text with "%s" as a pattern that finds it in a message.
function pattern(entry: string): RegExp | null {
  const t = text(entry);
  if (t === entry) return null;
  const parts = t.split("%s").map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(`^${parts.join(".*")}$`);
}

/** The field a refusal of the server names: the initial password, a login already taken. */
export function errorField(message: string, ctrls: Ctrl[]): string {
  const fields = new Set(fieldCtrls(ctrls).map((c) => c.field!));
  const known: [string, string][] = [["errpass", "password"], ["errexistlogin", "login"]];
  for (const [entry, field] of known) {
    if (fields.has(field) && pattern(entry)?.test(message)) return field;
  }
  return "";
}

/** The controls as the card shows them: a new row's password is required. */
export function withRequired(ctrls: Ctrl[], isNew: boolean): Ctrl[] {
  if (!isNew) return ctrls;
  return ctrls.map((c) => ({
    ...c,
    req: c.req || c.field === "password",
    ctrls: c.ctrls ? withRequired(c.ctrls, isNew) : undefined,
  }));
}
