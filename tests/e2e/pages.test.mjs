// The program's own pages and static assets in a real browser: the not-found page, the client
// bundle and its style sheet, the icons and the small files of the web folder.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { launchBrowser, shotsDir, startProgram } from "./support.mjs";

let program;
let browser;
before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  const status = await program?.stop();
  assert.equal(status, 0, "the program ends with status 0 on SIGTERM");
});

test("the not-found page shows its card and starts the bundle in both themes", async () => {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const res = await page.goto(program.url + "/no/such/page");
  assert.equal(res.status(), 404);
  assert.equal(await page.textContent("h1"), "Страница не найдена");
  assert.match(await page.textContent("main p"), /^Запрашиваемая Вами страница не найдена\./);
  assert.equal(await page.getAttribute("main a", "href"), "/");
  // The bundle in the head defines the global app and sets the stored theme on the root.
  assert.deepEqual(
    await page.evaluate(() => ["App", "Login", "Form", "Ticket"].map((n) => typeof app[n])),
    ["function", "function", "function", "function"]);
  assert.equal(await page.getAttribute("html", "data-theme"), "light");
  assert.equal(await page.getAttribute("html", "data-size"), "normal");
  await page.screenshot({ path: path.join(shotsDir(), "404-light.png") });

  await page.evaluate(() => localStorage.setItem("theme", "dark"));
  await page.reload();
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, "rgb(19, 23, 28)", "the dark theme's colours apply");
  await page.screenshot({ path: path.join(shotsDir(), "404-dark.png") });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the bundle and its style sheet are served under their versioned names only", async () => {
  const js = await fetch(program.url + "/js/velmora201.js");
  assert.equal(js.status, 200);
  assert.match(js.headers.get("content-type"), /^text\/javascript/);
  const head = (await js.text()).slice(0, 40);
  assert.match(head, /^("use strict";)?var app=/, "an IIFE that defines the global app");
  const css = await fetch(program.url + "/css/velmora201.css");
  assert.equal(css.status, 200);
  assert.match(css.headers.get("content-type"), /^text\/css/);
  for (const other of ["/velmora201.js", "/web/js/velmora201.js", "/js/velmora.js", "/js/app.js"]) {
    const res = await fetch(program.url + other);
    await res.arrayBuffer();
    assert.equal(res.status, 404, other);
  }
});

// Width and height of a PNG from its header.
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(1, 4)], [0x50, 0x4e, 0x47], "a PNG signature");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

// The sizes of the images in an ICO file (0 in the directory stands for 256).
function icoSizes(bytes) {
  assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 1, 0], "an ICO header");
  const sizes = [];
  for (let i = 0; i < bytes.readUInt16LE(4); i++) {
    const entry = 6 + 16 * i;
    const [w, h] = [bytes[entry] || 256, bytes[entry + 1] || 256];
    const data = bytes.subarray(bytes.readUInt32LE(entry + 12));
    assert.deepEqual(pngSize(data), [w, h]);
    sizes.push(w);
  }
  return sizes;
}

test("the icons and small files of the web folder", async () => {
  const get = async (name, type) => {
    const res = await fetch(program.url + name);
    assert.equal(res.status, 200, name);
    assert.match(res.headers.get("content-type"), type, name);
    return Buffer.from(await res.arrayBuffer());
  };
  const png = /^image\/png/;
  assert.deepEqual(pngSize(await get("/apple-touch-icon.png", png)), [180, 180]);
  assert.deepEqual(pngSize(await get("/android-chrome-192x192.png", png)), [192, 192]);
  assert.deepEqual(pngSize(await get("/android-chrome-512x512.png", png)), [512, 512]);
  assert.ok(pngSize(await get("/tableau.png", png))[0] > 0);
  const ico = /^image\/(vnd\.microsoft\.icon|x-icon)/;
  assert.deepEqual(icoSizes(await get("/favicon.ico", ico)), [16, 32, 48]);
  assert.ok(icoSizes(await get("/origin-favicon.ico", ico)).includes(256));
  for (const svg of ["/favicon.svg", "/mask-icon.svg", "/logo.svg"]) {
    assert.match((await get(svg, /^image\/svg\+xml/)).toString(), /^<svg [^>]*viewBox=/);
  }
  const manifest = JSON.parse(await get("/site.webmanifest", /^application\/manifest\+json/));
  assert.equal(manifest.name, "");
  assert.equal(manifest.short_name, "");
  assert.deepEqual(manifest.icons.map((i) => [i.src, i.sizes]), [
    ["/android-chrome-192x192.png", "192x192"], ["/android-chrome-512x512.png", "512x512"]]);
  assert.equal(manifest.theme_color, "#FFFFFF");
  assert.equal(manifest.background_color, "#FFFFFF");
  assert.equal(manifest.display, "standalone");
  const tableau = JSON.parse(await get("/tableau.json", /^application\/json/));
  assert.equal(tableau.version, "1.0");
  assert.equal(tableau.api_version, 3);
  assert.deepEqual(tableau.layout, { logo: "/tableau.png", color: "#FFD5B9" });
  const robots = (await get("/robots.txt", /^text\/plain/)).toString();
  assert.match(robots, /User-agent: \*\s+Disallow: \/\s*$/);
  for (const sheet of ["/css/theme.css", "/css/style.css"]) await get(sheet, /^text\/css/);
});
