// Signing in to the real program in Chromium: the sign-in page, a wrong password, the
// administrator's menu, the theme across a reload, and signing out.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "Admin", password: "secret1" }));
});
after(() => stop?.());

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `signin-${name}.png`) });
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

async function signIn(login, password) {
  await page.waitForSelector("form.login-form");
  await page.fill("input[name=login]", login);
  await page.fill("input[name=password]", password);
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
}

test("an operator signs in, keeps the theme across a reload, and signs out", async () => {
  await page.goto(program.url + "/");
  await page.waitForSelector("form.login-form");
  assert.equal(new URL(page.url()).pathname, "/");
  await shot("page");

  await signIn("admin", "wrong");
  assert.equal(new URL(page.url()).pathname, "/signin");
  await page.waitForSelector("[role=alert]");
  assert.deepEqual(await texts("[role=alert] p"), ["Неверный логин или пароль"]);
  await shot("wrong-password");

  // The stored login is lower case; the typed one may differ in Latin capitals.
  await signIn("ADMIN", "secret1");
  assert.equal(new URL(page.url()).pathname, "/");
  await page.waitForSelector(".nav");
  assert.deepEqual(await texts(".nav-list > li > .nav-link"), ["Обращения", "Администрирование"]);
  assert.deepEqual(await texts(".nav-sub:not([hidden]) .nav-link"),
    ["Формы", "Телеграм боты", "Команда поддержки", "О программе"]);
  const cookies = await page.context().cookies(program.url);
  const auth = cookies.find((c) => c.name === "auth");
  assert.ok(auth, "the session cookie is set");
  assert.equal(auth.httpOnly, true);
  assert.equal(auth.sameSite, "Strict");
  await shot("app-light");

  await page.click(".user-button");
  await page.click(".menu-item:has-text('Сменить тему')");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  await page.reload();
  await page.waitForSelector(".nav");
  assert.equal(await page.getAttribute("html", "data-theme"), "dark");
  await shot("app-dark");

  await page.click(".user-button");
  await Promise.all([page.waitForNavigation(), page.click(".menu-item:has-text('Выйти')")]);
  await page.waitForSelector("form.login-form");
  const after = await page.context().cookies(program.url);
  assert.equal(after.find((c) => c.name === "auth"), undefined, "the session cookie is gone");
  // The home page asks to sign in again.
  await page.goto(program.url + "/");
  await page.waitForSelector("form.login-form");
});
