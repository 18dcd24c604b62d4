// The administration screens in Chromium: "Команда поддержки" (users and groups in two tabs, saved
// and deleted through the admin routes) and "О программе". The bundle is built here from
// client/src; a local stand-in server plays the menu and the JSON routes with small in-memory
// tables, records every call, and serves the page and styles.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  bundleForStub, eventually, htmlAnswer, iconSprite, languageExport, launchBrowser, standIn,
  stubShotsDir,
} from "./support.mjs";

const lng = languageExport();
const t = (key) => lng[key] ?? key;
const sprite = iconSprite();
const shots = stubShotsDir("admin");

// ---- the stand-in server's data -------------------------------------------------------------

const menu = [
  { title: "Профиль", children: [
    { title: "Настройки профиля", name: "profile/settings" },
    { title: "Сменить пароль", name: "profile/changepass" }],
  expanded: true, hidden: true, name: "profile" },
  { title: "Обращения", name: "tickets", icon: "chat-processing-outline" },
  { title: "Администрирование", children: [
    { title: "Формы", name: "admin/forms", icon: "message-text-outline" },
    { title: "Телеграм боты", name: "admin/telegram", icon: "telegram" },
    { title: "Команда поддержки", name: "admin/accounts", icon: "face-agent" },
    { title: "О программе", name: "admin/system", icon: "script-text-key-outline" }],
  expanded: true, name: "admin" },
];

const levels = [{ id: 0, title: "Нет доступа" }, { id: 1, title: "Только чтение" },
  { id: 3, title: "Полный доступ" }];
const levelTitle = (c) => levels.find((l) => String(l.id) === c)?.title ?? `ar${c}`;
const slots = ["Администрирование", "Обращения"];

const groups = [
  { id: 1, name: "Администраторы", rights: "33" },
  { id: 2, name: "Поддержка", rights: "03" },
  { id: 3, name: "Наблюдатели", rights: "1" },
];

const users = [
  { id: 1, login: "admin", role: 1, name: "Анна Смирнова", email: "anna@example.ru",
    phone: "+7 900 000-00-01", telegram: "@anna" },
  { id: 2, login: "petrov", role: 2, name: "Иван Петров", email: "ivan@example.ru",
    phone: "", telegram: "" },
  { id: 3, login: "sidorova", role: 3, name: "Мария Сидорова", email: "", phone: "",
    telegram: "" },
];

const userColumns = [
  { title: "", name: "id", type: 2, width: 5, sortable: true, grid: true },
  { title: "Логин", name: "login", type: 1, width: 15, sortable: true, grid: true, filter: true },
  { title: "Группа", name: "role", type: 6, width: 18, grid: true, link: "roles", filter: true },
  { title: "Имя Фамилия", name: "name", type: 1, width: 20, sortable: true, grid: true },
  { title: "E-mail", name: "email", type: 1, width: 18, grid: true },
  { title: "Телефон", name: "phone", type: 1, width: 14, grid: true },
  { title: "Telegram", name: "telegram", type: 1, width: 12, grid: true },
];
const groupName = (id) => groups.find((g) => g.id === id)?.name ?? "";

const tableOf = (columns, values) => ({
  title: "", columns, values, mode: false, sort: "id", count: values.length, perpage: 25,
  page: 1, pages: 1, readonly: false,
});

// The users' listing of the generic route: the link column shows the group's name.
function listUsers(body) {
  if (body.table !== "users") return { error: `Ошибка в запросе [${body.table}]` };
  return tableOf(userColumns, users.map((u) =>
    userColumns.map((c) => (c.name === "role" ? groupName(u.role) : String(u[c.name])))));
}

// The groups' listing of the admin route: the rights text replaced by one text per slot.
function listGroups(body) {
  if (body.table !== "roles") return { error: `Ошибка в запросе [${body.table}]` };
  const columns = [
    { title: "", name: "id", type: 2, width: 5, sortable: true, grid: true },
    { title: "Наименование", name: "name", type: 1, width: 25, sortable: true, grid: true,
      filter: true },
    ...slots.map((title, i) => ({ title, name: `f${i}`, type: 0, width: 15, grid: true })),
  ];
  return tableOf(columns, groups.map((g) => [String(g.id), g.name,
    ...slots.map((_, i) => (g.rights[i] ? levelTitle(g.rights[i]) : ""))]));
}

