// Every server call of the client: route addresses, JSON and API calls, multipart uploads, the
// save call with its required-field check, and the state call. Components call these only.
import { text } from "./lang";
import { mark } from "./storage";

/** Left by a call that found the session gone; the sign-in page says so once. */
export const endedMark = "sessionended";

/** The reply envelope every JSON route answers with; other keys are the data of the screen. */
export interface Reply {
  error?: string;
  message?: string;
  redirect?: string;
  [key: string]: unknown;
}

/** Gets the text of a failure (a reply's "error", a network or decoding failure, a refusal). */
export type ErrorHandler = (message: string) => void;
/** Gets a successful reply; a non-empty text it returns is handled as an error. */
export type SuccessHandler<T> = (reply: T) => string | void;
/** Chosen files by file field name. */
export type FileMap = Record<string, FileList | readonly File[] | null | undefined>;

let base = "/";
// Whether the page is an operator's signed-in page, whose calls need the session.
let signedIn = false;

/** Marks the page as one that needs the session (the operators' application). */
export function setSignedIn(value: boolean): void {
  signedIn = value;
}
let fallback: ErrorHandler = (message) => window.alert(message);

/** Sets the address prefix: calls go to "/" + path + "/" + route when path is not empty. */
export function setPath(path: string | undefined): void {
  base = path ? `/${path}/` : "/";
}

/** The address of a route. */
export function routeURL(route: string): string {
  return base + route;
}

/** The error handler of calls that name none (the page's error dialog). */
export function setErrorHandler(handler: ErrorHandler): void {
  fallback = handler;
}

async function finish<T>(
  request: () => Promise<Response>,
  ok: SuccessHandler<T> | undefined,
  fail: ErrorHandler | undefined,
): Promise<void> {
  const onError = fail ?? fallback;
  let reply: unknown;
  try {
    const response = await request();
    const body = await response.text();
    try {
      reply = JSON.parse(body);
    } catch (e) {
      // A page instead of JSON (a route the server does not have): name the status.
      onError(response.ok ? String(e) : `${response.status} ${response.statusText}`.trim());
      return;
    }
  } catch (e) {
    onError(e instanceof Error ? e.message : String(e));
    return;
  }
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) {
    onError(String(reply));
    return;
  }
  const r = reply as Reply;
  if (typeof r.error === "string" && r.error !== "") {
    onError(r.error);
    return;
  }
  if (typeof r.redirect === "string" && r.redirect !== "") {
    // A call sent away means the session is over (it expired, or the password was changed
    // elsewhere): the sign-in page it lands on says so.
    if (signedIn) mark(endedMark);
    window.location.replace(r.redirect);
    return;
  }
  const result = ok?.(r as T);
  if (typeof result === "string" && result !== "") onError(result);
}

/** POSTs the body as JSON to the route and hands the reply to ok or fail. */
export function jsonCall<T = Reply>(
  route: string,
  body: unknown,
  ok?: SuccessHandler<T>,
  fail?: ErrorHandler,
): Promise<void> {
  return finish(
    () =>
      fetch(routeURL(route), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
        credentials: "same-origin",
      }),
    ok,
    fail,
  );
}

/** The JSON call of "api/" + name. */
export function apiCall<T = Reply>(
  name: string,
  body: unknown,
  ok?: SuccessHandler<T>,
  fail?: ErrorHandler,
): Promise<void> {
  return jsonCall("api/" + name, body, ok, fail);
}

/** Told how much of an upload has gone out: bytes sent and the total (0 while unknown). */
export type ProgressHandler = (sent: number, total: number) => void;

// A POST through XMLHttpRequest, whose upload reports its progress (fetch does not); the reply is
// handed on as a Response so that it is read like every other one.
function postWithProgress(url: string, body: FormData, progress: ProgressHandler) {
  return new Promise<Response>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", url);
    xhr.upload.onprogress = (e) => progress(e.loaded, e.lengthComputable ? e.total : 0);
    xhr.onload = () => {
      try {
        resolve(new Response(xhr.responseText, { status: xhr.status, statusText: xhr.statusText }));
      } catch (e) {
        reject(e);
      }
    };
    xhr.onerror = () => reject(new Error(xhr.statusText || "network error"));
    xhr.onabort = () => reject(new Error("aborted"));
    xhr.send(body);
  });
}

/** POSTs a multipart form: each chosen file under its field name, the body as JSON in "json";
 *  progress, when given, hears how far the upload has gone. */
