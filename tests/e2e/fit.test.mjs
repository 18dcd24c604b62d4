// Tables that fit the screen, against the real program with a support team of a dozen people:
// columns as wide as their content, a sideways scroll that shows itself, one scrolling page with
// the pager in view, a one-line toolbar on a laptop, and rows as cards on a phone. Screenshots of
// each width in both themes go to the shots folder.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

const people = [
  ["ivanova", "Ирина Иванова", "irina.ivanova@example.ru", "+7 (900) 123-45-67", "@irina_iv"],
  ["petrov", "Пётр Петров", "petrov@example.ru", "+7 900 000-00-02", "@petrov"],
  ["sidorova", "Мария Сидорова", "maria.sidorova@support.example.ru", "+7 900 000-00-03", ""],
  ["kuznetsov", "Алексей Кузнецов", "kuznetsov@example.ru", "", "@alex_k"],
  ["smirnova", "Анна Смирнова", "anna@example.ru", "+7 900 000-00-05", "@anna"],
  ["popov", "Олег Попов", "popov@example.ru", "+7 900 000-00-06", ""],
  ["vasilieva", "Елена Васильева", "elena.v@example.ru", "", ""],
  ["sokolov", "Дмитрий Соколов", "sokolov@example.ru", "+7 900 000-00-08", "@sokolov"],
  ["mikhailova", "Ольга Михайлова", "olga.m@example.ru", "+7 900 000-00-09", ""],
  ["novikov", "Никита Новиков", "novikov@example.ru", "", "@nik"],
  ["fedorova", "Татьяна Фёдорова", "fedorova@example.ru", "+7 900 000-00-11", ""],
  ["morozov", "Сергей Морозов", "morozov@example.ru", "+7 900 000-00-12", "@morozov"],
];

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
  const failures = await page.evaluate(async (list) => {
    const out = [];
    for (const [login, name, email, phone, telegram] of list) {
      const r = await fetch("/admin/usersupdate", {
        method: "POST", headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ table: "users", id: "", values: {
          login, name, email, phone, telegram, role: 1, password: "secret1" } }),
      });
      const reply = await r.json();
      if (reply.error) out.push(reply.error);
    }
    return out;
  }, people);
  assert.deepEqual(failures, []);
});
after(() => stop?.());

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `fit-${name}.png`) });

async function openTeam(width, height, theme = "light") {
  await page.setViewportSize({ width, height });
  await page.evaluate((t) => localStorage.setItem("theme", t), theme);
  await page.evaluate(() => localStorage.setItem("app-path", "admin/accounts"));
  await page.reload();
  await page.waitForSelector(".grid tbody tr:nth-child(13)");
}

const frame = () => page.$eval(".grid-frame", (f) => ({
  clipped: f.scrollWidth > f.clientWidth + 1,
  scrollsDown: f.scrollHeight > f.clientHeight + 1,
}));

// The headings whose text does not fit its place (of the columns picked by the selector).
const clippedHeadings = (th = ".grid th") => page.$$eval(`${th} .th-text`, (els) =>
  els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));

test("on a wide screen every column shows; on a laptop the toolbar keeps one line", async () => {
  for (const theme of ["light", "dark"]) {
    await openTeam(1440, 900, theme);
    assert.deepEqual(await frame(), { clipped: false, scrollsDown: false });
    // Telegram, the last column, is within the window.
    const right = await page.$eval(".grid th[data-col=telegram]", (th) =>
      th.getBoundingClientRect().right);
    assert.ok(right <= 1440, `telegram column ends at ${right}`);
    await shot(`1440-${theme}`);
    assert.deepEqual(await clippedHeadings(), []);

    await openTeam(1024, 640, theme);
    const tops = await page.$$eval(".table-toolbar > button", (els) =>
      [...new Set(els.map((e) => Math.round(e.getBoundingClientRect().top)))]);
    assert.equal(tops.length, 1, "the toolbar is one line");
    // Tools without their captions still say what they are.
    assert.equal(await page.getAttribute(".table-toolbar [aria-label='Фильтр']", "title"), "Фильтр");
    // Only the page scrolls; the pager is in the window before any scrolling.
    assert.equal((await frame()).scrollsDown, false);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollHeight > innerHeight));
    const pager = await page.$eval(".pager", (p) => p.getBoundingClientRect().bottom);
    assert.ok(pager <= 640, `pager ends at ${pager}`);
    await shot(`1024-${theme}`);
    // Columns cut to fit may lose the ends of their headings, never the narrowest one: "№" with
    // the sort arrow.
    assert.deepEqual(await clippedHeadings(".grid th[data-col=id]"), []);
  }
});

test("a table wider than the screen shows that it scrolls sideways", async () => {
  await page.evaluate(() => fetch("/api/setstate", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ key: "tables/users/width/email", value: 70 }),
  }));
  await openTeam(1024, 640);
  await eventually(async () => (await frame()).clipped, true);
  await eventually(() => page.getAttribute(".grid-wrap", "class"), "grid-wrap clip-right");
  await page.$eval(".grid-frame", (f) => f.scrollBy(200, 0));
  await eventually(() => page.getAttribute(".grid-wrap", "class"),
    "grid-wrap clip-left clip-right");
  await shot("1024-scroll");
  await page.evaluate(() => fetch("/api/setstate", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ key: "tables/users/width/email", value: 0 }),
  }));
});

