// The profile screens in Chromium against a local stand-in server: "Настройки профиля" (loaded and
// saved through profile/settings) and "Сменить пароль" (checked in the page and through
// profile/checkpass, then posted as a form to profile/changepass). The bundle is built here from
// client/src; the stand-in records every call and serves the page and styles.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  answer, bundleForStub, eventually, htmlAnswer, iconSprite, languageExport, launchBrowser,
  standIn, stubShotsDir,
} from "./support.mjs";

const lng = languageExport();
const t = (key) => lng[key] ?? key;
const sprite = iconSprite();
const shots = stubShotsDir("profile");

// ---- the stand-in server --------------------------------------------------------------------

const menu = [
  { title: "Профиль", children: [
    { title: "Настройки профиля", name: "profile/settings" },
    { title: "Сменить пароль", name: "profile/changepass" }],
  expanded: true, hidden: true, name: "profile" },
  { title: "Обращения", name: "tickets", icon: "chat-processing-outline" },
  { title: "Администрирование", children: [
    { title: "Команда поддержки", name: "admin/accounts", icon: "face-agent" },
    { title: "О программе", name: "admin/system", icon: "script-text-key-outline" }],
  expanded: true, name: "admin" },
];

let password = "secret1";
// Whether profile/changepass takes the new password (the program's refusals only log).
let changeTakes = true;
let account;
// What the next profile/settings call answers instead of the account, when set.
let settingsFailure = "";

function resetAccount() {
  // Empty fields are left out of the reply, as the server does.
  account = { login: "anna", name: "Анна Смирнова", email: "anna@example.ru" };
  settingsFailure = "";
}

function settings(body) {
  if (settingsFailure) return { error: settingsFailure };
  if (body.update === true) {
    account = { login: account.login };
    for (const key of ["name", "email", "phone", "telegram"]) {
      if (body[key]) account[key] = body[key];
    }
  }
  return account;
}

const json = {
  "/api/app": () => ({ menu }),
  "/profile/settings": settings,
  "/profile/checkpass": (b) => (b.pass === password ? {} : { error: "Неверный текущий пароль" }),
};

function html() {
  return `<!DOCTYPE html><html lang="ru" data-size="normal"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/css/theme.css"><link rel="stylesheet" href="/css/style.css">
<link rel="stylesheet" href="/css/velmora201.css"><script src="/js/velmora201.js"></script>
<script>let lng = ${JSON.stringify(lng)}</script></head>
<body>${sprite}<div id="app"></div>
<script>app.App(document.getElementById("app"),
  { lng: lng, mode: 1, site: "", ws: "1", path: "", login: "anna" })</script>
</body></html>`;
}

const blank = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>";

let bundle;
let browser;
let stub;
let page;
let calls = [];

