// The controls of a card: one editor per control kind of the card description, laid out in lines
// (an inline control joins the line of the one before it).
import { mdiClose, mdiDotsHorizontal, mdiDownload, mdiOpenInNew, mdiPaperclip } from "@mdi/js";
import type { ComponentChildren } from "preact";
import { useId } from "preact/hooks";

import { routeURL } from "../api";
import { fileSize } from "../format";
import { Icon } from "../icons";
import { type ComboItem, text } from "../data";

/** One control of a card as "dbform" sends it. */
export interface Ctrl {
  type: string;
  title?: string;
  field?: string;
  width?: number;
  size?: number;
  inline?: boolean;
  req?: boolean;
  virtual?: boolean;
  link?: string;
  default?: string;
  linkedit?: boolean;
  if?: string;
  ifnot?: string;
  list?: ComboItem[];
  ctrls?: Ctrl[];
}

/** An attached file as rows carry it; an empty name asks the server to delete it. */
export interface FileStorage {
  id: number;
  name: string;
  size?: number;
  mime?: string;
  preview?: number;
  open?: boolean;
  hash?: string;
}

export type Values = Record<string, unknown>;

/** What a control needs from its card. */
export interface ControlEnv {
  values: Values;
  /** Display texts of link controls whose value is now an id. */
  labels: Record<string, string>;
  files: Record<string, File[]>;
  readonly: boolean;
  /** Errors shown at their fields: field name -> text. */
  errors?: Record<string, string>;
  set: (field: string, value: unknown, label?: string) => void;
  setFiles: (field: string, files: File[]) => void;
  pick: (ctrl: Ctrl) => void;
}

const fileKinds = new Set(["file", "image"]);

/** Whether the control holds attached files. */
export function isFileCtrl(ctrl: Ctrl): boolean {
  return fileKinds.has(ctrl.type);
}

/** Every control with a field, nested ones included, in card order. */
export function fieldCtrls(ctrls: Ctrl[] | undefined): Ctrl[] {
  const out: Ctrl[] = [];
  for (const c of ctrls ?? []) {
    if (c.field) out.push(c);
    out.push(...fieldCtrls(c.ctrls));
  }
  return out;
}

function truthy(value: unknown): boolean {
  return !(value === undefined || value === null || value === "" || value === 0 || value === "0" ||
    value === false || (Array.isArray(value) && value.length === 0));
}

// "if" and "ifnot" name a field: the control is shown while that value is set (or not set).
function shown(ctrl: Ctrl, values: Values): boolean {
  if (ctrl.if && !truthy(values[ctrl.if])) return false;
  if (ctrl.ifnot && truthy(values[ctrl.ifnot])) return false;
  return true;
}

function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

/** "DD.MM.YYYY" for a date input's "YYYY-MM-DD", and back; other texts stay as they are. */
export function toDateInput(value: string): string {
  const m = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(value);
  return m ? `${m[3]}-${m[2]}-${m[1]}` : /^\d{4}-\d{2}-\d{2}$/.test(value) ? value : "";
}
export function fromDateInput(value: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : "";
}

// The combo item a value names: by id, or by title for a link shown as a list (its value is the
// display text of the linked row). 0 names nothing unless the list has an item 0 (the rights
// levels of a group start with 0, "no access").
function comboIndex(list: ComboItem[], value: unknown): number {
  const s = asText(value);
  if (s === "") return -1;
  const byId = list.findIndex((i) => String(i.id) === s);
  if (byId >= 0) return byId;
  return s === "0" ? -1 : list.findIndex((i) => i.title === s);
}

interface FieldProps {
  ctrl: Ctrl;
  id: string;
  env: ControlEnv;
}

// The state of a field for assistive technology: invalid, and described by its error text.
function errorAttrs(ctrl: Ctrl, id: string, env: ControlEnv) {
  const error = ctrl.field ? env.errors?.[ctrl.field] : undefined;
  return error
    ? { "aria-invalid": true as const, "aria-describedby": `${id}-error` }
    : {};
}

function InputCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  const money = ctrl.type === "money";
  const common = {
    id,
    class: "input",
    value: asText(env.values[field]),
    disabled: env.readonly,
    maxLength: ctrl.type === "input" && ctrl.size ? ctrl.size : undefined,
    "aria-required": ctrl.req || undefined,
    ...errorAttrs(ctrl, id, env),
    onInput: (e: Event) => env.set(field, (e.currentTarget as HTMLInputElement).value),
  };
  // A password is written, never shown (the users' card has one).
  if (field === "password") {
    return <input type="password" autoComplete="new-password" {...common} />;
  }
  // E-mail and phone fields get the keyboards of their kind on phones.
  const kind = field === "email" ? "email" : field === "phone" ? "tel" : undefined;
  return (
    <input type="text" autoComplete="off" inputMode={money ? "decimal" : kind}
      spellcheck={kind ? false : undefined} {...common} />
  );
}

function TextCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  return (
    <textarea id={id} class="input textarea" rows={Math.max(2, Math.min(ctrl.size || 3, 20))}
      value={asText(env.values[field])} disabled={env.readonly}
      aria-required={ctrl.req || undefined} {...errorAttrs(ctrl, id, env)}
      onInput={(e) => env.set(field, e.currentTarget.value)} />
  );
}

function DateCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  return (
    <input id={id} class="input" type="date" value={toDateInput(asText(env.values[field]))}
      disabled={env.readonly} aria-required={ctrl.req || undefined}
      {...errorAttrs(ctrl, id, env)}
      onInput={(e) => env.set(field, fromDateInput(e.currentTarget.value))} />
  );
}

function CheckCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  return (
    <label class="check">
      <input id={id} type="checkbox" checked={truthy(env.values[field])} disabled={env.readonly}
        onChange={(e) => env.set(field, e.currentTarget.checked ? 1 : 0)} />
      <span>{ctrl.title}</span>
    </label>
  );
}

// A bit set over the list: each item's id is its bit.
function ChecksCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  const bits = Number(env.values[field]) || 0;
  return (
    <div id={id} class="checks" role="group" aria-label={ctrl.title}>
      {(ctrl.list ?? []).map((item) => (
        <label key={item.id} class="check">
          <input type="checkbox" checked={(bits & item.id) !== 0} disabled={env.readonly}
            onChange={(e) =>
              env.set(field, e.currentTarget.checked ? bits | item.id : bits & ~item.id)} />
          <span>{item.title}</span>
        </label>
      ))}
    </div>
  );
}

function ComboCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  const list = ctrl.list ?? [];
  const at = comboIndex(list, env.values[field]);
  return (
    <select id={id} class="input select" value={String(at)} disabled={env.readonly}
      aria-required={ctrl.req || undefined} {...errorAttrs(ctrl, id, env)}
      onChange={(e) => {
        const i = Number(e.currentTarget.value);
        // A virtual field is no column: the server reads it as the text the card gave it (the
        // rights slots of a group are one-character texts), so it goes back as text.
        if (ctrl.virtual) env.set(field, i >= 0 ? String(list[i].id) : "");
        else env.set(field, i >= 0 ? list[i].id : 0);
      }}>
      <option value="-1">—</option>
      {list.map((item, i) => (
        <option key={item.id} value={String(i)}>{item.title}</option>
      ))}
    </select>
  );
}

function LinkCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  const value = env.values[field];
  const label = env.labels[field] ?? (value === 0 ? "" : asText(value));
  return (
    <div class="link-ctrl">
      <input id={id} class="input" value={label} readOnly={!ctrl.linkedit} disabled={env.readonly}
        aria-required={ctrl.req || undefined} {...errorAttrs(ctrl, id, env)}
        onInput={(e) => env.set(field, e.currentTarget.value, e.currentTarget.value)}
        onKeyDown={(e) => {
          // The picker opens from the keyboard as from a combo box.
          if ((e.key === "ArrowDown" && e.altKey) || (e.key === "F4" && !ctrl.linkedit)) {
            e.preventDefault();
            env.pick(ctrl);
          }
        }}
        onClick={() => !ctrl.linkedit && !env.readonly && env.pick(ctrl)} />
      {!env.readonly && label !== "" && (
        <button type="button" class="icon-button" aria-label={text("clear")} title={text("clear")}
          onClick={() => env.set(field, "", "")}>
          <Icon path={mdiClose} size={18} />
        </button>
      )}
      {!env.readonly && (
        <button type="button" class="icon-button link-pick" aria-label={text("selectitem")}
          title={text("selectitem")} aria-haspopup="dialog" onClick={() => env.pick(ctrl)}>
          <Icon path={mdiDotsHorizontal} size={20} />
        </button>
      )}
    </div>
  );
}

function fileList(value: unknown): FileStorage[] {
  return Array.isArray(value) ? (value as FileStorage[]) : [];
}

