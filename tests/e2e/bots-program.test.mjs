// The Telegram bots screen against the real program and the fake Bot API of tests/fixtures: the
// administrator connects a customer bot (a wrong token first), edits its welcome text, connects
// and removes the notification bot, takes a member off the team list and deletes the customer
// bot; the fake records the webhooks the program sets. Both themes and a phone width are shot.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startBotApi } from "../fixtures/botapi.mjs";
import { botsStarted, eventually, programWithPage, shotsDir } from "./support.mjs";

let api;
let program;
let page;
let stop;

const customer = "7001:AAcustomer-desk_token";
const team = "7002:AAteam-desk_token";

async function fake(route, body = {}) {
  const r = await fetch(`${api.url}/_fake/${route}`, { method: "POST", body: JSON.stringify(body) });
  return r.json();
}

before(async () => {
  api = await startBotApi();
  await fake("bots", { token: customer, id: 7001, username: "shop_desk_bot" });
  await fake("bots", { token: team, id: 7002, username: "team_desk_bot" });
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" },
    { config: { host: "127.0.0.1:8443", tgapi: api.url } }));
  await botsStarted(program);
});
after(async () => {
  await stop?.();
  await api?.close();
});

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `bots-program-${name}.png`) });
const heading = () => page.textContent("h1.heading");
const cells = () => page.$$eval(".grid tbody tr", (trs) =>
  trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent.trim())
    .filter((t) => t !== "")));
const webhook = async (token) => (await fake("webhooks"))[token]?.url ?? "";
const save = () => page.click(".card-dialog button:has-text('Сохранить')");
const closed = () => page.waitForSelector(".card-dialog", { state: "detached" });
const dialogText = () => page.textContent(".dialog p");

// A number in base 32 over the ID alphabet, as webhook addresses write it.
function urlKey(n) {
  const alphabet = "123456789abcdefghijkmnprstuvwxyz";
  let out = "";
  do {
    out = alphabet[n % 32] + out;
    n = Math.floor(n / 32);
  } while (n > 0);
  return out;
}

async function signIn() {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
}

test("customer bots, the notification bot and the team list on the bots screen", async () => {
  await signIn();
  await page.click(".nav-sub .nav-link:has-text('Телеграм боты')");
  await eventually(heading, "Администрирование / Телеграм боты");
  await page.waitForSelector(".bot-connect");
  await page.waitForSelector(".table-toolbar");
  assert.deepEqual(await cells(), []);

  // A token the Bot API does not know is refused; the right one connects the bot.
  await page.click(".table-toolbar .btn-primary");
  await page.waitForSelector(".card-form [data-field=token] input");
  await page.fill("[data-field=token] input", "7001:wrong");
  await page.fill("[data-field=welcome] textarea", "Здравствуйте! Опишите 'проблему' <подробно>");
  await save();
  // The refusal names no field: the card shows it beside its buttons.
  await eventually(() => page.textContent(".card-failure"),
    "Ошибка подключения бота. Проверьте токен.");
  await page.fill("[data-field=token] input", customer);
  await save();
  await closed();
  await eventually(async () => (await cells())[0]?.slice(1, 3),
    ["shop_desk_bot", "Здравствуйте! Опишите 'проблему' <подробно>"]);
  // The bot is started in the background: the listing says so once it runs.
  for (let i = 0; i < 20 && (await cells())[0][3] !== "Отслеживается"; ++i) {
    await new Promise((r) => setTimeout(r, 250));
    await page.reload();
    await page.waitForSelector(".grid tbody tr");
  }
  assert.equal((await cells())[0][3], "Отслеживается");
  // The bots are listed whole: no search, export or paging the route would ignore.
  assert.equal(await page.$(".table-view .table-search"), null);
  assert.equal(await page.$(".table-toolbar button[aria-label='Скачать список в виде таблицы']"),
    null);
  assert.equal(await page.$(".table-view .pager select"), null);
  assert.equal(await page.textContent(".table-view .pager"), "Всего: 1");
  // Its columns have no names; each still gets a width of its own, and together they fit.
  const fits = (f) => f.scrollWidth <= f.clientWidth + 1;
  assert.ok(await page.$eval(".table-view .grid-frame", fits), "the bots' columns fit the screen");
  const id = (await cells())[0][0];
  assert.equal(await webhook(customer), `https://127.0.0.1:8443/tg/2-${urlKey(Number(id))}`);

  // The welcome text comes back as written and is saved again unchanged.
  await page.click(".grid tbody tr:nth-child(1) .row-menu");
  await page.click(".action-menu .menu-edit");
  await page.waitForSelector(".card-form [data-field=welcome] textarea");
  assert.equal(await page.$("[data-field=token]"), null, "a connected bot's token is not shown");
  assert.equal(await page.inputValue("[data-field=welcome] textarea"),
    "Здравствуйте! Опишите 'проблему' <подробно>");
  await page.fill("[data-field=welcome] textarea", "Добрый день & добро пожаловать");
  await save();
  await closed();
  await eventually(async () => (await cells())[0]?.[2], "Добрый день & добро пожаловать");

  // The notification bot: connected, running, then removed.
  await page.fill(".bot-connect input", team);
  await page.click(".bot-connect button");
  await eventually(() => page.textContent(".bot-name"), "@team_desk_bot");
  await eventually(() => page.textContent(".bot-status"), "Отслеживается");
  assert.match(await webhook(team), /^https:\/\/127\.0\.0\.1:8443\/tgcmd\/2-\w+$/);
  await shot("light");

  // Team members appear when they have a chat with the bot; one is taken off the list. The
  // chats are written straight into the workspace, as the bot's first message would.
  const db = path.join(program.dir, "ws/1/app.db");
  assert.ok(fs.existsSync(db));
  execFileSync("sqlite3", [db,
    "UPDATE users SET name = 'Анна', telegram = '@anna', chatid = 501 WHERE id = 1"]);
  await page.reload();
  await page.waitForSelector(".team-member");
  assert.deepEqual(await page.$$eval(".team-member span", (s) => s.map((e) => e.textContent)),
    ["Анна", "admin", "@anna"]);

  // Dark theme and a phone width.
  await page.evaluate(() => localStorage.setItem("theme", "dark"));
  await page.setViewportSize({ width: 390, height: 844 });
  await page.reload();
  await page.waitForSelector(".team-member");
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  const overflow = await page.evaluate(() =>
    document.documentElement.scrollWidth - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `the page is ${overflow}px wider than a phone`);
  assert.equal(await page.isVisible(".table-view .pager-count"), true, "the count on a phone");
  await shot("dark-phone");
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.click(".team-off");
  await page.waitForSelector(".team-member", { state: "detached" });

  await page.click(".bot-state .btn-danger");
  await page.click(".dialog button:has-text('Да')");
  await page.waitForSelector(".bot-connect");
  assert.equal(await webhook(team), "");

  // The customer bot is deleted from its row menu; its webhook goes.
  await page.click(".grid tbody tr:nth-child(1) .row-menu");
  await page.click(".action-menu .menu-delete");
  await page.click(".dialog button:has-text('Да')");
  await eventually(cells, []);
  assert.equal(await webhook(customer), "");

  // Nothing the program wrote down holds a token.
  for (const log of ["access.log", "error.log", "console.log"]) {
    const text = fs.readFileSync(path.join(program.dir, "log", log), "utf8");
    for (const token of [customer, team, "7001:wrong"]) {
      assert.equal(text.includes(token), false, `${log} holds a token`);
    }
  }
});
