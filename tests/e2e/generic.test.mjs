// The generic table and card against the real program: an administrator lists the groups,
// adds one through its card, sorts, exports and deletes it again.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, launchBrowser, shotsDir, startProgram } from "./support.mjs";

let program;
let browser;
let page;

before(async () => {
  program = await startProgram({ admin: { login: "admin", password: "secret1" } });
  browser = await launchBrowser();
  page = await browser.context.newPage();
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

const names = () => page.$$eval(".grid tbody tr", (trs) =>
  trs.map((tr) => [...tr.children].map((td) => td.textContent.trim()).filter(Boolean)[1]));


test("groups are listed, added through the card, sorted, exported and deleted", async () => {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
  // The table view started on the signed-in page, as an administration screen starts it.
  await page.evaluate(() => {
    document.getElementById("app").hidden = true;
    const el = document.body.appendChild(document.createElement("div"));
    el.className = "content";
    // eslint-disable-next-line no-undef
    app.Table(el, { lng, path: "", table: "roles" });
  });
  await page.waitForSelector(".grid tbody tr");
  await eventually(names, ["Администраторы"]);

  for (const name of ["Поддержка", "Бухгалтерия"]) {
    await page.click(".table-toolbar button:has-text('Добавить')");
    await page.waitForSelector(".card-form");
    await page.fill("[data-field=name] input", name);
    await page.click(".card-dialog button:has-text('Сохранить')");
    await page.waitForSelector(".card-dialog", { state: "detached" });
  }
  await eventually(names, ["Бухгалтерия", "Поддержка", "Администраторы"]);
  await page.screenshot({ path: path.join(shotsDir(), "generic-roles.png") });

  await page.click(".grid th[data-col=name] .sort");
  await eventually(names, ["Администраторы", "Бухгалтерия", "Поддержка"]);
  await page.click(".grid th[data-col=name] .sort");
  await eventually(names, ["Поддержка", "Бухгалтерия", "Администраторы"]);

  const [download] = await Promise.all([
    page.waitForEvent("download"),
    page.click(".table-toolbar button:has-text('Скачать')"),
  ]);
  assert.match(download.suggestedFilename(), /^list\d{6}-\d{6}\.xlsx$/);

  // The first row is "Поддержка" now.
  await page.click(".grid tbody tr:nth-child(1) .row-menu");
  await page.click(".action-menu .menu-delete");
  await page.click(".dialog button:has-text('Да')");
  await eventually(names, ["Бухгалтерия", "Администраторы"]);
  // A group with users is kept.
  await page.click(".grid tbody tr:nth-child(2) .row-menu");
  await page.click(".action-menu .menu-delete");
  await page.click(".dialog button:has-text('Да')");
  await page.waitForSelector("[role=alertdialog]");
  await eventually(names, ["Бухгалтерия", "Администраторы"]);
});