const userCard = [
  { type: "input", field: "login", title: "Логин", width: 13, size: 64, req: true, inline: true },
  { type: "input", field: "password", title: "Пароль", width: 13, inline: true, virtual: true },
  { type: "link", field: "role", title: "Группа", width: 25, size: 0, link: "roles", req: true },
  { type: "input", field: "name", title: "Имя Фамилия", width: 25, size: 255 },
  { type: "input", field: "email", title: "E-mail", width: 13, size: 64, inline: true },
  { type: "input", field: "phone", title: "Телефон", width: 13, size: 32, inline: true },
  { type: "input", field: "telegram", title: "Telegram", width: 13, size: 64, inline: true },
];

function userForm(body) {
  if (body.name !== "users") return { error: `Неизвестная форма [${body.name}]` };
  const u = users.find((x) => String(x.id) === body.id);
  const values = u
    // A stray value under the password's name must not reach the field.
    ? { ...u, role: groupName(u.role), password: "stray" }
    : { id: 0, login: "", role: "", name: "", email: "", phone: "", telegram: "" };
  return { table: "users", ctrls: userCard, values };
}

// The group card of the admin route: one combo per rights slot, filled from the rights text.
function groupForm(body) {
  if (body.name !== "roles") return { error: `Неизвестная форма [${body.name}]` };
  const ctrls = [
    { type: "input", field: "name", title: "Наименование", width: 25, size: 128, req: true },
    { type: "head", title: "Права доступа" },
    ...slots.map((title, i) => ({ type: "combo", field: `f${i}`, title, width: 25,
      inline: true, virtual: true, list: levels })),
  ];
  const g = groups.find((x) => String(x.id) === body.id);
  const values = g
    ? { id: g.id, name: g.name, rights: g.rights,
      ...Object.fromEntries(slots.map((_, i) => [`f${i}`, g.rights.padEnd(slots.length, "0")[i]])) }
    : { id: 0, name: "", rights: "" };
  return { table: "roles", ctrls, values, ...(g?.id === 1 ? { readonly: true } : {}) };
}

const refuse = (ids, text) => (ids.includes("1") ? { error: text } : {});

const json = {
  "/api/app": () => ({ menu }),
  "/api/dbtable": listUsers,
  "/api/dbform": userForm,
  "/api/dbselect": () => ({ items: groups.map((g) => ({ id: String(g.id), name: g.name })),
    page: 1, pages: 1, filtered: false, search: "" }),
  "/api/setstate": () => ({}),
  "/admin/usersupdate": (b) => ({ id: b.id || "4" }),
  "/admin/usersdelete": (b) =>
    refuse(b.id ? [b.id] : b.list ?? [], "Нельзя удалить создателя аккаунта"),
  "/admin/groupstable": listGroups,
  "/admin/groupsform": groupForm,
  "/admin/groupsupdate": (b) => ({ id: b.id || "4" }),
  "/admin/groupsdelete": (b) =>
    refuse(b.id ? [b.id] : b.list ?? [], "Нельзя удалить начальную группу администраторов"),
  "/admin/version": () => ({ version: "2.0.1", date: "28.03.2025", mode: 1 }),
};

// ---- pages and the server --------------------------------------------------------------------

function html(pageLng) {
  return `<!DOCTYPE html><html lang="ru" data-size="normal"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/css/theme.css"><link rel="stylesheet" href="/css/style.css">
<link rel="stylesheet" href="/css/velmora201.css"><script src="/js/velmora201.js"></script>
<script>let lng = ${JSON.stringify(pageLng)}</script></head>
<body>${sprite}<div id="app"></div>
<script>app.App(document.getElementById("app"),
  { lng: lng, mode: 1, site: "", ws: "1", path: "", login: "admin" })</script>
</body></html>`;
}