function FileCtrl({ ctrl, id, env }: FieldProps) {
  const field = ctrl.field ?? "";
  const stored = fileList(env.values[field]);
  const chosen = env.files[field] ?? [];
  const image = ctrl.type === "image";
  const limit = ctrl.size && ctrl.size > 0 ? ctrl.size : 1;
  const drop = (record: FileStorage) =>
    env.set(field, stored.map((f) => (f.id === record.id ? { ...f, name: "" } : f)));
  return (
    <div class="files">
      {stored.filter((f) => f.name !== "").length > 0 && (
        <ul class="file-list">
          {stored.filter((f) => f.name !== "").map((f) => (
            <li key={f.id} class="file">
              {f.preview ? (
                <img class="file-thumb" src={routeURL(`api/preview?id=${f.id}`)} alt="" />
              ) : (
                <Icon path={mdiPaperclip} size={18} class="file-icon" />
              )}
              <span class="file-name">{f.name}</span>
              {f.size !== undefined && <span class="file-size">{fileSize(f.size)}</span>}
              {f.open && (
                <a class="icon-button" href={routeURL(`api/openfile?id=${f.id}`)} target="_blank"
                  rel="noopener" aria-label={`${text("open")} ${f.name}`} title={text("open")}>
                  <Icon path={mdiOpenInNew} size={18} />
                </a>
              )}
              <a class="icon-button" href={routeURL(`api/download?id=${f.id}`)}
                aria-label={`${text("download")} ${f.name}`} title={text("download")}>
                <Icon path={mdiDownload} size={18} />
              </a>
              {!env.readonly && (
                <button type="button" class="icon-button" aria-label={`${text("delete")} ${f.name}`}
                  title={text("delete")} onClick={() => drop(f)}>
                  <Icon path={mdiClose} size={18} />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {!env.readonly && (
        // The browser's own file button speaks the browser's language; this one speaks ours.
        <label class="btn btn-quiet file-pick">
          <input id={id} class="visually-hidden" type="file" multiple={limit > 1}
            accept={image ? "image/*" : undefined}
            onChange={(e) => env.setFiles(field, Array.from(e.currentTarget.files ?? []))} />
          <Icon path={mdiPaperclip} size={18} />
          <span>{text("attach")}</span>
        </label>
      )}
      {chosen.length > 0 && (
        <ul class="file-list file-chosen">
          {chosen.map((f, i) => (
            <li key={`${f.name}-${i}`} class="file">
              <Icon path={mdiPaperclip} size={18} class="file-icon" />
              <span class="file-name">{f.name}</span>
              <span class="file-size">{fileSize(f.size)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const editors: Record<string, (p: FieldProps) => ComponentChildren> = {
  input: InputCtrl,
  money: InputCtrl,
  text: TextCtrl,
  date: DateCtrl,
  combo: ComboCtrl,
  checks: ChecksCtrl,
  link: LinkCtrl,
  file: FileCtrl,
  image: FileCtrl,
};

function Control({ ctrl, env }: { ctrl: Ctrl; env: ControlEnv }) {
  const id = useId();
  const style = { "--w": String(Math.max(4, Math.min(ctrl.width || 8, 60))) };
  if (ctrl.type === "head") {
    return <h3 class="card-head">{ctrl.title}</h3>;
  }
  if (ctrl.ctrls && ctrl.ctrls.length > 0) {
    return (
      <fieldset class="card-group">
        {ctrl.title && <legend>{ctrl.title}</legend>}
        <Controls ctrls={ctrl.ctrls} env={env} />
      </fieldset>
    );
  }
  if (!ctrl.field) return null;
  if (ctrl.type === "check") {
    return (
      <div class="cf cf-check" style={style}>
        <CheckCtrl ctrl={ctrl} id={id} env={env} />
      </div>
    );
  }
  const Editor = editors[ctrl.type] ?? InputCtrl;
  const group = ctrl.type === "checks";
  const error = env.errors?.[ctrl.field];
  return (
    <div class={`cf cf-${ctrl.type}${error ? " has-error" : ""}`} style={style}
      data-field={ctrl.field}>
      {group ? (
        <span class="cf-label">
          {ctrl.title}
          {ctrl.req && <span class="req" aria-hidden="true"> *</span>}
        </span>
      ) : (
        <label class="cf-label" for={id}>
          {ctrl.title}
          {ctrl.req && <span class="req" aria-hidden="true"> *</span>}
        </label>
      )}
      <Editor ctrl={ctrl} id={id} env={env} />
      {error && <p id={`${id}-error`} class="cf-error">{error}</p>}
    </div>
  );
}

/** The controls in lines: each line starts with a control that is not inline. */
export function Controls({ ctrls, env }: { ctrls: Ctrl[]; env: ControlEnv }) {
  const lines: Ctrl[][] = [];
  for (const c of ctrls) {
    if (!shown(c, env.values)) continue;
    if (c.inline && lines.length > 0) lines[lines.length - 1].push(c);
    else lines.push([c]);
  }
  return (
    <>
      {lines.map((line, i) => (
        <div key={i} class="card-line">
          {line.map((c, j) => (
            <Control key={`${c.field ?? c.type}-${j}`} ctrl={c} env={env} />
          ))}
        </div>
      ))}
    </>
  );
}
