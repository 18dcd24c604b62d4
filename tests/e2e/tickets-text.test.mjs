// The ticket screens' text and route helpers, bundled as they are and run in node: stored texts
// decoded once, and the routes of the operators' and the customer's side of a conversation.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { before, test } from "node:test";
import { pathToFileURL } from "node:url";

import { clientDir, clientRequire } from "./support.mjs";

let mod;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-tickets-text-"));
  const out = path.join(dir, "tickets.mjs");
  await clientRequire("esbuild").build({
    stdin: {
      contents: 'export { plain } from "./src/tickets/types"; ' +
        'export { sideOf } from "./src/tickets/side"; export { setPath } from "./src/api";',
      resolveDir: clientDir,
      loader: "ts",
    },
    bundle: true,
    format: "esm",
    outfile: out,
    logLevel: "silent",
  });
  mod = await import(pathToFileURL(out));
  fs.rmSync(dir, { recursive: true, force: true });
});

test("stored texts are decoded once, only the entities the server writes", () => {
  const cases = [
    ["&lt;b&gt;x&amp;y", "<b>x&y"],
    ["&#39;a&#39; &#34;b&#34;", "'a' \"b\""],
    // Once: an escaped entity stays an entity.
    ["&amp;lt;script&amp;gt;", "&lt;script&gt;"],
    ["&amp;amp;", "&amp;"],
    // Other entities and bare ampersands are the writer's text.
    ["&quot;x&quot; &nbsp; a & b &amp", "&quot;x&quot; &nbsp; a & b &amp"],
    ["Ольга <i>О.</i>", "Ольга <i>О.</i>"],
    ["", ""],
  ];
  for (const [stored, shown] of cases) assert.equal(mod.plain(stored), shown, stored);
  assert.equal(mod.plain(undefined), "");
  assert.equal(mod.plain(null), "");
  assert.equal(mod.plain(42), "42");
});

test("the operators' and the customer's routes", () => {
  mod.setPath("");
  const op = mod.sideOf();
  const file = { id: 12, name: "a.jpg", hash: "3k7f/0a9" };
  assert.deepEqual([op.customer, op.ticketRoute, op.answerRoute, op.checkRoute, op.rand],
    [false, "tickets/ticket", "tickets/answer", "tickets/check", ""]);
  assert.deepEqual(op.ticketBody("7"), { id: "7" });
  assert.deepEqual(["preview", "download", "openfile"].map((k) => op.fileURL(k, file)),
    ["/api/preview?id=12", "/api/download?id=12", "/api/openfile?id=12"]);
  assert.deepEqual([op.fromOther(0), op.fromOther(3)], [true, false]);

  mod.setPath("ws1");
  const cu = mod.sideOf("abcdefghijk1");
  assert.deepEqual([cu.customer, cu.ticketRoute, cu.answerRoute, cu.checkRoute, cu.rand],
    [true, "pub/ticket", "pub/answer", "pub/check", "abcdefghijk1"]);
  assert.deepEqual(cu.ticketBody("7"), { id: "7", key: "abcdefghijk1" });
  assert.equal(cu.fileURL("download", file), "/ws1/pub/download/3k7f%2F0a9");
  assert.deepEqual([cu.fromOther(0), cu.fromOther(3)], [false, true]);
  mod.setPath("");
});