const support = "Обратитесь в службу поддержки: help@example.ru";
const pages = {
  "/blank": () => "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>",
  "/": () => html(lng),
  // A language export that names the support contact (the built-in one keeps it server-only).
  "/support": () => html({ ...lng, support }),
};

let bundle;
let browser;
let stub;
let page;
let calls = [];

before(async () => {
  bundle = bundleForStub("velmora-admin-bundle-");
  fs.mkdirSync(shots, { recursive: true });
  stub = await standIn({
    routes: Object.fromEntries(Object.entries(pages).map(([p, make]) =>
      [`GET ${p}`, () => htmlAnswer(make())])),
    files: bundle.files,
    json,
    onRequest: (call) => {
      // The header's own look-up of the person's name is not the screens' business.
      if (call.path === "/profile/settings" && call.body?.update === false) return;
      if (call.method === "POST") calls.push({ path: call.path, type: call.type, body: call.body });
    },
  });
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await stub?.close();
  bundle?.remove();
});

const base = () => stub.url;

// A fresh start on the given section with the given storage, the record of calls cleared.
async function open(section, { where = "/", storage = {}, theme = "light", width = 1280,
  height = 800 } = {}) {
  await page.setViewportSize({ width, height });
  await page.goto(base() + "/blank");
  await page.evaluate(([s, th]) => {
    localStorage.clear();
    localStorage.setItem("theme", th);
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, [{ "app-path": section, ...storage }, theme]);
  calls = [];
  await page.goto(base() + where);
  await page.waitForSelector(".nav", { state: "attached" }); // folded away on a phone
}

const shot = (name) => page.screenshot({ path: path.join(shots, `admin-${name}.png`) });
const bodies = (route) => calls.filter((c) => c.path === route).map((c) => c.body);
const routes = () => calls.map((c) => c.path);
const heading = () => page.textContent("h1.heading");
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const tabs = () => page.$$eval("[role=tab]", (els) =>
  els.map((e) => [e.textContent.trim(), e.getAttribute("aria-selected"), e.tabIndex]));
const focusedTab = () => page.evaluate(() =>
  document.activeElement?.getAttribute("role") === "tab" ? document.activeElement.dataset.tab : "");
const column = (name) => page.$$eval(".grid tbody tr", (trs, n) => {
  const at = [...document.querySelectorAll(".grid thead th")].findIndex((th) =>
    th.dataset.col === n);
  return trs.map((tr) => tr.children[at].textContent.trim());
}, name);
const dialogText = () => page.textContent(".dialog p");
const save = () => page.click(`.card-dialog button:has-text("${t("save")}")`);
const rowMenu = async (n, entry) => {
  await page.click(`.grid tbody tr:nth-child(${n}) .row-menu`);
  await page.click(`.action-menu .menu-${entry}`);
};
const yes = () => page.click(`.dialog button:has-text("${t("yes")}")`);

describe("the administration section", () => {
  // The group by itself lists its children; the screens still to come say so (the Telegram bots
  // screen is tried against the real program in bots-program.test.mjs).
  const notready = "Этот раздел появится в одной из следующих версий.";
  const cases = [
    ["admin", "Администрирование", ".tiles", ["Формы", "Телеграм боты", "Команда поддержки",
      "О программе"]],
  ];
  for (const [section, title, selector, want] of cases) {
    test(`"${section}" shows ${selector}`, async () => {
      await open(section);
      assert.equal(await heading(), title);
      await page.waitForSelector(selector);
      assert.deepEqual(await texts(`${selector} li, ${selector} p`), want);
      assert.deepEqual(routes(), ["/api/app"]);
    });
  }

  test("the support team: two tabs opened from the menu and the keyboard, kept over a reload",
    async () => {
      await open("welcome");
      await page.click(".nav-sub .nav-link:has-text('Команда поддержки')");
      await eventually(heading, "Администрирование / Команда поддержки");
      assert.equal(await page.getAttribute("[role=tablist]", "aria-label"), "Команда поддержки");
      assert.deepEqual(await tabs(), [[t("users"), "true", 0], [t("groups"), "false", -1]]);
      await page.waitForSelector(".grid tbody tr");
      assert.deepEqual(bodies("/api/dbtable"), [{ table: "users" }]);
      assert.deepEqual(await column("login"), ["admin", "petrov", "sidorova"]);
      assert.deepEqual(await column("role"), ["Администраторы", "Поддержка", "Наблюдатели"]);
      await shot("users-light");

      // Arrow keys move the focus and the choice together, wrapping at both ends.
      await page.focus("[role=tab][aria-selected=true]");
      await page.keyboard.press("ArrowRight");
      await eventually(focusedTab, "groups");
      assert.deepEqual(await tabs(), [[t("users"), "false", -1], [t("groups"), "true", 0]]);
      assert.equal(await page.getAttribute("[role=tabpanel]", "aria-labelledby"),
        await page.getAttribute("[role=tab][data-tab=groups]", "id"));
      await page.waitForSelector(".grid th[data-col=f0]");
      assert.deepEqual(bodies("/admin/groupstable"), [{ table: "roles" }]);
      assert.equal(await page.evaluate(() => localStorage.getItem("tab-admin-accounts")), "1");
      assert.deepEqual(await column("name"), ["Администраторы", "Поддержка", "Наблюдатели"]);
      assert.deepEqual(await column("f0"), ["Полный доступ", "Нет доступа", "Только чтение"]);
      assert.deepEqual(await column("f1"), ["Полный доступ", "Полный доступ", ""]);
      assert.equal(await page.$(".grid th[data-col=f0] .sort"), null, "slots are not sortable");
      assert.equal(await page.$(`.table-toolbar [aria-label="${t("gridsetting")}"]`), null,
        "no column sets for the groups");
      await shot("groups-light");
      await page.keyboard.press("ArrowRight");
      await eventually(focusedTab, "users");
      await page.keyboard.press("ArrowLeft");
      await eventually(focusedTab, "groups");
      await page.keyboard.press("Home");
      await eventually(focusedTab, "users");
      await page.keyboard.press("End");
      await eventually(focusedTab, "groups");
      await page.waitForSelector(".grid th[data-col=f0]");
      // Tab leaves the tab list for the panel's content.
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() =>
        document.activeElement?.closest("[role=tabpanel]") !== null), true);

      await page.reload();
      await page.waitForSelector(".grid th[data-col=f0]");
      assert.equal(await heading(), "Администрирование / Команда поддержки");
      assert.deepEqual(await tabs(), [[t("users"), "false", -1], [t("groups"), "true", 0]]);
      await page.click("[role=tab][data-tab=users]");
      await page.waitForSelector(".grid th[data-col=login]");
      assert.equal(await page.evaluate(() => localStorage.getItem("tab-admin-accounts")), "0");
    });

  test("a stored tab that names no tab opens the first one", async () => {
    for (const stored of ["7", "x", "-1"]) {
      await open("admin/accounts", { storage: { "tab-admin-accounts": stored } });
      await page.waitForSelector(".grid th[data-col=login]");
      assert.deepEqual((await tabs()).map(([, selected]) => selected), ["true", "false"], stored);
    }
  });
});

