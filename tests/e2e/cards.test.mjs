// The cards and tables of the support team screen against the real program, as a new
// administrator meets them: errors at the fields, the question before changes are dropped, the
// notices after a save and a delete, and the rows the program protects.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
  await page.click(".nav-sub .nav-link:has-text('Команда поддержки')");
  await page.waitForSelector(".grid tbody tr");
});
after(() => stop?.());

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `cards-${name}.png`) });
const card = ".card-dialog";
const save = () => page.click(`${card} button:has-text('Сохранить')`);
const errorsShown = () => page.$$eval(`${card} .has-error`, (els) =>
  Object.fromEntries(els.map((e) => [e.dataset.field, e.querySelector(".cf-error").textContent])));
const notice = () => page.textContent(".notices[role=status]");
const question = () => page.textContent(".dialog-confirm p").catch(() => null);
const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");
const rowMenu = async (login) => {
  const rows = await page.$$(".grid tbody tr");
  for (const row of rows) {
    if ((await row.textContent()).includes(login)) {
      await (await row.$(".row-menu")).click();
      await page.waitForSelector(".action-menu");
      return page.$$eval(".action-menu [role=menuitem]", (els) => els.map((e) => e.textContent));
    }
  }
  throw new Error(`no row of ${login}`);
};

test("the new user's card checks its fields where they are and says what was saved", async () => {
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.waitForSelector(".card-form");
  // The password of a new user is required like the login and the group.
  for (const field of ["login", "password", "role"]) {
    assert.equal(await page.textContent(`[data-field=${field}] .req`), " *", field);
  }

  await save();
  assert.deepEqual(await errorsShown(), {
    login: "Заполните это поле", password: "Заполните это поле", role: "Заполните это поле" });
  assert.equal(await page.$(".dialog"), null, "no message box over the card");
  assert.equal(await page.evaluate(() => document.activeElement.closest("[data-field]")
    ?.dataset.field), "login");

  await page.fill("[data-field=login] input", "admin");
  await page.fill("[data-field=password] input", "12345");
  await page.fill("[data-field=email] input", "ivanova.example.ru");
  await page.fill("[data-field=phone] input", "call me");
  await page.click("[data-field=role] .link-pick");
  await page.click(".picker-item:has-text('Администраторы')");
  await page.waitForSelector(".picker", { state: "detached" });
  await save();
  assert.deepEqual(await errorsShown(), {
    password: "Пароль должен содержать не менее 6 символов",
    email: "Введите e-mail в виде name@example.ru",
    phone: "Введите телефон цифрами, например +7 900 123-45-67",
  });
  assert.equal(await page.getAttribute("[data-field=email] input", "aria-invalid"), "true");
  await shot("user-errors");

  // The program's own refusal of a login in use lands at the login.
  await page.fill("[data-field=password] input", "123456");
  await page.fill("[data-field=email] input", "ivanova@example.ru");
  await page.fill("[data-field=phone] input", "+7 (900) 123-45-67");
  await save();
  await eventually(errorsShown, { login: "Логин admin уже существует" });

  await page.fill("[data-field=login] input", "ivanova");
  await save();
  await page.waitForSelector(card, { state: "detached" });
  await eventually(notice, "Оператор ivanova добавлен");
  await shot("user-added");
});

test("changes are not dropped without a question; Escape works after a box closed by mouse",
  async () => {
    await rowMenu("ivanova");
    await page.click(".action-menu .menu-edit");
    await page.waitForSelector(".card-form");
    // Nothing changed: Escape closes at once.
    await page.keyboard.press("Escape");
    await page.waitForSelector(card, { state: "detached" });

    await rowMenu("ivanova");
    await page.click(".action-menu .menu-edit");
    await page.waitForSelector(".card-form");
    await page.fill("[data-field=name] input", "Ирина Иванова");
    for (const leave of [
      () => page.keyboard.press("Escape"),
      () => page.click(`${card} .modal-head button`),
      () => page.mouse.click(5, 5),
    ]) {
      await leave();
      await eventually(question, "Отменить изменения?");
      // The question starts on "Нет": Enter keeps the card and what was typed.
      assert.equal(await focusedText(), "Нет");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".dialog", { state: "detached" });
      assert.equal(await page.inputValue("[data-field=name] input"), "Ирина Иванова");
    }
    // The question closed by a click beside it: Escape still reaches the card.
    await page.keyboard.press("Escape");
    await eventually(question, "Отменить изменения?");
    await page.mouse.click(5, 5);
    await page.waitForSelector(".dialog", { state: "detached" });
    await page.keyboard.press("Escape");
    await eventually(question, "Отменить изменения?");
    await page.click(".dialog button:has-text('Да')");
    await page.waitForSelector(card, { state: "detached" });
  });

test("protected rows offer no delete; the delete question names the record and starts on Нет",
  async () => {
    const adminRow = ".grid tbody tr:has(td:text-is('admin'))";
    assert.equal(await page.getAttribute(`${adminRow} td[data-mark]`, "data-mark"), "защищено");
    assert.deepEqual(await rowMenu("admin"), ["Изменить", "Копировать"]);
    await page.keyboard.press("Escape");
    // The Delete key does nothing on it either.
    await page.click(`${adminRow} td[data-mark]`);
    await page.focus(".grid");
    await page.keyboard.press("Delete");
    assert.equal(await page.$(".dialog"), null);

    assert.deepEqual(await rowMenu("ivanova"), ["Изменить", "Копировать", "Удалить"]);
    await page.click(".action-menu .menu-delete");
    await eventually(question, "Удалить «ivanova»?");
    assert.equal(await focusedText(), "Нет");
    await shot("delete-question");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".dialog", { state: "detached" });
    assert.ok((await page.textContent(".grid tbody")).includes("ivanova"));
    await rowMenu("ivanova");
    await page.click(".action-menu .menu-delete");
    await page.click(".dialog button:has-text('Да')");
    await eventually(notice, "Оператор ivanova удалён");
    await eventually(async () => (await page.textContent(".grid tbody")).includes("ivanova"), false);

    // The administrators' group can be neither deleted nor copied (its card is read-only).
    await page.click("[role=tab]:has-text('Группы')");
    await page.waitForSelector(".grid th[data-col=f1]");
    assert.deepEqual(await rowMenu("Администраторы"), ["Изменить"]);
    await page.keyboard.press("Escape");
  });
