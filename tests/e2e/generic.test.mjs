// The generic table and card against the real program: an administrator works with the users
// and the groups tables as the administration screens show them.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
});
after(() => stop?.());

const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `generic-${name}.png`) });
// The texts of one column (by its name) of the rows shown.
const column = (name) => page.$$eval(".grid tbody tr", (trs, n) => {
  const at = [...document.querySelectorAll(".grid thead th")].findIndex((th) =>
    th.dataset.col === n);
  return trs.map((tr) => tr.children[at].textContent.trim());
}, name);

// The table view started on the signed-in page, as an administration screen starts it.
async function mount(table, theme = "light") {
  await page.evaluate((th) => localStorage.setItem("theme", th), theme);
  await page.goto(program.url + "/");
  await page.waitForSelector(".nav");
  await page.evaluate((t) => {
    document.getElementById("app").hidden = true;
    const el = document.body.appendChild(document.createElement("div"));
    el.className = "content";
    // eslint-disable-next-line no-undef
    app.Table(el, { lng, path: "", table: t });
  }, table);
  await page.waitForSelector(".grid tbody tr");
}

// Rows made through the API the table view uses, from the signed-in page.
async function save(table, values) {
  const reply = await page.evaluate(async ([t, v]) => {
    const r = await fetch("/api/dbupdate", { method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ table: t, id: "", values: v }) });
    return r.json();
  }, [table, values]);
  assert.ok(reply.id, JSON.stringify(reply));
  return reply.id;
}

test("users: sort, filter, pages, card, deleting checked rows and the export", async () => {
  for (let i = 1; i <= 30; i++) {
    const n = String(i).padStart(2, "0");
    await save("users", { login: `user${n}`, role: 1, name: `Оператор ${n}` });
  }
  await mount("users");
  assert.deepEqual((await column("login")).slice(0, 3), ["user30", "user29", "user28"]);
  await shot("users-light");

  // Sorting twice by one column reverses the order; the server keeps it for the next visit.
  await page.click(".grid th[data-col=login] .sort");
  await eventually(async () => (await column("login")).slice(0, 2), ["admin", "user01"]);
  await page.click(".grid th[data-col=login] .sort");
  await eventually(async () => (await column("login")).slice(0, 2), ["user30", "user29"]);
  await mount("users");
  assert.deepEqual((await column("login")).slice(0, 2), ["user30", "user29"]);

  // Pages.
  assert.equal(await page.textContent(".pager-text"), "1 / 2");
  await page.click(`.pager-nav [aria-label="Следующая страница"]`);
  await eventually(() => page.textContent(".pager-text"), "2 / 2");
  await eventually(column.bind(null, "login"), ["user05", "user04", "user03", "user02", "user01",
    "admin"]);

  // A filter: logins that contain "user1".
  await page.click(".table-toolbar button:has-text('Фильтр')");
  await page.selectOption(".filter-row:nth-child(1) .filter-column", "login");
  await page.selectOption(".filter-row:nth-child(1) .filter-compare", "6");
  await page.fill(".filter-row:nth-child(1) .filter-value", "user1");
  await shot("users-filter");
  await page.click(".filter-actions button:has-text('Применить')");
  await eventually(async () => (await column("login")).length, 10);
  await page.click(".filter-actions button:has-text('Очистить')");
  await eventually(async () => (await column("login")).length, 25);

  // The card: a name changed and seen in the table.
  await page.click(".grid tbody tr:nth-child(1) .row-menu");
  await page.click(".action-menu .menu-edit");
  await page.waitForSelector(".card-form");
  await page.fill("[data-field=name] input", "Анна Смирнова");
  await shot("users-card");
  await page.click(".card-dialog button:has-text('Сохранить')");
  await page.waitForSelector(".card-dialog", { state: "detached" });
  await eventually(async () => (await column("name"))[0], "Анна Смирнова");

  // Three checked rows deleted after the question for a list.
  for (const n of [1, 2, 3]) await page.check(`.grid tbody tr:nth-child(${n}) .cell-check input`);
  await page.click(".table-toolbar button:has-text('С отмеченными')");
  await page.click(".action-menu .menu-delete");
  await page.waitForSelector(".dialog p");
  assert.match(await page.textContent(".dialog p"), /отмеченные/i);
  await page.click(".dialog button:has-text('Да')");
  await eventually(async () => (await column("login")).slice(0, 2), ["user27", "user26"]);

  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.click(".table-toolbar button:has-text('Скачать')"),
  ]);
  assert.match(download.suggestedFilename(), /^list\d{6}-\d{6}\.xlsx$/);

  await mount("users", "dark");
  await shot("users-dark");
  await page.click(".grid tbody tr:nth-child(1) .row-menu");
  await page.click(".action-menu .menu-edit");
  await page.waitForSelector(".card-form");
  await shot("users-card-dark");
  await page.keyboard.press("Escape");
});

test("groups: added through the card; a group with users is kept", async () => {
  await mount("roles");
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.waitForSelector(".card-form");
  await page.fill("[data-field=name] input", "Поддержка");
  await page.click(".card-dialog button:has-text('Сохранить')");
  await page.waitForSelector(".card-dialog", { state: "detached" });
  await eventually(() => column("name"), ["Поддержка", "Администраторы"]);

  await page.click(".grid tbody tr:nth-child(2) .row-menu");
  await page.click(".action-menu .menu-delete");
  await page.click(".dialog button:has-text('Да')");
  await page.waitForSelector("[role=alertdialog]");
  assert.deepEqual(await column("name"), ["Поддержка", "Администраторы"]);
});
