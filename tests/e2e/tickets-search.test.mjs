// Ticket search against the real program: tickets written into the workspace database as a
// channel leaves them (the index follows by itself), then "/" focuses the search box, the found
// tickets come as cards with the marked snippet (a stored message holding HTML stays text), the
// state tabs filter the results, the word being typed finds the words it begins, nothing found
// shows the empty state and Escape brings the lists back.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
});
after(async () => {
  await stop?.();
});

const cardIds = (p) => p.$$eval(".ticket-card", (els) => els.map((e) => e.dataset.id));

function sql(statements) {
  const db = path.join(program.dir, "ws", "1", "app.db");
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 5000", db, statements], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

test("the search box finds tickets by their words, marks them and filters by state", async () => {
  const now = Math.floor(Date.now() / 1000);
  const long = "Здравствуйте, после обновления программы на компьютере в бухгалтерии перестал " +
    "открываться отчёт за прошлый квартал — выдаёт ошибку";
  const ticket = (title, state, last, text) => `
INSERT INTO tickets (title, state, last, username, source, rand)
  VALUES ('${title}', ${state}, ${last}, 'Ольга', 'site', 'abcdefghijk1');
INSERT INTO topics (ticket, text, time) VALUES ((SELECT max(id) FROM tickets), '${text}', ${last});`;
  sql(`BEGIN;
${ticket("Не печатает", 0, now - 60, "Наш ПРИНТЕР опять зажевал бумагу")}
${ticket("Картридж", 2, now - 7200, "Принтер в бухгалтерии &lt;img src=x onerror=alert(1)&gt; пустой")}
${ticket("Счёт", 0, now - 30, "Пришлите счёт, пожалуйста")}
${ticket("Доставка", 1, now - 600, "Уточните номер заказа, пожалуйста")}
${ticket("Отчёт", 1, now - 900, long)}
COMMIT;`);
  const [jam, cartridge, , order, report] = sql("SELECT id FROM tickets ORDER BY id").split("\n");
  // The administrator, named, answered the delivery question.
  sql(`UPDATE users SET name = 'Анна Смирнова' WHERE id = 1;
UPDATE tickets SET userid = 1 WHERE id = ${order};`);

  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.click(".nav-link:has-text('Обращения')");
  await page.click("[role=tab][data-tab=waitanswer]");
  await eventually(() => cardIds(page).then((ids) => ids.length), 2);

  // "/" outside a field focuses the box; the search runs as the operator types.
  await page.locator("body").press("/");
  assert.equal(await page.evaluate(() => document.activeElement?.classList.contains(
    "ticket-search-input")), true);
  await page.keyboard.type("принтер");
  await eventually(() => cardIds(page), [jam]);
  const card = `.ticket-card[data-id='${jam}']`;
  assert.equal(await page.innerHTML(`${card} .ticket-card-snippet`),
    "Наш <mark>ПРИНТЕР</mark> опять зажевал бумагу");
  assert.equal(await page.textContent(`${card} .ticket-card-title`), "Не печатает");
  await page.screenshot({ path: path.join(shotsDir(), "tickets-search.png"), fullPage: true });

  // The archive tab filters the results: the closed ticket, its stored HTML shown as text.
  await page.click("[role=tab][data-tab=archive]");
  await eventually(() => cardIds(page), [cartridge]);
  const snippet = `.ticket-card[data-id='${cartridge}'] .ticket-card-snippet`;
  assert.equal(await page.$(`${snippet} img`), null);
  assert.equal(await page.textContent(`${snippet} mark`), "Принтер");
  assert.match(await page.textContent(snippet), /<img src=x onerror=alert\(1\)>/);

  // A prefix, then nothing found.
  await page.fill(".ticket-search-input", "бухг*");
  await eventually(() => cardIds(page), [cartridge]);
  // A word typed without its ending finds the longer words it begins; a number typed is the
  // ticket's number.
  await page.click("[role=tab][data-tab=tactive]");
  await page.fill(".ticket-search-input", "заказ");
  await eventually(() => cardIds(page), [order]);
  assert.equal(await page.textContent(`.ticket-card[data-id='${order}'] mark`), "заказа");
  // A result's card shows what the lists' cards show: the source and the last operator.
  assert.equal(await page.textContent(`.ticket-card[data-id='${order}'] .ticket-card-source`),
    "site");
  assert.equal(await page.textContent(`.ticket-card[data-id='${order}'] .ticket-card-operator`),
    "Анна Смирнова");
  assert.equal(await page.$(".ticket-search-cut"), null);
  // A sentence pasted from a message, longer than a search may be, is searched by its first
  // words, and the results say so.
  const queries = [];
  const record = (r) => {
    if (r.url().endsWith("/tickets/search")) queries.push(r.postDataJSON().query);
  };
  page.on("request", record);
  await page.fill(".ticket-search-input", long + ".");
  await eventually(() => cardIds(page), [report]);
  page.off("request", record);
  assert.equal(queries.at(-1), long.split(" ").slice(0, 12).join(" "));
  assert.equal(await page.textContent(".ticket-search-cut"),
    "Запрос длинный: искались только его первые слова");
  await page.fill(".ticket-search-input", order);
  await eventually(() => cardIds(page).then((ids) => ids[0]), order);
  await page.fill(".ticket-search-input", "зебра");
  await page.waitForSelector(".ticket-search-empty");
  assert.equal((await page.textContent(".ticket-search-empty")).trim(), "Ничего не найдено");

  // Escape clears the search: the tab's list again.
  await page.press(".ticket-search-input", "Escape");
  await page.click("[role=tab][data-tab=waitanswer]");
  await eventually(() => cardIds(page).then((ids) => ids.length), 2);
  assert.equal(await page.$(".ticket-card-snippet"), null);
});
