// Customers on the web against the real program: the administrator publishes a form; a customer
// writes in through it with a file and lands on the ticket page; an operator answers; the
// customer's page shows the answer within the polling period and marks its title; the customer
// answers; the form page opened again lists the customer's open tickets and drops a closed one.
// Screenshots of both pages in both themes at desktop and phone width.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, launchBrowser, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;
let customer;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  customer = await launchBrowser();
});
after(async () => {
  await customer?.close();
  await stop?.();
});

const shot = (p, name) =>
  p.screenshot({ path: path.join(shotsDir(), `forms-program-${name}.png`), fullPage: true });
const texts = (p, selector) => p.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

async function call(p, route, body) {
  const r = await p.request.post(`${program.url}/${route}`, { data: body });
  assert.equal(r.status(), 200);
  const reply = await r.json();
  assert.equal(reply.error ?? "", "", `${route}: ${reply.error}`);
  return reply;
}

async function signIn(p) {
  await p.goto(program.url + "/");
  await p.fill("input[name=login]", "admin");
  await p.fill("input[name=password]", "secret1");
  await Promise.all([p.waitForNavigation(), p.press("input[name=password]", "Enter")]);
  await p.waitForSelector(".nav");
}

// Both pages in both themes at desktop and phone width.
async function shots(p, name) {
  for (const [size, viewport] of [["desktop", { width: 1280, height: 900 }],
    ["phone", { width: 390, height: 844 }]]) {
    await p.setViewportSize(viewport);
    for (const theme of ["light", "dark"]) {
      await p.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
      await shot(p, `${name}-${size}-${theme}`);
    }
  }
  await p.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
  await p.setViewportSize({ width: 1280, height: 900 });
}

test("a form published, a ticket written through it, answered on both sides, listed", async () => {
  // The administrator publishes the form on the forms screen.
  await signIn(page);
  await page.evaluate(() => localStorage.setItem("app-path", "admin/forms"));
  await page.reload();
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.fill(".card-dialog [data-field=name] input", "служба поддержки");
  await page.fill(".card-dialog [data-field=title] input", "Напишите нам");
  await page.fill(".card-dialog [data-field=note] textarea",
    "Мы отвечаем **в течение часа** в рабочее время.\nОпишите, что случилось.");
  await page.click(".card-dialog button:has-text('Сохранить')");
  await page.waitForSelector(".card-dialog", { state: "detached" });
  // The name is cleaned into an address; the address is shown, can be opened and copied.
  const host = new URL(program.url).host;
  const url = `https://${host}/form/служба-поддержки`;
  await eventually(() => texts(page, ".form-address-url"), [url]);
  assert.equal(await page.getAttribute(".form-address a.icon-button", "href"), url);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"],
    { origin: program.url });
  await page.click(".form-address button[aria-label^='Копировать адрес']");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  await shot(page, "admin");

  // The customer opens the form (over plain HTTP here) and sends a ticket with a file.
  const c = await customer.context.newPage();
  await c.clock.install();
  const formURL = `${program.url}/form/${encodeURIComponent("служба-поддержки")}`;
  await c.goto(formURL);
  assert.equal(await c.title(), "Напишите нам");
  assert.equal((await c.textContent(".public-note strong")).trim(), "в течение часа");
  await shots(c, "form");
  // The text is required: nothing is sent without it.
  await c.click(".public-send");
  await c.waitForSelector(".public-form .alert");
  assert.match(await c.textContent(".public-form .alert"), /Текст сообщения/);
  await c.fill(".public-form input[autocomplete=name]", "Ольга <Ивановна>");
  await c.fill(".public-pair .field:nth-child(2) input", "Не приходит счёт & чек");
  await c.fill(".public-form textarea", "Оплатила заказ 1234,\nно счёт не пришёл.");
  await c.setInputFiles(".public-files input[type=file]",
    { name: "чек.txt", mimeType: "text/plain", buffer: Buffer.from("чек 1234") });
  assert.deepEqual(await texts(c, ".public-files .file-name"), ["чек.txt"]);
  await Promise.all([c.waitForURL(/\/ticket\/[1-9a-z]+$/), c.click(".public-send")]);
  const key = c.url().split("/").pop();
  await c.waitForSelector(".public-ticket .msg");
  assert.equal(await c.textContent(".public-ticket .public-title"), "Не приходит счёт & чек");
  assert.equal(await c.textContent(".msg .msg-author"), "Ольга <Ивановна>");
  assert.deepEqual(await texts(c, ".msg .msg-file-name"), ["чек.txt"]);
  const download = await c.getAttribute(".msg-file a[download]", "href");
  assert.match(download, /^\/pub\/download\/[0-9a-z]+$/);
  const got = await c.request.get(program.url + download);
  assert.equal(await got.text(), "чек 1234");
  const stored = await c.evaluate(() => localStorage.getItem("-служба-поддержки"));
  assert.deepEqual(JSON.parse(stored), [key]);

  // An operator answers in the operators' client.
  const number = await c.evaluate(() => document.title.replace(/\D/g, ""));
  await page.evaluate((n) => localStorage.setItem("app-path", `tickets/${n}`), number);
  await page.reload();
  await page.waitForSelector(".ticket-screen .msg");
  await page.fill(".answer-text", "Счёт отправили повторно, проверьте почту.");
  await page.click(".answer-send");
  await page.waitForSelector(".msg-operator");

  // Within the polling period the customer's page shows it and marks the title.
  await c.clock.fastForward(10_000);
  await c.waitForSelector(".msg-operator");
  assert.equal((await c.textContent(".msg-operator .msg-text")).trim(),
    "Счёт отправили повторно, проверьте почту.");
  await eventually(() => c.title().then((t) => t.startsWith("🔴 ")), true);
  await shots(c, "ticket");
  // The customer answers.
  await c.fill(".answer-text", "Пришёл, спасибо!");
  await c.click(".answer-send");
  await eventually(async () => (await texts(c, ".msg-text")).at(-1), "Пришёл, спасибо!");
  assert.equal(await c.inputValue(".answer-text"), "");
  await page.reload();
  await eventually(async () => (await texts(page, ".msg-text")).at(-1), "Пришёл, спасибо!");

  // A second ticket from the same browser; the form page lists both while they are open.
  await c.goto(formURL);
  await c.fill(".public-form textarea", "И ещё вопрос про доставку.");
  await Promise.all([c.waitForURL(/\/ticket\//), c.click(".public-send")]);
  const second = c.url().split("/").pop();
  await c.goto(formURL);
  await eventually(() => texts(c, ".public-ticket-title"), ["Не приходит счёт & чек", "Без темы"]);
  await shots(c, "form-history");
  // The operator closes the first: it drops out of the list and out of the browser's storage.
  await call(page, "tickets/close", { id: number, close: true });
  await c.goto(formURL);
  await eventually(() => texts(c, ".public-ticket-title"), ["Без темы"]);
  await eventually(() => c.evaluate(() => localStorage.getItem("-служба-поддержки")),
    JSON.stringify([second]));
  // The closed ticket's page says so and offers no answer box.
  await c.goto(`${program.url}/ticket/${key}`);
  await c.waitForSelector(".public-closed");
  assert.equal(await c.$(".answer"), null);
});
