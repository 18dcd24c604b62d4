// The home page and the header against the real program: the steps a user's rights allow (none
// for a user without rights), the person's name in the header, the text size in the user menu,
// and the phone header that keeps the screen's own name.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
});
after(() => stop?.());

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `home-${name}.png`) });
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const post = (route, body) => page.evaluate(async ([r, b]) => (await fetch(r, {
  method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(b),
})).json(), [route, body]);

async function signIn(login, password, ready = ".nav") {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", login);
  await page.fill("input[name=password]", password);
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(ready);
}

test("the header names the person, the text size is chosen in the user menu", async () => {
  await signIn("admin", "secret1");
  assert.equal(await page.textContent(".user-name"), "admin");
  assert.deepEqual(await texts(".step h3"),
    ["Команда поддержки", "Формы", "Телеграм боты", "Обращения"]);
  const saved = await post("/profile/settings", { update: true, name: "Анна Смирнова",
    email: "", phone: "", telegram: "" });
  assert.equal(saved.name, "Анна Смирнова");
  await page.reload();
  await eventually(() => page.textContent(".user-name"), "Анна Смирнова");

  await page.click(".user-button");
  assert.deepEqual(await texts(".menu-size"), ["Мелкий", "Обычный", "Крупный"]);
  assert.equal(await page.getAttribute(".menu-size[aria-checked=true]", "data-size-choice"),
    "normal");
  const base = () => page.evaluate(() => parseFloat(getComputedStyle(document.documentElement)
    .fontSize));
  const normal = await base();
  await page.click(".menu-size:has-text('Крупный')");
  assert.equal(await page.getAttribute("html", "data-size"), "big");
  assert.ok(await base() > normal, "large text is larger");
  await shot("user-menu");
  await page.reload();
  await page.waitForSelector(".nav");
  assert.equal(await page.getAttribute("html", "data-size"), "big");
  await page.click(".user-button");
  await page.click(".menu-size:has-text('Обычный')");
  assert.equal(await page.getAttribute("html", "data-size"), "normal");

  // On a phone the header keeps "Команда поддержки" and drops the group's name.
  await page.setViewportSize({ width: 390, height: 780 });
  await page.evaluate(() => localStorage.setItem("app-path", "admin/accounts"));
  await page.reload();
  await page.waitForSelector(".grid");
  assert.equal(await page.isVisible(".heading-group"), false);
  assert.equal(await page.textContent(".heading-own"), "Команда поддержки");
  const fits = await page.$eval(".heading", (h) => h.scrollWidth <= h.clientWidth);
  assert.ok(fits, "the screen's name is not cut");
  await shot("phone-header");
  await page.setViewportSize({ width: 1280, height: 800 });
});

test("a user whose group opens nothing is told so, with no steps to placeholders", async () => {
  const group = await post("/admin/groupsupdate", { table: "roles", id: "",
    values: { name: "Без доступа", f0: "0", f1: "0" } });
  assert.ok(Number(group.id) > 1, JSON.stringify(group));
  const user = await post("/admin/usersupdate", { table: "users", id: "",
    values: { login: "guest", password: "guest-pass", role: Number(group.id) } });
  assert.ok(Number(user.id) > 1, JSON.stringify(user));
  await page.evaluate(() => localStorage.removeItem("app-path"));
  await page.click(".user-button");
  await Promise.all([page.waitForNavigation(), page.click(".menu-item:has-text('Выйти')")]);
  await signIn("guest", "guest-pass", ".welcome");
  assert.deepEqual(await texts(".step"), []);
  assert.match(await page.textContent(".welcome-intro p"), /не открывает ни одного раздела/);
  await shot("no-rights");
});