describe("users", () => {
  test("a new user and a new password are saved through admin/usersupdate", async () => {
    await open("admin/accounts");
    await page.click(`.table-toolbar button:has-text("${t("add")}")`);
    await page.waitForSelector(".card-form");
    assert.deepEqual(bodies("/api/dbform"), [{ name: "users", id: "" }]);
    assert.equal(await page.textContent(".card-dialog .modal-head h2"), t("user"));
    assert.equal(await page.getAttribute("[data-field=password] input", "type"), "password");
    await page.fill("[data-field=login] input", "orlova");
    await page.fill("[data-field=password] input", "s3cret pass");
    await page.click("[data-field=role] .link-pick");
    await page.click(".picker-item:has-text('Поддержка')");
    await page.waitForSelector(".picker", { state: "detached" });
    await page.fill("[data-field=name] input", "Ольга Орлова");
    await save();
    await page.waitForSelector(".card-dialog", { state: "detached" });
    assert.deepEqual(bodies("/admin/usersupdate"), [{ table: "users", id: "", values: {
      id: 0, login: "orlova", role: 2, name: "Ольга Орлова", email: "", phone: "", telegram: "",
      password: "s3cret pass" } }]);

    // An existing user: the password field starts empty; only what changed is sent.
    await rowMenu(2, "edit");
    await page.waitForSelector(".card-form");
    assert.equal(await page.textContent(".card-dialog .modal-head h2"), `${t("user")} · 2`);
    assert.equal(await page.inputValue("[data-field=password] input"), "");
    assert.equal(await page.inputValue("[data-field=login] input"), "petrov");
    await page.fill("[data-field=password] input", "n3w-pass");
    await shot("user-card-light");
    await save();
    await page.waitForSelector(".card-dialog", { state: "detached" });
    assert.deepEqual(bodies("/admin/usersupdate").at(-1),
      { table: "users", id: "2", values: { password: "n3w-pass" } });
    assert.deepEqual(bodies("/api/dbupdate"), []);
    assert.deepEqual(bodies("/admin/usersdelete"), []);
  });

  test("deletes go to admin/usersdelete; the protected creator is left out", async () => {
    await open("admin/accounts");
    await page.waitForSelector(".grid tbody tr");
    await rowMenu(3, "delete");
    await yes();
    await eventually(() => bodies("/admin/usersdelete"), [{ table: "users", id: "3" }]);

    for (const n of [1, 2]) await page.check(`.grid tbody tr:nth-child(${n}) .cell-check input`);
    await page.click(`.table-toolbar button:has-text("${t("withselected")}")`);
    await page.click(".action-menu .menu-delete");
    await eventually(dialogText, "Удалить отмеченные записи (1): «petrov»?");
    await yes();
    await eventually(() => bodies("/admin/usersdelete").at(-1), { table: "users", list: ["2"] });
    assert.deepEqual(bodies("/api/dbdelete"), []);
  });
});

