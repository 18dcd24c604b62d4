// The browser client's shell and sign-in page in Chromium: the bundle and styles come from the
// real program, the page and its JSON replies from a local stand-in server, so that menus, errors
// and redirects can be chosen per test.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import {
  answer, eventually, htmlAnswer, iconSprite, languageExport, launchBrowser, shotsDir, standIn,
  startProgram,
} from "./support.mjs";

const lng = languageExport();
const t = (key) => lng[key] ?? key; // what the client shows for a language entry
const sprite = iconSprite();

const adminMenu = {
  menu: [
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
  ],
};

let program;
let browser;
let stub;
let page;
let appReply;
let calls = [];

function html(component, props) {
  return `<!DOCTYPE html><html lang="ru" data-size="normal"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="stylesheet" href="/css/theme.css"><link rel="stylesheet" href="/css/style.css">
<link rel="stylesheet" href="/css/velmora201.css"><script src="/js/velmora201.js"></script>
<script>let lng = ${JSON.stringify(lng)}</script></head>
<body>${sprite}<div id="app"></div>
<script>app.${component}(document.getElementById("app"),
  Object.assign({lng: lng}, ${JSON.stringify(props)}))</script>
</body></html>`;
}

const pages = {
  "/": () => html("App", { mode: 1, site: "", ws: "1", path: "", login: "admin" }),
  "/signin": () => html("Login", { mode: 1, site: "", ws: "1" }),
  "/hosted": () => html("Login", { mode: 0, site: "", ws: "" }),
};

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
  stub = await standIn({
    routes: {
      ...Object.fromEntries(Object.entries(pages).map(([p, make]) =>
        [`GET ${p}`, () => htmlAnswer(make())])),
      "POST /api/app": () => appReply,
      // The profile settings screen the user menu opens.
      "POST /profile/settings": () => ({ login: "admin" }),
      // The forms screen the menu test opens: no forms yet.
      "POST /admin/forms": () => ({}),
      "POST /api/dbtable": () => ({ title: "", columns: [
        { title: "", name: "id", type: 2, width: 5, sortable: true, grid: true },
        { title: "Имя формы", name: "name", type: 1, width: 20, sortable: true, grid: true }],
      values: [], mode: false, sort: "id", count: 0, perpage: 25, page: 1, pages: 0 }),
      "POST /auth": () => answer(303, { Location: "/signin?code=1&idaccount=1" }),
    },
    // Everything else (bundle, style sheets, icons) is the program's.
    fallback: async (call) => {
      const r = await fetch(program.url + call.path);
      return answer(r.status, { "Content-Type": r.headers.get("content-type") ?? "" },
        Buffer.from(await r.arrayBuffer()));
    },
    onRequest: ({ method, path, type, text }) => calls.push({ method, path, type, body: text }),
  });
  page = await browser.context.newPage();
});
after(async () => {
  await browser?.close();
  await stub?.close();
  await program?.stop();
});

const base = () => stub.url;

// A fresh start: storage cleared (and given values stored) before the page loads.
async function open(where, { storage = {}, width = 1280, height = 800 } = {}) {
  await page.setViewportSize({ width, height });
  await page.goto(base() + "/signin");
  await page.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  calls = [];
  await page.goto(base() + where);
}


const heading = () => page.textContent("h1.heading");
const navTexts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const shot = (name) => page.screenshot({ path: path.join(shotsDir(), `client-${name}.png`) });

