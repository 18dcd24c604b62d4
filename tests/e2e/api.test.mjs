// The client's server-call layer (client/src/api.ts) and its size formatter, bundled as they are
// and run in node against a local server that records every request.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { clientDir, clientRequire } from "./support.mjs";

let api;
let server;
let base;
let requests = [];
let answer = () => ({ status: 200, type: "application/json", body: "{}" });
const replaced = [];

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-api-"));
  const out = path.join(dir, "api.mjs");
  await clientRequire("esbuild").build({
    stdin: {
      contents: 'export * from "./src/api"; export { fileSize } from "./src/format"; ' +
        'export { setLng } from "./src/lang";',
      resolveDir: clientDir,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    outfile: out,
    logLevel: "silent",
  });
  api = await import(pathToFileURL(out));
  fs.rmSync(dir, { recursive: true, force: true });

  server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      requests.push({ method: req.method, url: req.url, type: req.headers["content-type"],
        body: Buffer.concat(chunks) });
      const a = answer(req);
      res.writeHead(a.status, a.statusText ?? "", { "Content-Type": a.type });
      res.end(a.body);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${server.address().port}`;
  // What the browser provides: addresses relative to the page, the page address itself.
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url, init) => realFetch(new URL(url, base), init);
  globalThis.window = { location: { replace: (u) => replaced.push(u) }, alert: () => {} };
  api.setLng({ ereq: "Не заполнено обязательное поле:", ereqs: "Не заполнены обязательные поля:" });
});
after(() => server?.close());
beforeEach(() => {
  requests = [];
  replaced.length = 0;
  answer = () => ({ status: 200, type: "application/json", body: "{}" });
  api.setPath("");
});

// Runs one call and returns what reached each handler.
async function call(run) {
  const got = { ok: [], fail: [] };
  await run((reply) => void got.ok.push(reply), (message) => void got.fail.push(message));
  return got;
}

const json = (i = 0) => JSON.parse(requests[i].body.toString());

describe("addresses and replies", () => {
  test("routes are prefixed with the page's path when it has one", async () => {
    await call((ok, fail) => api.apiCall("app", {}, ok, fail));
    api.setPath("ws1");
    await call((ok, fail) => api.jsonCall("tickets/list", { state: 0 }, ok, fail));
    assert.deepEqual(requests.map((r) => [r.method, r.url, r.type]), [
      ["POST", "/api/app", "application/json"],
      ["POST", "/ws1/tickets/list", "application/json"],
    ]);
    assert.deepEqual(json(0), {});
    assert.deepEqual(json(1), { state: 0 });
    assert.equal(api.routeURL("logout"), "/ws1/logout");
  });

  const cases = [
    { name: "data goes to the success handler", body: '{"menu":[]}', ok: [{ menu: [] }], fail: [] },
    { name: "an error goes to the error handler", body: '{"error":"Нет доступа"}', ok: [],
      fail: ["Нет доступа"] },
    { name: "an empty error is no error", body: '{"error":"","x":1}', ok: [{ error: "", x: 1 }],
      fail: [] },
    { name: "a redirect replaces the page", body: '{"redirect":"/"}', ok: [], fail: [],
      replaced: ["/"] },
    { name: "an error wins over a redirect", body: '{"error":"e","redirect":"/"}', ok: [],
      fail: ["e"] },
    { name: "a page instead of JSON is a failure", status: 404, statusText: "Not Found",
      type: "text/html", body: "<h1>404</h1>", ok: [], fail: ["404 Not Found"] },
    { name: "JSON that is not an object is a failure", body: "[1]", ok: [], fail: ["1"] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      answer = () => ({ status: c.status ?? 200, statusText: c.statusText,
        type: c.type ?? "application/json", body: c.body });
      const got = await call((ok, fail) => api.jsonCall("r", {}, ok, fail));
      assert.deepEqual(got, { ok: c.ok, fail: c.fail });
      assert.deepEqual(replaced, c.replaced ?? []);
    });
  }

  test("a text returned by the success handler is an error", async () => {
    const fail = [];
    await api.jsonCall("r", {}, () => "Неверный ответ", (m) => fail.push(m));
    await api.jsonCall("r", {}, () => "", (m) => fail.push(m));
    assert.deepEqual(fail, ["Неверный ответ"]);
  });

  test("a network failure goes to the error handler", async () => {
    globalThis.window.location = { replace: () => {} };
    const saved = globalThis.fetch;
    globalThis.fetch = () => Promise.reject(new TypeError("fetch failed"));
    try {
      const got = await call((ok, fail) => api.jsonCall("r", {}, ok, fail));
      assert.deepEqual(got, { ok: [], fail: ["fetch failed"] });
    } finally {
      globalThis.fetch = saved;
      globalThis.window.location = { replace: (u) => replaced.push(u) };
    }
  });
});

describe("save call", () => {
  const values = { title: "Тема", note: "", user: 3 };

  test("an existing row sends only the changed fields", async () => {
    await call((ok, fail) => api.saveCall("api/dbupdate", values,
      { id: 7, table: "forms", changed: ["note", "user"] }, ok, fail));
    assert.equal(requests[0].url, "/api/dbupdate");
    assert.deepEqual(json(), { table: "forms", id: 7, values: { note: "", user: 3 } });
  });

  test("a new row sends every value and an empty id", async () => {
    await call((ok, fail) =>
      api.saveCall("api/dbupdate", values, { table: "forms", changed: [] }, ok, fail));
    assert.deepEqual(json(), { table: "forms", id: "", values });
  });

  test("asis sends the values object itself", async () => {
    const answer = { id: "12", key: "", value: "Спасибо", count: 2 };
    const opts = { asis: true, req: { value: "Ответ" } };
    await call((ok, fail) => api.saveCall("tickets/answer", answer, opts, ok, fail));
    assert.equal(requests[0].url, "/tickets/answer");
    assert.deepEqual(json(), answer);
  });

  const required = [
    { name: "one empty required field", values: { title: "", note: "x" }, opts: {},
      fail: ["Не заполнено обязательное поле: Тема"] },
    { name: "several, in the order of the values", values: { note: null, title: "" }, opts: {},
      fail: ["Не заполнены обязательные поля: Текст, Тема"] },
    { name: "an unchanged empty field of an existing row is not checked",
      values: { title: "", note: "x" }, opts: { id: "5", changed: ["note"] }, fail: [],
      sent: true },
    { name: "filled required fields pass", values: { title: "a", note: "b" }, opts: {}, fail: [],
      sent: true },
  ];
  for (const c of required) {
    test(`required: ${c.name}`, async () => {
      const got = await call((ok, fail) => api.saveCall("api/dbupdate", c.values,
        { table: "t", req: { title: "Тема", note: "Текст" }, ...c.opts }, ok, fail));
      assert.deepEqual(got.fail, c.fail);
      assert.equal(requests.length, c.sent ? 1 : 0);
    });
  }

  test("chosen files make it a multipart call with the body in the field json", async () => {
    const attach = [new File(["abc"], "a.txt", { type: "text/plain" }), new File(["de"], "b.jpg")];
    const opts = { asis: true, files: { attach, other: [] } };
    await call((ok, fail) => api.saveCall("tickets/post", { text: "Помогите" }, opts, ok, fail));
    const r = requests[0];
    assert.match(r.type, /^multipart\/form-data; boundary=/);
    const form = await new Response(r.body, { headers: { "content-type": r.type } }).formData();
    assert.deepEqual(form.getAll("attach").map((f) => [f.name, f.size]),
      [["a.txt", 3], ["b.jpg", 2]]);
    assert.deepEqual(JSON.parse(form.get("json")), { text: "Помогите" });
    assert.deepEqual([...form.keys()], ["attach", "attach", "json"]);
  });

  test("file fields without files keep it a JSON call", async () => {
    const opts = { asis: true, files: { attach: [] } };
    await call((ok, fail) => api.saveCall("tickets/post", { text: "x" }, opts, ok, fail));
    assert.equal(requests[0].type, "application/json");
  });
});

test("the state call sends key and value, and the type only when given", async () => {
  await api.stateCall("font", "PT Sans");
  await api.stateCall("grid", [1, 2], "list");
  assert.deepEqual(requests.map((r) => r.url), ["/api/setstate", "/api/setstate"]);
  assert.deepEqual(json(0), { key: "font", value: "PT Sans" });
  assert.deepEqual(json(1), { key: "grid", value: [1, 2], type: "list" });
});

test("file sizes in decimal units with at most two decimals", () => {
  const cases = [
    [0, "0 Bytes"], [1, "1 Bytes"], [999, "999 Bytes"], [1000, "1 KB"], [1500, "1.5 KB"],
    [1234567, "1.23 MB"], [999999, "1 MB"], [5e9, "5 GB"], [1e24, "1 YB"], [2.5e27, "2500 YB"],
  ];
  for (const [bytes, want] of cases) assert.equal(api.fileSize(bytes), want, String(bytes));
});
