// Helpers of the browser tests: the real program in a fresh temporary folder on a free port, a
// headless Chromium with a fresh profile, and the client's npm packages (installed in client/).
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isDeepStrictEqual } from "node:util";

export const root = fileURLToPath(new URL("../..", import.meta.url));
export const clientDir = path.join(root, "client");
//! require() resolving from client/node_modules (playwright-core, esbuild).
export const clientRequire = createRequire(path.join(clientDir, "package.json"));

//! The program under test: VELMORA_PROGRAM (relative to the working directory) or the ASan build.
export function programPath() {
  const p = path.resolve(process.env.VELMORA_PROGRAM || path.join(root, "build/asan/src/velmora"));
  if (!fs.existsSync(p)) throw new Error(`program ${p} not found: build it or set VELMORA_PROGRAM`);
  return p;
}

//! Where tests leave their screenshots: "shots" beside the build's src/ folder.
export function shotsDir() {
  const dir = path.join(path.dirname(path.dirname(programPath())), "shots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, "127.0.0.1");
    c.once("connect", () => (c.destroy(), resolve(true)));
    c.once("error", () => resolve(false));
  });
}

//! Starts the program in a new folder holding what an installation leaves (configuration, empty
//! workspace list and certificate list, the folders), waits for its port, and returns its address
//! and stop(), which ends it with SIGTERM and removes the folder.
//! With { admin: { login, password } } the folder is made by the installation dialogue instead,
//! so that the first workspace exists with that administrator.
//! With { config: { key: value } } those keys of config.yaml are set before the program starts.
export async function startProgram({ admin, config } = {}) {
  const program = programPath();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-e2e-"));
  const port = await freePort();
  if (admin) {
    await install(program, dir, port, admin);
  } else {
    fs.writeFileSync(path.join(dir, "config.yaml"),
      `port: ${port}\nhost: localhost:${port}\njwt: 123456789abc\nsalt: 123456789abcdefg\n`);
    for (const f of ["ws.txt", "tls.txt"]) fs.writeFileSync(path.join(dir, f), "");
    for (const d of ["tmp", "log", "archive", ".well-known", "ws"]) {
      fs.mkdirSync(path.join(dir, d));
    }
  }

  if (config) setConfig(path.join(dir, "config.yaml"), config);

  const child = spawn(program, [], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve(code ?? signal));
  });
  let done = false;
  exited.then(() => (done = true));

  const deadline = Date.now() + 15000;
  while (!(await canConnect(port))) {
    if (done || Date.now() > deadline) {
      child.kill("SIGKILL");
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(`program did not start on port ${port}:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    dir,
    output: () => output,
    async stop() {
      if (!done) child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      const status = await exited;
      clearTimeout(timer);
      fs.rmSync(dir, { recursive: true, force: true });
      return status;
    },
  };
}

// Replaces the keys' lines of config.yaml, appending keys it does not have.
function setConfig(file, keys) {
  const lines = fs.readFileSync(file, "utf8").split("\n").filter((l) => l !== "");
  const left = { ...keys };
  const out = lines.map((line) => {
    const key = line.slice(0, line.indexOf(":")).trim();
    if (!Object.hasOwn(left, key)) return line;
    const value = left[key];
    delete left[key];
    return `${key}: ${value}`;
  });
  for (const [key, value] of Object.entries(left)) out.push(`${key}: ${value}`);
  fs.writeFileSync(file, out.join("\n") + "\n", { mode: 0o600 });
}

// Answers the installation dialogue: default host, the port, the administrator and the password
// twice. The program ends when the installation is done.
function install(program, dir, port, admin) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { cwd: dir, stdio: ["pipe", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 60000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      if (code === 0) resolve();
      else reject(new Error(`installation ended with ${code}:\n${output}`));
    });
    child.stdin.end(`\n${port}\n${admin.login}\n${admin.password}\n${admin.password}\n`);
  });
}

//! The icon sprite as the pages include it, without the template engine's escaping pragma.
export function iconSprite() {
  return fs.readFileSync(path.join(root, "resources/templates/svg-icons.html"), "utf8")
    .replace('[[%AUTOESCAPE context="HTML"]]', "");
}

//! Where a test with a stand-in server saves its screenshots: beside the other browser tests'
//! ones when a build is there, else in a folder of the system's temporary files.
export function stubShotsDir(name) {
  if (process.env.VELMORA_SHOTS) return process.env.VELMORA_SHOTS;
  try {
    return shotsDir();
  } catch {
    return path.join(os.tmpdir(), `velmora-${name}-shots`);
  }
}

//! The client bundle of the current sources, built by esbuild as the build makes it (the tests
//! that use it need nothing built), in a new temporary folder; `files` maps the paths a page
//! loads to [file, content type] for a stand-in server; remove() deletes the folder.
export function bundleForStub(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const esbuild = spawnSync(path.join(clientDir, "node_modules/.bin/esbuild"), [
    "src/index.tsx", "--bundle", "--format=iife", "--global-name=app", "--target=es2020",
    "--log-level=warning", `--outfile=${path.join(dir, "velmora201.js")}`,
  ], { cwd: clientDir, encoding: "utf8" });
  assert.equal(esbuild.status, 0, esbuild.stderr);
  const web = path.join(root, "resources/web");
  return {
    dir,
    files: {
      "/js/velmora201.js": [path.join(dir, "velmora201.js"), "text/javascript"],
      "/css/velmora201.css": [path.join(dir, "velmora201.css"), "text/css"],
      "/css/theme.css": [path.join(web, "css/theme.css"), "text/css"],
      "/css/style.css": [path.join(web, "css/style.css"), "text/css"],
      "/logo.svg": [path.join(web, "logo.svg"), "image/svg+xml"],
    },
    remove() {
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

//! What a stand-in route answers when its result is not a plain value (sent as JSON).
export class Answer {
  constructor(status, headers, body) {
    Object.assign(this, { status, headers, body });
  }
}

//! An answer of any status, headers and body.
export const answer = (status, headers = {}, body = "") => new Answer(status, headers, body);
//! A page of HTML.
export const htmlAnswer = (text) => answer(200, { "Content-Type": "text/html; charset=utf-8" }, text);
//! The answer to a request no route takes.
export const notFound = () => answer(404, { "Content-Type": "text/plain" }, "not found");

// The record of a request: method, path, query ("?a=1"), content type, the body as bytes and
// text, and what it holds: `body` (JSON, or the "json" field of a multipart form), `files`
// ([field, name, size] of a multipart form) or `form` (the fields of an URL-encoded form).
async function requestOf(req, raw) {
  const url = new URL(req.url, "http://stand-in");
  const type = req.headers["content-type"] ?? "";
  const call = { method: req.method, path: url.pathname, query: url.search, type, raw,
    text: raw.toString() };
  if (type.startsWith("multipart/form-data")) {
    const form = await new Response(raw, { headers: { "Content-Type": type } }).formData();
    const json = form.get("json");
    if (typeof json === "string") call.body = JSON.parse(json);
    call.files = [...form.entries()].filter(([, v]) => typeof v !== "string")
      .map(([k, v]) => [k, v.name, v.size]);
  } else if (type.startsWith("application/x-www-form-urlencoded")) {
    call.form = [...new URLSearchParams(call.text)];
  } else if (raw.length > 0) {
    try {
      call.body = JSON.parse(call.text);
    } catch {
      // Not JSON: the text is there.
    }
  }
  return call;
}

//! A stand-in for the program on a free loopback port, for the tests of the client's pages.
//! Each request is answered by the first of:
//! - `routes["GET /path"]` (or another method) given the request's record;
//! - `files["/path"]` = [file, content type] for GET (the files of bundleForStub);
//! - `json["/path"]` for POST given the JSON body and the record; `json` may be a function of
//!   the path giving the handler, for routes that change per test;
//! - `fallback` given the record; else 404.
//! A handler gives a plain value (sent as JSON) or an Answer, or a promise of one. `onRequest`
//! sees every request's record first. Gives { url, close() }.
export async function standIn({ routes = {}, files = {}, json = {}, fallback, onRequest }) {
  const handlerOf = (call) => {
    const route = routes[`${call.method} ${call.path}`];
    if (route) return route;
    if (call.method === "GET" && files[call.path]) {
      const [file, type] = files[call.path];
      return () => answer(200, { "Content-Type": type }, fs.readFileSync(file));
    }
    const post = call.method !== "POST" ? undefined
      : typeof json === "function" ? json(call.path) : json[call.path];
    if (post) return (c) => post(c.body, c);
    return fallback ?? notFound;
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      try {
        const call = await requestOf(req, Buffer.concat(chunks));
        onRequest?.(call);
        let reply = await handlerOf(call)(call);
        if (!(reply instanceof Answer)) {
          reply = answer(200, { "Content-Type": "application/json" }, JSON.stringify(reply));
        }
        res.writeHead(reply.status, reply.headers);
        res.end(reply.body);
      } catch (e) {
        res.writeHead(500, { "Content-Type": "text/plain" });
        res.end(String(e?.stack ?? e));
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close() {
      server.closeAllConnections();
      return new Promise((r) => server.close(r));
    },
  };
}

//! The program installed with the administrator, and a page of a fresh browser: `stop()` ends both
//! and fails when any page broke the program's page policy or threw.
export async function programWithPage(admin, { config } = {}) {
  const program = await startProgram({ admin, config });
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  return {
    program,
    page,
    problems: browser.problems,
    async stop() {
      await browser.close();
      await program.stop();
      assert.deepEqual(browser.problems, [], "pages broke the policy or threw");
    },
  };
}

//! A headless Chromium with a fresh profile; close() ends it and removes the profile.
export async function launchBrowser() {
  const { chromium } = clientRequire("playwright-core");
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  // The pages link a web-font service; tests run offline, so fail those loads at once.
  await context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (r) => r.abort());
  // What the pages report against the Content-Security-Policy, and their uncaught errors.
  const problems = [];
  const watch = (page) => {
    page.on("console", (m) => {
      if (/Content Security Policy|Refused to (execute|load|apply|run|frame|connect)/.test(m.text())) {
        problems.push(`${page.url()}: ${m.text()}`);
      }
    });
    page.on("pageerror", (e) => problems.push(`${page.url()}: ${e.message}`));
  };
  context.pages().forEach(watch);
  context.on("page", watch);
  return {
    context,
    problems,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

//! The language export the server gives pages: every entry of the language file without "@".
export function languageExport() {
  const lng = {};
  const file = fs.readFileSync(path.join(root, "resources/langs/russian.lng"), "utf8");
  for (const line of file.split("\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const name = line.slice(0, colon).trim();
    if (!name || name.startsWith("@") || name.startsWith("#")) continue;
    lng[name] = line.slice(colon + 1).trim();
  }
  return lng;
}

//! Waits until the program has run its bulk start of the Telegram bots, two seconds after it came
//! up. A bot added before that would be started again by it, its webhook removed for a moment.
export async function botsStarted(program) {
  const file = path.join(program.dir, "log", "console.log");
  const deadline = Date.now() + 15000;
  const said = () => fs.existsSync(file) &&
    fs.readFileSync(file, "utf8").includes("telegram bots started:");
  while (!said()) {
    assert.ok(Date.now() < deadline,
      `no bulk start of the bots in the console log:\n${program.output()}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

//! Pages render after events settle: reads until the value is as wanted, for up to 5 seconds,
//! then asserts it; gives the value read.
export async function eventually(read, want, message) {
  const deadline = Date.now() + 5000;
  let got = await read();
  while (!isDeepStrictEqual(got, want) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 25));
    got = await read();
  }
  assert.deepEqual(got, want, message);
  return got;
}
