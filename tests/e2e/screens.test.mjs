// The main screens of the product in both themes, as a newcomer would see them: the sign-in page,
// the ticket list, a ticket, the customer's form and ticket page, and the support team. The
// program is real; a form is published and a ticket written through it and answered. The
// pictures go to the shots folder as screen-<name>-<theme>.png; docs/ holds reduced copies.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  await page.setViewportSize({ width: 1280, height: 800 });
});
after(() => stop?.());

// The page in both themes, the light one last; each theme is loaded afresh, as a visitor who
// chose it sees the page (no colours caught in a transition).
async function both(p, name, ready) {
  for (const theme of ["dark", "light"]) {
    await p.evaluate((t) => localStorage.setItem("theme", t), theme);
    await p.reload();
    await p.waitForSelector(ready);
    await p.evaluate(() => document.activeElement?.blur());
    await p.screenshot({ path: path.join(shotsDir(), `screen-${name}-${theme}.png`) });
  }
}

async function call(route, body) {
  const r = await page.request.post(`${program.url}/${route}`, { data: body });
  const reply = await r.json();
  assert.equal(reply.error ?? "", "", `${route}: ${reply.error}`);
  return reply;
}

test("the main screens in both themes", async () => {
  await page.goto(program.url + "/");
  await page.waitForSelector("form.login-form");
  await both(page, "signin", "form.login-form");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
  await call("profile/settings", { update: true, name: "Анна Смирнова", email: "anna@example.ru",
    phone: "+7 900 000-00-01", telegram: "@anna" });
  await call("admin/formcreate", { table: "forms", id: "", values: { name: "support",
    title: "Напишите нам", note: "Мы отвечаем **в течение часа** в рабочее время." } });
  for (const [login, name, email] of [["ivanova", "Ирина Иванова", "irina@example.ru"],
    ["petrov", "Пётр Петров", "petrov@example.ru"]]) {
    await call("admin/usersupdate", { table: "users", id: "", values: {
      login, name, email, role: 1, password: "secret1" } });
  }

  // The customer writes through the form.
  const c = await page.context().newPage();
  await c.setViewportSize({ width: 1280, height: 800 });
  await c.goto(`${program.url}/form/support`);
  await c.waitForSelector(".public-form");
  await both(c, "form", ".public-form");
  await c.fill(".public-form input[autocomplete=name]", "Ольга Кузнецова");
  await c.fill(".public-pair .field:nth-child(2) input", "Не приходит счёт");
  await c.fill(".public-form textarea", "Оплатила заказ 1234 вчера, но счёт на почту не пришёл.");
  await Promise.all([c.waitForURL(/\/ticket\/[1-9a-z]+$/), c.click(".public-send")]);
  await c.waitForSelector(".public-ticket .msg");
  const number = await c.evaluate(() => document.title.replace(/\D/g, ""));

  // The operators' side: the list, the ticket with an answer.
  await page.evaluate(() => localStorage.setItem("app-path", "tickets"));
  await page.reload();
  await page.waitForSelector(".ticket-card");
  await both(page, "tickets", ".ticket-card");
  await page.evaluate((n) => localStorage.setItem("app-path", `tickets/${n}`), number);
  await page.reload();
  await page.waitForSelector(".ticket-screen .msg");
  await page.fill(".answer-text", "Счёт отправили повторно, проверьте, пожалуйста, почту.");
  await page.click(".answer-send");
  await page.waitForSelector(".msg-operator");
  await both(page, "ticket", ".msg-operator");

  await c.reload();
  await c.waitForSelector(".msg-operator");
  await both(c, "customer-ticket", ".msg-operator");
  await c.close();

  await page.evaluate(() => localStorage.setItem("app-path", "admin/accounts"));
  await page.reload();
  await page.waitForSelector(".grid tbody tr:nth-child(3)");
  await both(page, "team", ".grid tbody tr:nth-child(3)");
});
