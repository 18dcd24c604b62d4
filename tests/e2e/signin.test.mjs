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

test("the sign-in page keeps the login, checks in Russian, shows its pause and ended sessions",
  async () => {
    await page.goto(program.url + "/");
    await page.waitForSelector("form.login-form");
    // The page's own messages instead of the browser's bubbles; nothing is posted.
    await page.click(".login-form button[type=submit]");
    assert.deepEqual(await texts(".field-error"), ["Введите логин", "Введите пароль"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "login-login");
    assert.equal(new URL(page.url()).pathname, "/");

    // The eye shows the password and hides it again.
    await page.fill("input[name=password]", "wrong");
    await page.click(".password-toggle");
    assert.equal(await page.getAttribute("input[name=password]", "type"), "text");
    await page.click(".password-toggle");
    assert.equal(await page.getAttribute("input[name=password]", "type"), "password");

    // A wrong password keeps the login; the next attempt waits out the server's pause with the
    // button busy.
    await page.fill("input[name=login]", "admin");
    await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
    await page.waitForSelector("[role=alert]");
    assert.equal(await page.inputValue("input[name=login]"), "admin");
    assert.equal(await page.evaluate(() => document.activeElement.name), "password");
    assert.equal(new URL(page.url()).searchParams.get("code"), null,
      "the outcome is gone from the address");
    await page.fill("input[name=password]", "wrong again");
    const navigation = page.waitForNavigation();
    // Read in the same task as the submission, before the pause is over.
    const during = await page.evaluate(async () => {
      document.querySelector("form.login-form").requestSubmit();
      await new Promise((r) => setTimeout(r, 50));
      const button = document.querySelector(".login-form button[type=submit]");
      return [button.disabled, button.textContent];
    });
    assert.deepEqual(during, [true, "Вход…"]);
    await shot("waiting");
    await navigation;
    await page.waitForSelector("[role=alert]");
    // A reload shows no stale error.
    await page.reload();
    await page.waitForSelector("form.login-form");
    assert.equal(await page.$("[role=alert]"), null);

    // A session that ends while the application is open leads back here with a note.
    await signIn("admin", "secret1");
    await page.waitForSelector(".nav");
    await page.context().clearCookies();
    await page.click(".nav-sub .nav-link:has-text('Команда поддержки')");
    await page.waitForSelector("form.login-form");
    assert.equal(await page.textContent(".login .alert-info"), "Сеанс завершён, войдите снова");
    await shot("session-ended");
    await page.reload();
    await page.waitForSelector("form.login-form");
    assert.equal(await page.$(".login .alert-info"), null);
  });

