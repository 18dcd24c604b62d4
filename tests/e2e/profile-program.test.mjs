// The profile screens against the real program: the administrator changes the own name and phone
// and sees them again after a reload, then changes the password; signed out, the old password no
// longer signs in and the new one does.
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

const shot = (name) =>
  page.screenshot({ path: path.join(shotsDir(), `profile-program-${name}.png`) });
const heading = () => page.textContent("h1.heading");
const value = (id) => page.inputValue(`#${id}`);
const alertText = () => page.textContent(".profile-form [role=alert]");

// Posts the sign-in form; the page it leads to is the application or the sign-in page again.
async function signIn(login, password) {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", login);
  await page.fill("input[name=password]", password);
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
}

test("own name and phone are saved; a changed password signs in and the old one does not",
  async () => {
    await signIn("admin", "secret1");
    await page.waitForSelector(".nav");
    await page.click(".user-button");
    await page.click(".menu-item:has-text('Настройки профиля')");
    await eventually(heading, "Профиль / Настройки профиля");
    await page.waitForSelector("#profile-name");
    assert.equal(await value("profile-login"), "admin");

    await page.fill("#profile-name", "Анна Смирнова");
    await page.fill("#profile-phone", "+7 900 123-45-67");
    await page.click(".profile-actions button:has-text('Сохранить')");
    await eventually(() => page.textContent(".profile-outcome"), "Сохранено");
    await shot("settings");

    await page.reload();
    await page.waitForSelector("#profile-name");
    assert.equal(await heading(), "Профиль / Настройки профиля");
    assert.deepEqual(
      [await value("profile-login"), await value("profile-name"), await value("profile-phone")],
      ["admin", "Анна Смирнова", "+7 900 123-45-67"]);
    assert.equal(await page.textContent(".profile-who h2"), "Анна Смирнова");

    // The password: a wrong current one is refused by the program before anything is posted.
    await page.click(".nav-sub .nav-link:has-text('Сменить пароль')");
    await page.waitForSelector("#password-current");
    await page.fill("#password-current", "secret2");
    await page.fill("#password-new", "n3w-secret");
    await page.fill("#password-repeat", "n3w-secret");
    await page.click(".profile-actions button:has-text('Сменить пароль')");
    await eventually(alertText, "Неверный текущий пароль");
    await shot("password-refused");

    await page.fill("#password-current", "secret1");
    await page.click(".profile-actions button:has-text('Сменить пароль')");
    // The program renews the session with its redirect; the page checks the new password and
    // says the change was made, still signed in, on the same screen.
    await eventually(() => page.textContent(".profile-note"),
      "Пароль изменён. Входите с новым паролем.");
    assert.equal(await heading(), "Профиль / Сменить пароль");
    await page.click(".nav-sub .nav-link:has-text('Настройки профиля')");
    await page.waitForSelector("#profile-name");

    await page.click(".user-button");
    await Promise.all([page.waitForNavigation(), page.click(".menu-item:has-text('Выйти')")]);
    await signIn("admin", "secret1");
    await page.waitForSelector(".login .alert");
    assert.equal(await page.textContent(".login .alert"), "Неверный логин или пароль");
    assert.equal(await page.$(".nav"), null);

    await signIn("admin", "n3w-secret");
    await page.waitForSelector(".nav");
    // The name comes with the profile, asked for after the menu.
    await eventually(() => page.textContent(".user-name"), "Анна Смирнова");
  });