export function multipartCall<T = Reply>(
  route: string,
  files: FileMap,
  body: unknown,
  ok?: SuccessHandler<T>,
  fail?: ErrorHandler,
  progress?: ProgressHandler,
): Promise<void> {
  const form = new FormData();
  for (const [field, list] of Object.entries(files)) {
    for (const file of Array.from(list ?? [])) form.append(field, file, file.name);
  }
  form.append("json", JSON.stringify(body));
  return finish(
    () =>
      progress
        ? postWithProgress(routeURL(route), form, progress)
        : fetch(routeURL(route), { method: "POST", body: form, credentials: "same-origin" }),
    ok,
    fail,
  );
}

/** What the save call needs besides the values. */
export interface SaveOptions {
  /** Row id; empty for a new row. */
  id?: string | number;
  /** Names of the fields the user changed (only these are sent for an existing row). */
  changed?: Iterable<string>;
  /** Required field name -> caption. */
  req?: Record<string, string>;
  /** Chosen files by file field name; any file makes the call multipart. */
  files?: FileMap;
  table?: string;
  /** Send the values object itself instead of {table, id, values}. */
  asis?: boolean;
  /** Values added to the body (a screen's own route may want more than the row). */
  extra?: Record<string, unknown>;
  /** Hears the upload's progress when files are sent. */
  progress?: ProgressHandler;
}

function isEmpty(value: unknown): boolean {
  return value === undefined || value === null || value === "";
}

/** Saves a row: sends the changed (for a new row, all) values unless a required one is empty. */
export function saveCall<T = Reply>(
  route: string,
  values: Record<string, unknown>,
  options: SaveOptions,
  ok?: SuccessHandler<T>,
  fail?: ErrorHandler,
): Promise<void> {
  const id = options.id ?? "";
  let sent: Record<string, unknown>;
  if (id !== "") {
    const changed = new Set(options.changed ?? []);
    sent = {};
    for (const [name, value] of Object.entries(values)) if (changed.has(name)) sent[name] = value;
  } else {
    sent = { ...values };
  }
  const req = options.req ?? {};
  const missing = Object.keys(sent)
    .filter((name) => Object.hasOwn(req, name) && isEmpty(sent[name]))
    .map((name) => req[name]);
  if (missing.length > 0) {
    (fail ?? fallback)(`${text(missing.length === 1 ? "ereq" : "ereqs")} ${missing.join(", ")}`);
    return Promise.resolve();
  }
  const body = options.asis
    ? { ...sent, ...options.extra }
    : { table: options.table ?? "", id, values: sent, ...options.extra };
  const files = options.files ?? {};
  if (Object.values(files).some((list) => list && list.length > 0)) {
    return multipartCall(route, files, body, ok, fail, options.progress);
  }
  return jsonCall(route, body, ok, fail);
}

/** Stores a value of the user's interface state ("api/setstate"); type only when given. */
export function stateCall(
  key: string,
  value: unknown,
  type?: string,
  ok?: SuccessHandler<Reply>,
  fail?: ErrorHandler,
): Promise<void> {
  const body: Record<string, unknown> = { key, value };
  if (type) body.type = type;
  return apiCall("setstate", body, ok, fail);
}

/** The file name of a "Content-Disposition" header: the RFC 5987 form first, then the plain one. */
export function dispositionName(header: string | null): string {
  if (!header) return "";
  const encoded = /filename\*\s*=\s*([^']*)'[^']*'([^;]+)/i.exec(header);
  if (encoded) {
    try {
      return decodeURIComponent(encoded[2].trim());
    } catch {
      // Fall back to the plain name below.
    }
  }
  const plain = /filename\s*=\s*("((?:[^"\\]|\\.)*)"|[^;]+)/i.exec(header);
  if (!plain) return "";
  return plain[2] !== undefined ? plain[2].replace(/\\(.)/g, "$1") : plain[1].trim();
}

/** GETs a route and saves the reply as a file under the name its "Content-Disposition" gives;
 *  gives that name, or null when the download failed. A listing that could not be made comes as
 *  a text file "error.txt": its text goes to the error handler instead of into a file. */
export async function downloadCall(route: string, fallbackName: string,
  fail?: ErrorHandler): Promise<string | null> {
  try {
    const response = await fetch(routeURL(route), { credentials: "same-origin" });
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    const name = dispositionName(response.headers.get("Content-Disposition")) || fallbackName;
    const type = response.headers.get("Content-Type") ?? "";
    if (name === "error.txt" && type.startsWith("text/plain")) {
      throw new Error((await response.text()) || name);
    }
    const url = URL.createObjectURL(await response.blob());
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    link.style.display = "none";
    document.body.appendChild(link);
    link.click();
    link.remove();
    // The browser has taken the file once the click is handled.
    setTimeout(() => URL.revokeObjectURL(url), 1000);
    return name;
  } catch (e) {
    (fail ?? fallback)(e instanceof Error ? e.message : String(e));
    return null;
  }
}