before(async () => {
  bundle = bundleForStub("velmora-profile-bundle-");
  fs.mkdirSync(shots, { recursive: true });
  stub = await standIn({
    routes: {
      "GET /blank": () => htmlAnswer(blank),
      "GET /": () => htmlAnswer(html()),
      // The password change form: recorded as its fields, answered as the server does.
      "POST /profile/changepass": ({ form }) => {
        const fields = Object.fromEntries(form);
        if (changeTakes && fields.pass.trim() === password) password = fields.newpass.trim();
        return answer(303, { Location: "/" });
      },
    },
    files: bundle.files,
    json,
    onRequest: ({ method, path, type, body, form }) => {
      // The header's own look-up of the person's name is not the screens' business.
      if (path === "/profile/settings" && body?.update === false) return;
      if (method === "POST") calls.push(form ? { path, type, form } : { path, type, body });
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

// A fresh start on the given section, the account and the record of calls reset.
async function open(section, { theme = "light", width = 1280, height = 800 } = {}) {
  resetAccount();
  await page.setViewportSize({ width, height });
  await page.goto(base() + "/blank");
  await page.evaluate(([s, th]) => {
    localStorage.clear();
    sessionStorage.clear();
    localStorage.setItem("theme", th);
    localStorage.setItem("app-path", s);
  }, [section, theme]);
  calls = [];
  await page.goto(base() + "/");
  await page.waitForSelector(".nav", { state: "attached" }); // folded away on a phone
}

const shot = (name) => page.screenshot({ path: path.join(shots, `profile-${name}.png`) });
const bodies = (route) => calls.filter((c) => c.path === route).map((c) => c.body ?? c.form);
const routes = () => calls.map((c) => c.path);
const heading = () => page.textContent("h1.heading");
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const focused = () => page.evaluate(() => document.activeElement?.id ?? "");
const value = (id) => page.inputValue(`#${id}`);
const fields = ["name", "email", "phone", "telegram"];
const fill = async (current, next, repeat) => {
  await page.fill("#password-current", current);
  await page.fill("#password-new", next);
  await page.fill("#password-repeat", repeat);
};
const submit = () => page.click(`.profile-actions button:has-text("${t("changepass")}")`);
const alertText = () => page.textContent(".profile-form [role=alert]");
const shown = async () => {
  const out = {};
  for (const f of fields) out[f] = await value(`profile-${f}`);
  return out;
};

describe("the profile section", () => {
  test("the user menu opens the settings; the group shows while one of its screens is open",
    async () => {
      await open("welcome");
      assert.deepEqual(await texts(".nav-list > li > .nav-link"),
        ["Обращения", "Администрирование"]);
      await page.click(".user-button");
      await page.click(`.menu-item:has-text("${t("profilesettings")}")`);
      await eventually(heading, "Профиль / Настройки профиля");
      await page.waitForSelector("#profile-name");
      assert.equal(await page.evaluate(() => localStorage.getItem("app-path")),
        "profile/settings");
      assert.deepEqual(await texts(".nav-list > li > .nav-link"),
        ["Профиль", "Обращения", "Администрирование"]);
      assert.deepEqual(await texts(".nav-sub .nav-link[aria-current=page]"),
        ["Настройки профиля"]);

      // The other screen through the menu, and back to another section.
      await page.click(".nav-sub .nav-link:has-text('Сменить пароль')");
      await eventually(heading, "Профиль / Сменить пароль");
      await page.waitForSelector("#password-current");
      await page.click(".nav-list > li > .nav-link:has-text('Обращения')");
      await eventually(() => texts(".nav-list > li > .nav-link"),
        ["Обращения", "Администрирование"]);
    });

  test("\"profile\" by itself lists both screens as tiles that open them", async () => {
    await open("profile");
    assert.equal(await heading(), "Профиль");
    await page.waitForSelector(".tiles");
    assert.deepEqual(await texts(".tiles .tile"), ["Настройки профиля", "Сменить пароль"]);
    assert.deepEqual(routes(), ["/api/app"]);
    await page.click(".tile:has-text('Сменить пароль')");
    await eventually(heading, "Профиль / Сменить пароль");
    await page.waitForSelector("#password-current");
  });
});

describe("profile settings", () => {
  test("loads the profile, shows the login read-only, saves the four fields", async () => {
    await open("profile/settings");
    await page.waitForSelector("#profile-name");
    assert.deepEqual(bodies("/profile/settings"), [{}]);
    assert.equal(await value("profile-login"), "anna");
    assert.equal(await page.$eval("#profile-login", (e) => e.readOnly), true);
    assert.deepEqual(await shown(),
      { name: "Анна Смирнова", email: "anna@example.ru", phone: "", telegram: "" });
    assert.deepEqual(await texts(".profile-who > *"), ["Анна Смирнова", "anna"]);
    // The note on the Telegram name is one line tied to its field.
    const note = await page.getAttribute("#profile-telegram", "aria-describedby");
    assert.match(await page.textContent(`#${note}`), /бот уведомлений/);
    await shot("settings-light");

    // Keyboard: the fields in order, then the button; Enter in a field saves.
    await page.focus("#profile-login");
    const order = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press("Tab");
      order.push(await page.evaluate(() => document.activeElement?.id ||
        document.activeElement?.textContent));
    }
    assert.deepEqual(order, ["profile-name", "profile-email", "profile-phone",
      "profile-telegram", t("save")]);

    await page.fill("#profile-name", "  Анна Петрова ");
    await page.fill("#profile-email", "");
    await page.fill("#profile-phone", "+7 900 000-00-01");
    await page.fill("#profile-telegram", "@anna_p ");
    await page.press("#profile-telegram", "Enter");
    await eventually(() => page.textContent(".profile-outcome"), "Сохранено");
    assert.deepEqual(bodies("/profile/settings").at(-1), { update: true, name: "Анна Петрова",
      email: "", phone: "+7 900 000-00-01", telegram: "@anna_p" });
    // The form shows what the server now holds, the head too.
    assert.deepEqual(await shown(),
      { name: "Анна Петрова", email: "", phone: "+7 900 000-00-01", telegram: "@anna_p" });
    assert.deepEqual(await texts(".profile-who > *"), ["Анна Петрова", "anna"]);
    assert.equal(await value("profile-login"), "anna");
    await shot("settings-saved-light");

    // Typing again takes the confirmation away.
    await page.type("#profile-phone", "0");
    await eventually(() => page.textContent(".profile-outcome"), "");
  });

  test("a refused save shows the server's text and keeps what was typed", async () => {
    await open("profile/settings");
    await page.waitForSelector("#profile-name");
    settingsFailure = "database is locked";
    await page.fill("#profile-phone", "12345");
    await page.click(`.profile-actions button:has-text("${t("save")}")`);
    await eventually(() => page.textContent(".profile-form [role=alert]"), "database is locked");
    assert.equal(await page.textContent(".profile-outcome"), "");
    assert.equal(await value("profile-phone"), "12345");
    assert.equal(bodies("/profile/settings").length, 2);
  });

  test("a profile that cannot be loaded says why", async () => {
    await open("welcome");
    settingsFailure = "user is undefined";
    await page.click(".user-button");
    await page.click(`.menu-item:has-text("${t("profilesettings")}")`);
    await eventually(() => page.textContent(".dialog p"), "user is undefined");
    await page.click(`.dialog button:has-text("${t("close")}")`);
    assert.equal(await page.textContent(".content .empty"), "user is undefined");
    assert.equal(await page.$("#profile-name"), null);
  });

  test("leaving with unsaved changes asks first; e-mail and phone are checked for form",
    async () => {
      await open("profile/settings");
      await page.waitForSelector("#profile-name");
      await page.fill("#profile-email", "anna.example.ru");
      await page.fill("#profile-phone", "звоните");
      await page.click(".profile-actions button:has-text('Сохранить')");
      assert.deepEqual(await texts(".profile-form .cf-error"), [
        "Введите e-mail в виде name@example.ru",
        "Введите телефон цифрами, например +7 900 123-45-67"]);
      assert.deepEqual(bodies("/profile/settings"), [{}], "nothing is saved");
      assert.equal(await page.evaluate(() => document.activeElement.id), "profile-email");

      await page.click(".nav-sub .nav-link:has-text('Сменить пароль')");
      await eventually(() => page.textContent(".dialog-confirm p"), "Отменить изменения?");
      await page.click(".dialog button:has-text('Нет')");
      assert.equal(await heading(), "Профиль / Настройки профиля");
      assert.equal(await value("profile-email"), "anna.example.ru");
      await page.click(".nav-sub .nav-link:has-text('Сменить пароль')");
      await page.click(".dialog button:has-text('Да')");
      await eventually(heading, "Профиль / Сменить пароль");
    });
});

describe("password change", () => {
  test("the inputs are password fields that managers can fill", async () => {
    await open("profile/changepass");
    await page.waitForSelector("#password-current");
    const attrs = await page.$$eval("form.profile-form input", (els) =>
      els.map((e) => [e.type, e.name, e.autocomplete]));
    assert.deepEqual(attrs, [
      ["text", "", "username"],
      ["password", "pass", "current-password"],
      ["password", "newpass", "new-password"],
      ["password", "", "new-password"],
    ]);
    assert.equal(await page.getAttribute("form.profile-form", "method"), "post");
    assert.equal(await page.getAttribute("form.profile-form", "action"), "/profile/changepass");
    await shot("password-light");
  });

  // What was typed, the text shown and the field that gets the focus; nothing is posted.
  const refused = [
    [["", "", ""], "efillfields", "password-current"],
    [["secret1", "another1", ""], "efillfields", "password-repeat"],
    [["secret1", "   ", "   "], "efillfields", "password-new"],
    [["secret1", "another1", "another2"], "enewpass", "password-repeat"],
    // Short and different: the difference is named first.
    [["secret1", "abc", "abd"], "enewpass", "password-repeat"],
    [["secret1", "abc12", "abc12"], "epass", "password-new"],
    [["secret1", "  abc12 ", "abc12"], "epass", "password-new"],
  ];
  test("each check in the page shows its text and sends nothing", async () => {
    await open("profile/changepass");
    await page.waitForSelector("#password-current");
    for (const [typed, entry, field] of refused) {
      await fill(...typed);
      await submit();
      await eventually(alertText, t(entry), `${JSON.stringify(typed)}`);
      assert.equal(await focused(), field, `${JSON.stringify(typed)}`);
      assert.equal(await page.getAttribute(`#${field}`, "aria-invalid"), "true");
      if (entry === "epass") await shot("password-error-light");
    }
    assert.deepEqual(routes(), ["/api/app"]);
    // Typing takes the message away.
    await page.type("#password-new", "x");
    await eventually(async () => page.$(".profile-form [role=alert]"), null);
  });

  test("a wrong current password is refused by profile/checkpass; nothing is posted",
    async () => {
      await open("profile/changepass");
      await page.waitForSelector("#password-current");
      await fill("wrong", "another1", "another1");
      await page.press("#password-repeat", "Enter");
      await eventually(alertText, "Неверный текущий пароль");
      assert.deepEqual(bodies("/profile/checkpass"), [{ pass: "wrong" }]);
      assert.equal(await focused(), "password-current");
      assert.deepEqual(routes(), ["/api/app", "/profile/checkpass"]);
    });

  test("after the checks pass and newpass are posted; the new password's check tells the outcome",
    async () => {
      for (const takes of [true, false]) {
        password = "secret1";
        changeTakes = takes;
        await open("profile/changepass");
        await page.waitForSelector("#password-current");
        assert.equal(await page.$(".profile-note"), null);
        await fill(" secret1 ", "another1", "another1");
        await submit();
        if (takes) {
          await eventually(() => page.textContent(".profile-note"), "Пароль изменён. Входите с новым паролем.");
          // The fields are emptied, so that nothing typed stays on the screen.
          assert.equal(await value("password-new"), "");
          await shot("password-changed-light");
        } else {
          await eventually(alertText, "Пароль не изменён: сервер не принял смену. Действует прежний пароль.");
        }
        // White space around the passwords is not part of them, as at the sign-in.
        assert.deepEqual(bodies("/profile/checkpass"), [{ pass: "secret1" }, { pass: "another1" }]);
        const posts = calls.filter((c) => c.path === "/profile/changepass");
        assert.equal(posts.length, 1);
        assert.equal(posts[0].type, "application/x-www-form-urlencoded;charset=UTF-8");
        assert.deepEqual(posts[0].form, [["pass", "secret1"], ["newpass", "another1"]]);
        // The page stays where it is.
        assert.equal(page.url(), base() + "/");
        assert.equal(await heading(), "Профиль / Сменить пароль");
      }
      password = "secret1";
      changeTakes = true;
    });
});

describe("the screens' looks", () => {
  test("dark theme and phone width", async () => {
    await open("profile/settings", { theme: "dark" });
    await page.waitForSelector("#profile-name");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      "rgb(19, 23, 28)");
    await shot("settings-dark");
    await open("profile/changepass", { theme: "dark" });
    await page.waitForSelector("#password-current");
    await shot("password-dark");
    await fill("secret1", "another1", "another2");
    await submit();
    await page.waitForSelector(".profile-form [role=alert]");
    await shot("password-error-dark");

    const overflow = () => page.evaluate(() => document.documentElement.scrollWidth);
    for (const [section, ready, name] of [
      ["profile/settings", "#profile-name", "phone-settings"],
      ["profile/changepass", "#password-current", "phone-password"],
      ["profile", ".tiles", "phone-group"],
    ]) {
      await open(section, { width: 390, height: 780 });
      await page.waitForSelector(ready);
      assert.ok(await overflow() <= 390, `${section} does not scroll sideways`);
      await shot(name);
    }
  });
});