test("a double click opens the card without selecting text; a phone shows cards opened by a tap",
  async () => {
    await openTeam(1440, 900);
    await page.dblclick(".grid tbody tr:nth-child(2) td[data-label='Имя Фамилия']");
    await page.waitForSelector(".card-form");
    assert.equal(await page.evaluate(() => String(getSelection())), "");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".card-dialog", { state: "detached" });

    for (const theme of ["light", "dark"]) {
      await openTeam(390, 780, theme);
      assert.equal(await page.isVisible(".grid thead"), false);
      const row = ".grid tbody tr:nth-child(2)";
      assert.equal(await page.$eval(row, (r) => getComputedStyle(r).display), "flex");
      // The main columns show, the rest and the id do not.
      const visible = await page.$$eval(`${row} td`, (tds) => tds
        .filter((td) => td.getClientRects().length > 0 && td.dataset.label)
        .map((td) => td.dataset.label));
      assert.deepEqual(visible, ["Логин", "Группа", "Имя Фамилия", "E-mail"]);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390));
      await shot(`390-${theme}`);
    }
    await page.tap(".grid tbody tr:nth-child(2) td.card-lead").catch(() =>
      page.click(".grid tbody tr:nth-child(2) td.card-lead"));
    await page.waitForSelector(".card-form");
    await shot("390-card");
  });

test("the quick search filters as one types across the text columns; empty results offer a reset",
  async () => {
    await openTeam(1440, 900);
    const sent = [];
    const record = (r) => {
      if (r.url().endsWith("/api/dbtable")) sent.push(r.postDataJSON());
    };
    page.on("request", record);
    const logins = () => page.$$eval(".grid tbody td[data-label='Логин']",
      (tds) => tds.map((td) => td.textContent));

    // Typed quickly, one search goes out, as "contains" in every text column joined by OR.
    await page.type(".table-search input", "Иван", { delay: 30 });
    await eventually(logins, ["ivanova"]);
    assert.equal(sent.length, 1);
    assert.deepEqual(sent[0].filter.map((f) => [f.column, f.compare, f.value, f.prev]), [
      ["login", 6, "Иван", "0"], ["name", 6, "Иван", "1"], ["email", 6, "Иван", "1"],
      ["phone", 6, "Иван", "1"], ["telegram", 6, "Иван", "1"]]);
    // Text in another column finds its rows too; the filter button counts no conditions.
    await page.fill(".table-search input", "@support.");
    await eventually(logins, ["sidorova"]);
    assert.equal(await page.$(".table-toolbar .count-badge"), null);
    await shot("search");

    // Replies that come late: the field keeps what is typed while one comes, and a search's
    // rows are not replaced by those of an earlier search answered after it.
    const held = new Map();
    await page.route("**/api/dbtable", async (route) => {
      const value = route.request().postDataJSON().filter?.[0]?.value;
      if (["Смир", "ова"].includes(value)) await new Promise((r) => held.set(value, r));
      await route.continue();
    });
    const answered = (value) => page.waitForResponse((r) => r.url().endsWith("/api/dbtable") &&
      r.request().postDataJSON().filter?.[0]?.value === value);
    await page.fill(".table-search input", "Смир");
    await eventually(() => held.has("Смир"), true);
    await page.type(".table-search input", "н");
    let late = answered("Смир");
    held.get("Смир")();
    await late;
    assert.equal(await page.inputValue(".table-search input"), "Смирн");
    await eventually(logins, ["smirnova"]);
    await page.fill(".table-search input", "ова");
    await eventually(() => held.has("ова"), true);
    await page.fill(".table-search input", "Попов");
    await eventually(logins, ["popov"]);
    late = answered("ова");
    held.get("ова")();
    await late;
    await page.waitForTimeout(150);
    assert.deepEqual(await logins(), ["popov"]);
    assert.equal(await page.inputValue(".table-search input"), "Попов");
    await page.unroute("**/api/dbtable");

    await page.fill(".table-search input", "никого такого");
    await eventually(() => page.textContent(".grid-empty p"), "Ничего не найдено");
    await shot("search-empty");
    await page.click(".grid-empty button:has-text('Сбросить фильтр')");
    await eventually(async () => (await logins()).length, 13);
    assert.equal(await page.inputValue(".table-search input"), "");
    assert.deepEqual(sent.at(-1).filter, [{ column: "clearfilter" }]);

    // The filter panel: a condition without its value is not applied; Escape closes the panel.
    await page.click(".table-toolbar [aria-label='Фильтр']");
    await page.selectOption(".filter-column", "login");
    await page.click(".filter-panel button[type=submit]");
    await eventually(() => sent.at(-1).filter, [{ column: "clearfilter" }]);
    assert.equal(await page.$(".table-toolbar .count-badge"), null);
    await page.focus(".filter-column");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".filter-panel", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
      "Фильтр");
    page.off("request", record);
  });