describe("the operators' application", () => {
  beforeEach(() => {
    appReply = adminMenu;
  });

  test("builds its menu from api/app and remembers the opened section", async () => {
    await open("/");
    await page.waitForSelector(".nav");
    const app = calls.filter((c) => c.path === "/api/app");
    assert.deepEqual(app.map((c) => [c.method, c.type, c.body]),
      [["POST", "application/json", "{}"]]);
    assert.equal(await heading(), t("welcome"));
    // The hidden profile item stays out of the menu; the expanded group shows its children.
    const top = ["Обращения", "Администрирование"];
    assert.deepEqual(await navTexts(".nav-list > li > .nav-link"), top);
    assert.deepEqual(await navTexts(".nav-sub:not([hidden]) .nav-link"),
      ["Формы", "Телеграм боты", "Команда поддержки", "О программе"]);
    await shot("welcome-light");

    await page.click(".nav-sub .nav-link:has-text('Формы')");
    await eventually(heading, "Администрирование / Формы");
    assert.equal(await page.evaluate(() => localStorage.getItem("app-path")), "admin/forms");
    assert.equal(await page.getAttribute(".nav-link[aria-current=page]", "class"),
      "nav-link is-active");
    await page.reload();
    await page.waitForSelector(".nav");
    assert.equal(await heading(), "Администрирование / Формы");
    assert.deepEqual(await navTexts(".nav-link[aria-current=page]"), ["Формы"]);

    // A group folds and unfolds.
    const expanded = () => page.getAttribute(".nav-parent", "aria-expanded");
    await page.click(".nav-parent");
    await eventually(expanded, "false");
    assert.deepEqual(await navTexts(".nav-sub:not([hidden]) .nav-link"), []);
    await page.click(".nav-parent");
    await eventually(expanded, "true");
  });

  test("shows the hidden profile item only while a profile section is open", async () => {
    await open("/");
    await page.click(".user-button");
    await page.click(`.menu-item:has-text('${t("profilesettings")}')`);
    await eventually(heading, "Профиль / Настройки профиля");
    assert.deepEqual(await navTexts(".nav-list > li > .nav-link"),
      ["Профиль", "Обращения", "Администрирование"]);
    assert.deepEqual(await navTexts(".nav-link[aria-current=page]"), ["Настройки профиля"]);
    await page.click(".nav-link:has-text('Обращения')");
    await eventually(heading, "Обращения");
    assert.deepEqual(await navTexts(".nav-list > li > .nav-link"),
      ["Обращения", "Администрирование"]);
    await page.waitForSelector(".menu", { state: "detached" }); // closed after choosing
  });

  test("the theme switch survives a reload", async () => {
    await open("/");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    await page.click(".user-button");
    const logout = `.menu-item:has-text('${t("logout")}')`;
    assert.equal(await page.getAttribute(logout, "href"), "/logout");
    await page.click(`.menu-item:has-text('${t("changetheme")}')`);
    await eventually(() => page.getAttribute("html", "data-theme"), "dark");
    await page.reload();
    await page.waitForSelector(".nav");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(19, 23, 28)");
    await shot("welcome-dark");
  });

  test("works with the keyboard: user menu and phone menu", async () => {
    await open("/");
    await page.waitForSelector(".nav");
    await page.focus(".user-button");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".menu [role=menuitem]:focus"); // the menu focuses its first item
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? "");
    assert.equal(await focused(), t("profilesettings"));
    await page.keyboard.press("ArrowDown");
    assert.match(await focused(), new RegExp(`^${t("changetheme")}`));
    await page.keyboard.press("Escape");
    await page.waitForSelector(".menu", { state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.className), "user-button");

    await page.setViewportSize({ width: 390, height: 780 });
    await page.waitForSelector(".nav", { state: "hidden" }); // folded away on a phone
    await page.focus(".burger");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.closest(".side"));
    assert.equal(await page.isVisible(".nav"), true);
    await page.waitForTimeout(250); // the drawer slides in
    await shot("phone-menu");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.activeElement?.classList.contains("burger"));
    await page.waitForSelector(".nav", { state: "hidden" });
    await shot("phone");
  });

  test("a stored section the user's menu lacks gives the welcome section", async () => {
    appReply = { menu: adminMenu.menu.filter((i) => i.name !== "admin") };
    await open("/", { storage: { "app-path": "admin/forms" } });
    await page.waitForSelector(".nav");
    assert.equal(await heading(), t("welcome"));
    assert.equal(await page.evaluate(() => localStorage.getItem("app-path")), "welcome");
    assert.deepEqual(await navTexts(".step h3"), ["Обращения"], "only the steps the menu offers");
  });

  test("an api/app error shows a dialog that Escape closes; a redirect is followed", async () => {
    appReply = { error: "Нет доступа" };
    await open("/");
    await page.waitForSelector("[role=alertdialog]");
    assert.equal(await page.textContent("[role=alertdialog] p"), "Нет доступа");
    await shot("error-dialog");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[role=alertdialog]", { state: "detached" });

    appReply = { redirect: "/signin" };
    await open("/");
    await page.waitForURL(base() + "/signin");
  });
});

describe("the sign-in page", () => {
  const cases = [
    ["", []],
    ["?code=1&idaccount=1", ["Неверный логин или пароль"]],
    ["?code=2", ["Не найден аккаунт с указанным ID компании"]],
    ["?code=3", ["Ошибка аутентификации. Обратитесь в службу поддержки. [3]"]],
    ["?code=9", ["Ошибка аутентификации. Обратитесь в службу поддержки. [9]"]],
    ["?err=2", [
      "Произошла системная ошибка. Обратитесь в службу поддержки: support@velmora.app [2]"]],
  ];
  for (const [query, messages] of cases) {
    test(`shows ${JSON.stringify(messages)} for "${query}"`, async () => {
      await open("/signin" + query);
      await page.waitForSelector("form.login-form");
      assert.deepEqual(await navTexts("[role=alert] p"), messages);
    });
  }

  test("posts login and password to /auth; the server edition asks no workspace", async () => {
    await open("/signin");
    await page.waitForSelector("form.login-form");
    assert.equal(await page.getAttribute("form", "action"), "/auth");
    assert.equal(await page.getAttribute("form", "method"), "post");
    assert.deepEqual(await page.$$eval("form input", (els) => els.map((e) => e.name)),
      ["login", "password"]);
    assert.equal(await page.evaluate(() => document.activeElement?.name), "login");
    await shot("login-light");
    await page.keyboard.type("Admin");
    await page.keyboard.press("Tab");
    await page.keyboard.type("secret 1");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[role=alert]");
    const auth = calls.find((c) => c.path === "/auth");
    assert.equal(auth.type, "application/x-www-form-urlencoded");
    assert.deepEqual(Object.fromEntries(new URLSearchParams(auth.body)),
      { login: "Admin", password: "secret 1" });
    assert.deepEqual(await navTexts("[role=alert] p"), ["Неверный логин или пароль"]);
    await page.evaluate(() => localStorage.setItem("theme", "dark"));
    await shot("login-error-light");
    // The outcome was read once: a reload shows the plain form.
    await page.reload();
    await page.waitForSelector("form.login-form");
    assert.equal(await page.$("[role=alert]"), null);
    assert.equal(await page.inputValue("input[name=login]"), "");
    await shot("login-dark");
  });

  test("asks for the workspace in the hosted edition, offering the one of the query", async () => {
    await open("/hosted?idaccount=7");
    await page.waitForSelector("form.login-form");
    assert.deepEqual(await page.$$eval("form input", (els) => els.map((e) => [e.name, e.value])),
      [["ws", "7"], ["login", ""], ["password", ""]]);
  });
});
