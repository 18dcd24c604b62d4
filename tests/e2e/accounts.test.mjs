// The administration screens against the real program: the administrator adds an operator and a
// group through "Администрирование / Команда поддержки", puts the operator into the group, and the
// operator signs in with the new password and sees what the group's rights allow.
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

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `accounts-${name}.png`) });
const heading = () => page.textContent("h1.heading");
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
// The texts of one column (by its name) of the rows shown.
const column = (name) => page.$$eval(".grid tbody tr", (trs, n) => {
  const at = [...document.querySelectorAll(".grid thead th")].findIndex((th) =>
    th.dataset.col === n);
  return trs.map((tr) => tr.children[at].textContent.trim());
}, name);
const rowOf = async (name, value) => (await column(name)).indexOf(value) + 1;
const save = () => page.click(".card-dialog button:has-text('Сохранить')");
const closed = () => page.waitForSelector(".card-dialog", { state: "detached" });

async function signIn(login, password) {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", login);
  await page.fill("input[name=password]", password);
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
}

test("an operator and a group made on the support team screen; the operator signs in", async () => {
  await signIn("admin", "secret1");
  await page.click(".nav-sub .nav-link:has-text('Команда поддержки')");
  await eventually(heading, "Администрирование / Команда поддержки");
  assert.deepEqual(await texts("[role=tab]"), ["Пользователи", "Группы"]);
  await page.waitForSelector(".grid tbody tr");
  assert.deepEqual(await column("login"), ["admin"]);

  // A new user needs a password: the card says so at the field; with one it is saved.
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.waitForSelector(".card-form");
  assert.equal(await page.getAttribute("[data-field=password] input", "type"), "password");
  await page.fill("[data-field=login] input", "operator1");
  await page.fill("[data-field=name] input", "Ольга Орлова");
  await page.click("[data-field=role] .link-pick");
  await page.click(".picker-item:has-text('Администраторы')");
  await page.waitForSelector(".picker", { state: "detached" });
  await save();
  await eventually(() => page.textContent("[data-field=password] .cf-error"), "Заполните это поле");
  await page.fill("[data-field=password] input", "oper-pass1");
  await shot("user-card");
  await save();
  await closed();
  await eventually(async () => (await column("login")).sort(), ["admin", "operator1"]);
  await shot("users");

  // A group with full access to the tickets and none to the administration.
  await page.click("[role=tab]:has-text('Группы')");
  await page.waitForSelector(".grid th[data-col=f1]");
  assert.deepEqual(await column("name"), ["Администраторы"]);
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.waitForSelector(".card-form");
  await page.fill("[data-field=name] input", "Операторы");
  await page.selectOption("[data-field=f0] select", { label: "Нет доступа" });
  await page.selectOption("[data-field=f1] select", { label: "Полный доступ" });
  await shot("group-card");
  await save();
  await closed();
  const groupRow = async () => {
    const n = await rowOf("name", "Операторы");
    return n > 0 ? [(await column("f0"))[n - 1], (await column("f1"))[n - 1]] : null;
  };
  await eventually(groupRow, ["Нет доступа", "Полный доступ"]);
  await shot("groups");

  // The operator moves into the new group.
  await page.click("[role=tab]:has-text('Пользователи')");
  await page.waitForSelector(".grid th[data-col=login]");
  const n = await rowOf("login", "operator1");
  assert.ok(n > 0);
  await page.click(`.grid tbody tr:nth-child(${n}) .row-menu`);
  await page.click(".action-menu .menu-edit");
  await page.waitForSelector(".card-form");
  assert.equal(await page.inputValue("[data-field=password] input"), "");
  await page.click("[data-field=role] .link-pick");
  await page.click(".picker-item:has-text('Операторы')");
  await page.waitForSelector(".picker", { state: "detached" });
  await save();
  await closed();
  await eventually(async () => (await column("role"))[(await rowOf("login", "operator1")) - 1],
    "Операторы");

  // The version screen shows the program's reply.
  await page.click(".nav-sub .nav-link:has-text('О программе')");
  await page.waitForSelector(".about");
  assert.equal(await page.textContent("[data-fact=version] dd"), "2.0.1");
  assert.match(await page.textContent("[data-fact=date] dd"), /^\d{2}\.\d{2}\.\d{4}$/);
  assert.equal(await page.textContent(".about-edition"), "Серверная версия");

  // Signed out, the operator signs in with the new password and sees the tickets only.
  await page.click(".user-button");
  await Promise.all([page.waitForNavigation(), page.click(".menu-item:has-text('Выйти')")]);
  await signIn("operator1", "oper-pass1");
  // The header names the person; the login is the fallback of a user without a name.
  await eventually(() => page.textContent(".user-name"), "Ольга Орлова");
  assert.deepEqual(await texts(".nav-list > li > .nav-link"), ["Обращения"]);
  assert.equal(await heading(), "Добро пожаловать");
});