describe("groups", () => {
  test("the card shows a choice per rights slot and sends f0/f1 through the admin routes",
    async () => {
      await open("admin/accounts", { storage: { "tab-admin-accounts": "1" } });
      await page.waitForSelector(".grid th[data-col=f0]");
      await rowMenu(3, "edit");
      await page.waitForSelector(".card-form");
      assert.deepEqual(bodies("/admin/groupsform"), [{ name: "roles", id: "3" }]);
      const chosen = (f) => page.$eval(`[data-field=${f}] select`, (s) =>
        s.options[s.selectedIndex].textContent);
      // Rights "1": slot 0 reads only, slot 1 (missing) has no access.
      assert.equal(await chosen("f0"), "Только чтение");
      assert.equal(await chosen("f1"), "Нет доступа");
      assert.equal(await page.textContent(".card-dialog .modal-head h2"), `${t("group")} · 3`);
      await shot("group-card-light");
      await page.selectOption("[data-field=f1] select", { label: "Полный доступ" });
      await save();
      await page.waitForSelector(".card-dialog", { state: "detached" });
      assert.deepEqual(bodies("/admin/groupsupdate"),
        [{ table: "roles", id: "3", values: { f1: "3" } }]);

      await page.click(`.table-toolbar button:has-text("${t("add")}")`);
      await page.waitForSelector(".card-form");
      assert.deepEqual(bodies("/admin/groupsform").at(-1), { name: "roles", id: "" });
      assert.equal(await chosen("f0"), "—");
      await page.fill("[data-field=name] input", "Дежурные");
      await page.selectOption("[data-field=f0] select", { label: "Нет доступа" });
      await page.selectOption("[data-field=f1] select", { label: "Только чтение" });
      await save();
      await page.waitForSelector(".card-dialog", { state: "detached" });
      assert.deepEqual(bodies("/admin/groupsupdate").at(-1), { table: "roles", id: "",
        values: { id: 0, name: "Дежурные", rights: "", f0: "0", f1: "1" } });
      // Every listing after a save comes from the admin route too (the reload follows the
      // dialog's close, so wait for it).
      await eventually(() => bodies("/admin/groupstable").length >= 3, true,
        "the table reloads through the admin route after each save");

      // The administrators' group is offered neither for deleting nor for copying.
      await page.click(".grid tbody tr:nth-child(1) .row-menu");
      assert.deepEqual(await page.$$eval(".action-menu [role=menuitem]", (els) =>
        els.map((e) => e.textContent)), [t("edit")]);
      await page.keyboard.press("Escape");
      assert.deepEqual(bodies("/admin/groupsdelete"), []);
      for (const r of ["/api/dbtable", "/api/dbform", "/api/dbupdate", "/api/dbdelete"]) {
        assert.deepEqual(bodies(r), [], r);
      }
    });

  test("the administrators' group opens read-only", async () => {
    await open("admin/accounts", { storage: { "tab-admin-accounts": "1" } });
    await page.waitForSelector(".grid th[data-col=f0]");
    await rowMenu(1, "edit");
    await page.waitForSelector(".card-form");
    assert.equal(await page.isDisabled("[data-field=f0] select"), true);
    assert.equal(await page.$(`.card-dialog button:has-text("${t("save")}")`), null);
  });
});

describe("about the program", () => {
  const cases = [
    ["/", null],
    ["/support", "Обратитесь в службу поддержки: help@example.ru"],
  ];
  for (const [where, contact] of cases) {
    test(`shows the version reply${contact ? " and the support contact" : ""}`, async () => {
      await open("admin/system", { where });
      await page.waitForSelector(".about");
      assert.equal(await heading(), "Администрирование / О программе");
      assert.deepEqual(bodies("/admin/version"), [{}]);
      assert.deepEqual(await page.$$eval(".about-fact", (els) =>
        els.map((e) => [e.querySelector("dt").textContent, e.querySelector("dd").textContent])),
      [[t("version"), "2.0.1"], [t("date"), "28.03.2025"]]);
      assert.equal(await page.textContent(".about-edition"), t("tsserver"));
      if (contact) {
        assert.equal(await page.textContent(".about-support"), contact);
        assert.equal(await page.getAttribute(".about-support a", "href"),
          "mailto:help@example.ru");
      } else {
        assert.equal(await page.$(".about-support"), null);
      }
    });
  }
});

describe("the screens' looks", () => {
  test("dark theme and phone width", async () => {
    await open("admin/accounts", { theme: "dark" });
    await page.waitForSelector(".grid tbody tr");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(19, 23, 28)");
    await shot("users-dark");
    await page.click("[role=tab][data-tab=groups]");
    await page.waitForSelector(".grid th[data-col=f0]", { state: "attached" });
    await shot("groups-dark");
    await rowMenu(3, "edit");
    await page.waitForSelector(".card-form");
    await shot("group-card-dark");

    await open("admin/system", { where: "/support" });
    await page.waitForSelector(".about");
    await shot("system-light");
    await open("admin/system", { where: "/support", theme: "dark" });
    await page.waitForSelector(".about");
    await shot("system-dark");

    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
    for (const [section, ready, name] of [
      ["admin/system", ".about", "phone-system"],
      ["admin/accounts", ".grid tbody tr", "phone-users"],
    ]) {
      await open(section, { where: "/support", width: 390, height: 780 });
      await page.waitForSelector(ready);
      assert.ok(await overflow() <= 390, `${section} does not scroll sideways`);
      await shot(name);
    }
    await page.click("[role=tab][data-tab=groups]");
    await page.waitForSelector(".grid th[data-col=f0]", { state: "attached" });
    await rowMenu(2, "edit");
    await page.waitForSelector(".card-form");
    assert.ok(await overflow() <= 390, "the group card fits");
    await shot("phone-group-card");
  });
});
