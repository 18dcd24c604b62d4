// The tickets section in Chromium: the three lists with their cards and pager, the ticket screen
// with its lock and close controls and title card, the messages and the answer box, the upload
// progress and the polling. The bundle is built here from client/src; a local stand-in server
// plays the ticket routes with replies each test chooses, records every call, and can hold a
// reply back until the test lets it go.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";

import {
  answer, bundleForStub, eventually, htmlAnswer, iconSprite, languageExport, launchBrowser,
  standIn, stubShotsDir,
} from "./support.mjs";

const lng = languageExport();
const t = (key) => lng[key] ?? key;
const sprite = iconSprite();
const shots = stubShotsDir("tickets");
const web = path.join(path.dirname(new URL(import.meta.url).pathname), "../../resources/web");

// ---- the stand-in server's data -------------------------------------------------------------

const menu = [
  { title: "Обращения", name: "tickets", icon: "chat-processing-outline" },
  { title: "Администрирование", children: [
    { title: "Команда поддержки", name: "admin/accounts", icon: "face-agent" }],
  expanded: true, name: "admin" },
];

const columns = [
  ["id", 2], ["title", 1], ["state", 2], ["last", 5], ["username", 1], ["email", 1],
  ["source", 1], ["userid", 6],
].map(([name, type]) => ({ title: name, name, type, grid: true }));

// What the server stores: titles and sources with entities, names as written.
function makeTickets() {
  const list = [
    { id: 41, title: "&lt;b&gt;x&amp;y", state: 0, last: "16.12.2026 10:15:00",
      username: "Ольга", source: "Сайт &amp; блог", userid: "" },
    { id: 40, title: "", state: 0, last: "16.12.2026 09:00:00", username: "Пётр",
      source: "support_bot", userid: "" },
    { id: 39, title: "Не приходит письмо", state: 0, last: "15.12.2026 18:30:12",
      username: "Ирина", source: "Форма на сайте", userid: "Иван Петров" },
  ];
  for (let i = 0; i < 30; i++) {
    list.push({ id: 38 - i, title: `Вопрос по заказу ${1000 + i}`, state: 1,
      last: `14.12.2026 ${String(10 + (i % 10)).padStart(2, "0")}:00:00`, username: "Клиент",
      source: "Форма на сайте", userid: i % 2 ? "Анна Смирнова" : "Иван Петров" });
  }
  list.push({ id: 5, title: "Возврат средств", state: 2, last: "01.12.2026 12:00:00",
    username: "Глеб", source: "support_bot", userid: "Анна Смирнова" });
  return list;
}

// tickets/list as the generic listing answers it: one state, newest first, paged.
function listReply(body) {
  const rows = tickets.filter((x) => x.state === body.state);
  const perpage = body.perpage || 25;
  const pages = Math.max(1, Math.ceil(rows.length / perpage));
  const page = Math.min(Math.max(1, body.page || 1), pages);
  const values = rows.slice((page - 1) * perpage, page * perpage).map((r) =>
    columns.map((c) => String(r[c.name] ?? "")));
  return { title: "Таблица запросов", columns, values, mode: false, sort: "last", sortdesc: true,
    count: rows.length, perpage, page, pages, readonly: false };
}

const customerText = "<p>Здравствуйте!<br>\nНе могу войти в <strong>личный кабинет</strong>.</p>";
const topic = (id, over = {}) => ({ id: String(id), text: customerText,
  time: "16.12.2026 10:15:00", user: "", isanswer: false, ...over });

// The ticket 41 as "tickets/ticket" gives it.
function makeTicket() {
  return {
    id: 41, open: true, title: "&lt;b&gt;x&amp;y", username: "Ольга <i>О.</i> &amp; Ко",
    locked: "", lockid: 0, lockme: false,
    topics: [
      topic(1),
      topic(2, { text: "<p>Проверьте, пожалуйста, раскладку клавиатуры.</p>\n" +
        '<div class="highlight" style="background-color:#272822"><pre><tt>' +
        '<span style="color:#75715e">1:</span> <span style="color:#f92672">setxkbmap</span> ' +
        "us</tt></pre></div>",
        time: "16.12.2026 10:20:31", user: "Иван &amp; Ко", isanswer: true,
        files: [
          { id: 11, name: "экран.jpg", size: 48213, mime: "image/jpeg", preview: 3120,
            open: true },
          { id: 12, name: "a&amp;b.pdf", size: 1250000, mime: "application/pdf", preview: 0,
            open: true },
        ] }),
      topic(3, { text: "<p>Не помогло.</p><pre><code>Ошибка 403</code></pre>",
        time: "16.12.2026 10:31:05" }),
    ],
  };
}

let tickets;
let ticket;
// Per-test replies of the JSON routes; each gets the body and gives the reply.
let routes;
let calls;
// A route named here answers only when the test calls release().
let held;

function defaultRoutes() {
  return {
    "/api/app": () => ({ menu }),
    "/api/setstate": () => ({}),
    "/tickets/list": listReply,
    "/tickets/ticket": (b) => (String(b.id) === String(ticket.id) ? ticket
      : { error: "sql: no rows in result set" }),
    "/tickets/check": () => ({ counter: 0, user: 0 }),
    "/tickets/lock": (b) => {
      ticket = { ...ticket, lockid: b.lock ? 1 : 0, locked: b.lock ? "admin" : "",
        lockme: b.lock };
      return ticket;
    },
    "/tickets/close": (b) => {
      ticket = { ...ticket, open: !b.close, topics: [...ticket.topics,
        topic(ticket.topics.length + 1, {
          text: `<p>${b.close ? "Тикет закрыт." : "Тикет открыт."}</p>`, user: "admin",
          isanswer: true })] };
      return ticket;
    },
    "/tickets/answer": (b) => {
      ticket = { ...ticket, lockid: 0, locked: "", lockme: false, topics: [...ticket.topics,
        topic(ticket.topics.length + 1, { text: `<p>${b.value}</p>`, user: "admin",
          isanswer: true })] };
      return ticket;
    },
    "/api/dbform": () => ({ table: "tickets",
      ctrls: [{ type: "input", field: "title", title: "Заголовок", width: 40, size: 128 }],
      values: { id: ticket.id, title: ticket.title } }),
    "/api/dbupdate": (b) => {
      ticket = { ...ticket, title: b.values.title };
      return { id: String(ticket.id) };
    },
  };
}

// ---- pages and the server --------------------------------------------------------------------

const html = `<!DOCTYPE html><html lang="ru" data-size="normal"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Вельмора</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/css/theme.css"><link rel="stylesheet" href="/css/style.css">
<link rel="stylesheet" href="/css/velmora201.css"><script src="/js/velmora201.js"></script>
<script>let lng = ${JSON.stringify(lng)}</script></head>
<body>${sprite}<div id="app"></div>
<script>app.App(document.getElementById("app"),
  { lng: lng, mode: 1, site: "", ws: "1", path: "", login: "admin" })</script>
</body></html>`;

let bundle;
let browser;
let stub;
let page;

before(async () => {
  bundle = bundleForStub("velmora-tickets-bundle-");
  fs.mkdirSync(shots, { recursive: true });
  const picture = () => answer(200, { "Content-Type": "image/svg+xml" },
    fs.readFileSync(path.join(web, "logo.svg")));
  stub = await standIn({
    routes: {
      "GET /blank": () => answer(200, { "Content-Type": "text/html" }, "<!DOCTYPE html>"),
      "GET /": () => htmlAnswer(html),
      "GET /api/preview": picture,
      "GET /api/openfile": picture,
    },
    files: bundle.files,
    json: (p) => routes[p] && ((body) => {
      if (held?.route !== p) return routes[p](body);
      held.arrived();
      return new Promise((resolve) => (held.release = () => resolve(routes[p](body))));
    }),
    onRequest: (call) => {
      const { method, path: p, query, type, body, raw } = call;
      if (p === "/api/preview" || p === "/api/openfile") calls.push({ path: p, query });
      else if (method !== "GET") {
        const files = (call.files ?? []).filter(([field]) => field === "attach")
          .map(([, name]) => name);
        calls.push({ path: p, type, body, files, size: raw.length });
      }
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

beforeEach(() => {
  tickets = makeTickets();
  ticket = makeTicket();
  routes = defaultRoutes();
  calls = [];
  held = null;
});

const base = () => stub.url;

// A fresh start on the given section with the given theme and width.
async function open(section, { theme = "light", width = 1280, height = 900, storage = {},
  clock = false } = {}) {
  await page.close();
  page = await browser.context.newPage();
  if (clock) await page.clock.install();
  await page.setViewportSize({ width, height });
  await page.goto(base() + "/blank");
  await page.evaluate(([s, th]) => {
    localStorage.clear();
    localStorage.setItem("theme", th);
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, [{ "app-path": section, ...storage }, theme]);
  calls = [];
  await page.goto(base() + "/");
  await page.waitForSelector(".nav", { state: "attached" });
}

// Holds the next reply of the route until release() of the returned record.
function hold(route) {
  let arrived;
  held = { route, reached: new Promise((r) => (arrived = r)) };
  held.arrived = arrived;
  return held;
}

// The whole page from its top (the heading bar sticks to the top of what is shown).
async function shot(name) {
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(shots, `tickets-${name}.png`), fullPage: true });
}
const bodies = (route) => calls.filter((c) => c.path === route).map((c) => c.body);
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const dialogText = () => page.textContent(".dialog p");
const closeDialog = async () => {
  await page.click(`.dialog button:has-text("${t("close")}")`);
  await page.waitForSelector(".dialog", { state: "detached" });
};
const cardIds = () => page.$$eval(".ticket-card", (els) => els.map((e) => e.dataset.id));
const messageIds = () => page.$$eval(".msg", (els) => els.map((e) => e.dataset.id));

describe("the ticket lists", () => {
  test("three tabs of states, cards from the reply's columns, decoded texts, the pager",
    async () => {
      await open("tickets");
      await page.waitForSelector(".ticket-card");
      assert.equal(await page.textContent("h1.heading"), "Обращения");
      assert.deepEqual(await texts("[role=tab]"), [t("waitanswer"), t("tactive"), t("archive")]);
      assert.deepEqual(bodies("/tickets/list"), [{ state: 0 }]);
      assert.deepEqual(await cardIds(), ["41", "40", "39"]);

      // Stored entities are decoded once and shown as text: no markup of a title runs.
      const first = ".ticket-card[data-id='41']";
      assert.equal(await page.textContent(`${first} .ticket-card-title`), "<b>x&y");
      assert.equal(await page.$(`${first} .ticket-card-title b`), null);
      assert.equal(await page.textContent(`${first} .ticket-card-source`), "Сайт & блог");
      assert.equal(await page.textContent(`${first} .ticket-card-no`), "#41");
      assert.equal(await page.textContent(`${first} .ticket-card-time`), "16.12.2026 10:15:00");
      assert.equal(await page.$(`${first} .ticket-card-operator`), null, "nobody answered yet");
      assert.equal(await page.$(".ticket-card[data-id='40'] .ticket-card-title"), null,
        "an empty title is left out");
      assert.equal(await page.textContent(".ticket-card[data-id='39'] .ticket-card-operator"),
        "Иван Петров");
      assert.equal(await page.textContent(`${first} .ticket-card-go`), t("goto"));
      assert.equal(await page.textContent(".pager-text"), "1 / 1");
      await shot("list-light");

      // The second tab pages through 30 tickets; the choice of the tab is kept.
      await page.click("[role=tab][data-tab=tactive]");
      await eventually(cardIds, Array.from({ length: 25 }, (_, i) => String(38 - i)));
      assert.equal(await page.evaluate(() => localStorage.getItem("tab-tickets")), "1");
      assert.equal(await page.textContent(".pager-text"), "1 / 2");
      assert.equal(await page.textContent(".pager-count"), "Всего: 30");
      await page.click(`.pager-nav [aria-label="Следующая страница"]`);
      await eventually(cardIds, ["13", "12", "11", "10", "9"]);
      assert.deepEqual(bodies("/tickets/list").at(-1), { state: 1, page: 2, perpage: 25 });
      await page.selectOption(".perpage select", "10");
      await eventually(() => page.textContent(".pager-text"), "1 / 3");
      assert.deepEqual(bodies("/tickets/list").at(-1), { state: 1, perpage: 10 });
      assert.equal(await page.getAttribute(".ticket-card .ticket-card-operator", "class"),
        "ticket-card-operator");

      // The archive: the operator icon turns grey for closed tickets.
      await page.keyboard.press("Tab"); // leave the select; keys move among the tabs below
      await page.focus("[role=tab][aria-selected=true]");
      await page.keyboard.press("ArrowRight");
      await eventually(cardIds, ["5"]);
      assert.equal(await page.getAttribute(".ticket-card .ticket-card-operator", "class"),
        "ticket-card-operator is-closed");

      // An empty state says so, with no pager.
      tickets = tickets.filter((x) => x.state !== 2);
      await page.reload();
      await page.waitForSelector(".ticket-empty");
      assert.equal(await page.textContent(".ticket-empty"), "Обращений нет");
      assert.equal(await page.$(".pager"), null);

      // "Перейти" opens the ticket as the section path, kept over a reload.
      await page.click("[role=tab][data-tab=waitanswer]");
      await page.click(".ticket-card[data-id='41'] .ticket-card-go");
      await page.waitForSelector(".ticket-screen .msg");
      assert.equal(await page.evaluate(() => localStorage.getItem("app-path")), "tickets/41");
      await page.reload();
      await page.waitForSelector(".ticket-screen .msg");
      await page.click(`.ticket-toolbar button:has-text("${t("back")}")`);
      await page.waitForSelector(".ticket-card");
      assert.equal(await page.evaluate(() => localStorage.getItem("app-path")), "tickets");
    });

  const looks = [["light", 1280], ["dark", 1280], ["light", 390], ["dark", 390]];
  test("screenshots of the list in both themes at desktop and phone width", async () => {
    for (const [theme, width] of looks) {
      await open("tickets", { theme, width, height: width < 600 ? 844 : 800 });
      await page.waitForSelector(".ticket-card");
      // No card runs out of the screen at either width.
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth -
        document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `page wider than the screen by ${overflow}px at ${width}`);
      await shot(`list-${theme}-${width}`);
    }
  });
});

describe("the ticket screen", () => {
  test("toolbar, decoded title and names, messages and files, lock, close and the title card",
    async () => {
      await open("tickets/41");
      await page.waitForSelector(".ticket-screen .msg");
      assert.deepEqual(bodies("/tickets/ticket"), [{ id: "41" }]);
      assert.deepEqual(await texts(".ticket-toolbar .tool-caption"),
        [t("back"), t("todown"), t("reverse")]);
      assert.equal(await page.textContent(".ticket-number strong"), "#41");
      assert.equal(await page.textContent(".ticket-state.is-open"), t("isopen"));

      // Titles and names are text; only a message's rendered HTML becomes markup.
      assert.equal(await page.textContent(".ticket-title"), "<b>x&y");
      assert.equal(await page.$(".ticket-title b"), null);
      assert.deepEqual(await texts(".msg-author"),
        ["Ольга <i>О.</i> & Ко", "Иван & Ко", "Ольга <i>О.</i> & Ко"]);
      assert.equal(await page.$(".msg-author i"), null);
      assert.deepEqual(await page.$$eval(".msg", (els) => els.map((e) => e.className)),
        ["msg msg-customer", "msg msg-operator", "msg msg-customer"]);
      assert.deepEqual(await texts(".msg-time"),
        ["16.12.2026 10:15:00", "16.12.2026 10:20:31", "16.12.2026 10:31:05"]);
      assert.equal(await page.evaluate(() =>
        getComputedStyle(document.querySelector(".msg-time")).fontStyle), "italic");
      assert.equal(await page.textContent(".msg[data-id='1'] .msg-text strong"), "личный кабинет");
      assert.equal(await page.textContent(".msg[data-id='3'] .msg-text pre"), "Ошибка 403");
      // Highlighted code keeps the dark palette's background in the light theme too.
      assert.deepEqual(await page.$eval(".msg .highlight pre", (pre) => [
        getComputedStyle(pre).backgroundColor, getComputedStyle(pre.parentElement).backgroundColor,
      ]), ["rgba(0, 0, 0, 0)", "rgb(39, 40, 34)"]);
      // Operator messages have a background of their own.
      const backgrounds = await page.$$eval(".msg", (els) =>
        els.map((e) => getComputedStyle(e).backgroundColor));
      assert.notEqual(backgrounds[1], backgrounds[0]);

      // Files: the picture's thumbnail, names as text, the three deliveries by storage id.
      const files = ".msg[data-id='2'] .msg-file";
      assert.deepEqual(await texts(`${files} .msg-file-name`), ["экран.jpg", "a&b.pdf"]);
      assert.equal(await page.getAttribute(`${files} img`, "src"), "/api/preview?id=11");
      await eventually(() => page.$eval(`${files} img`, (img) => img.naturalWidth > 0), true);
      assert.equal(await page.$$eval(`${files} img`, (els) => els.length), 1);
      assert.deepEqual(await page.$$eval(`${files} a`, (els) => els.map((a) =>
        a.getAttribute("href"))), ["/api/openfile?id=11", "/api/openfile?id=11",
        "/api/download?id=11", "/api/openfile?id=12", "/api/download?id=12"]);
      await shot("ticket-light");

      // "В конец" brings the end of the messages into view.
      await page.click(`.ticket-toolbar button[aria-label="${t("todown")}"]`);
      await eventually(() => page.evaluate(() => {
        const end = document.querySelector(".ticket-end").getBoundingClientRect();
        return window.scrollY > 0 && end.bottom <= window.innerHeight + 1;
      }), true);
      await page.evaluate(() => window.scrollTo(0, 0));

      // Reverse order, pressed and released.
      const reverse = `.ticket-toolbar button[aria-label="${t("reverse")}"]`;
      await page.click(reverse);
      await eventually(messageIds, ["3", "2", "1"]);
      assert.equal(await page.getAttribute(reverse, "aria-pressed"), "true");
      await page.click(reverse);
      await eventually(messageIds, ["1", "2", "3"]);

      // Take the ticket from the keyboard, then release it; the reply replaces the shown ticket
      // and the focus stays on the button.
      await page.focus(`.ticket-lock-button:has-text("${t("lockticket")}")`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".ticket-lock.is-mine");
      assert.equal(await page.evaluate(() => document.activeElement.textContent),
        t("unlockticket"));
      assert.deepEqual(bodies("/tickets/lock"), [{ id: "41", lock: true }]);
      assert.equal(await page.textContent(".ticket-lock"), `${t("lockedticket")} (admin)`);
      assert.ok(await page.$(".answer"), "the holder answers");
      await page.click(`.ticket-lock-button:has-text("${t("unlockticket")}")`);
      await page.waitForSelector(".ticket-lock", { state: "detached" });
      assert.deepEqual(bodies("/tickets/lock").at(-1), { id: "41", lock: false });

      // Close and reopen: the state, the button and the answer box follow.
      await page.click(`.ticket-close-button:has-text("${t("closeticket")}")`);
      await page.waitForSelector(".ticket-state.is-closed");
      assert.deepEqual(bodies("/tickets/close"), [{ id: "41", close: true }]);
      assert.equal(await page.textContent(".ticket-state"), t("isclosed"));
      assert.equal(await page.$(".answer"), null);
      assert.equal(await page.$(".ticket-lock-button"), null);
      assert.equal(await page.textContent(".ticket-close-button"), t("openticket"));
      await shot("ticket-closed-light");
      await page.click(".ticket-close-button");
      await page.waitForSelector(".ticket-state.is-open");
      assert.deepEqual(bodies("/tickets/close").at(-1), { id: "41", close: false });
      assert.ok(await page.$(".answer"));

      // The title card shows the title as text and saves only what changed, then reloads.
      const loads = bodies("/tickets/ticket").length;
      await page.click(".ticket-edit");
      await page.waitForSelector(".card-dialog [data-field=title] input");
      assert.deepEqual(bodies("/api/dbform"), [{ name: "tickettitle", id: "41" }]);
      assert.equal(await page.inputValue(".card-dialog [data-field=title] input"), "<b>x&y");
      await page.fill(".card-dialog [data-field=title] input", "Вход & пароль");
      await page.click(`.card-dialog button:has-text("${t("save")}")`);
      await page.waitForSelector(".card-dialog", { state: "detached" });
      assert.deepEqual(bodies("/api/dbupdate"),
        [{ table: "tickets", id: "41", values: { title: "Вход & пароль" } }]);
      await eventually(() => page.textContent(".ticket-title"), "Вход & пароль");
      assert.equal(bodies("/tickets/ticket").length, loads + 1);
    });

  test("a ticket another operator holds: the holder in red, no lock button, no answer box",
    async () => {
      ticket = { ...ticket, locked: "Иван Петров", lockid: 2, lockme: false };
      await open("tickets/41");
      await page.waitForSelector(".ticket-lock.is-other");
      assert.equal(await page.textContent(".ticket-lock"), `${t("lockedticket")} (Иван Петров)`);
      const [color, danger] = await page.evaluate(() => {
        const probe = document.createElement("span");
        probe.style.color = "var(--danger)";
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return [getComputedStyle(document.querySelector(".ticket-lock")).color, want];
      });
      assert.equal(color, danger);
      assert.equal(await page.$(".ticket-lock-button"), null);
      assert.equal(await page.$(".answer"), null);
      await shot("ticket-locked-light");

      // Taken by another operator a moment earlier: the refusal is shown with the holder.
      ticket = { ...ticket, locked: "", lockid: 0 };
      await open("tickets/41");
      routes["/tickets/lock"] = () => ({ ...ticket, locked: "Иван Петров", lockid: 2,
        message: "Это обращение уже взято в работу." });
      await page.click(".ticket-lock-button");
      await page.waitForSelector(".dialog");
      assert.equal(await dialogText(), "Это обращение уже взято в работу.");
      await closeDialog();
      assert.equal(await page.textContent(".ticket-lock.is-other"),
        `${t("lockedticket")} (Иван Петров)`);
      assert.equal(await page.$(".answer"), null);

      // A ticket that does not exist gives one error and a screen that says so.
      await open("tickets/999");
      await page.waitForSelector(".dialog");
      assert.equal(await dialogText(), "sql: no rows in result set");
      await closeDialog();
      assert.equal(await page.textContent(".ticket-screen .empty"), "sql: no rows in result set");
    });

  test("the answer: required text, the kept text on a changed history, a cleared box on success",
    async () => {
      await open("tickets/41");
      await page.waitForSelector(".answer");
      const send = ".answer-send";
      assert.equal(await page.textContent(".answer label"), "Ответ *");
      assert.equal(await page.isDisabled(send), true, "nothing entered yet");
      assert.equal(await page.isDisabled(".answer-clear"), true);

      // Files alone are not an answer: the required text is named and nothing is sent.
      await page.click(".answer-attach");
      assert.equal(await page.getAttribute(".answer-attach", "aria-pressed"), "true");
      assert.equal(await page.textContent(".answer-files .file-pick"), "Прикрепите файлы");
      await page.setInputFiles(".answer-file",
        { name: "log.txt", mimeType: "text/plain", buffer: Buffer.from("строка") });
      assert.equal(await page.isDisabled(send), false);
      await page.click(send);
      await page.waitForSelector(".dialog");
      assert.equal(await dialogText(), `${t("ereq")} Ответ`);
      await closeDialog();
      assert.deepEqual(bodies("/tickets/answer"), []);
      await page.focus(".answer-clear");
      await page.keyboard.press("Enter");
      await eventually(() => page.isDisabled(send), true);
      assert.equal(await page.evaluate(() => document.activeElement.className),
        "input textarea answer-text", "the focus goes to the text, not to the page");
      assert.equal(await page.$$eval(".answer .file-chosen li", (els) => els.length), 0);

      // The customer wrote meanwhile: the answer is refused, the new message shows, the text stays.
      const updticket =
        "История сообщений изменилась. Возможно, что ваш ответ потребует корректировки.";
      const store = routes["/tickets/answer"];
      routes["/tickets/answer"] = () => {
        ticket = { ...ticket, topics: [...ticket.topics, topic(4, { text: "<p>Ещё вопрос</p>" })] };
        routes["/tickets/answer"] = store;
        return { ...ticket, message: updticket };
      };
      await page.fill(".answer-text", "Сбросьте пароль по ссылке");
      await page.click(send);
      await page.waitForSelector(".dialog");
      assert.equal(await dialogText(), updticket);
      await closeDialog();
      assert.deepEqual(bodies("/tickets/answer"),
        [{ id: "41", key: "", value: "Сбросьте пароль по ссылке", count: 3 }]);
      assert.equal(calls.find((c) => c.path === "/tickets/answer").type, "application/json");
      await eventually(messageIds, ["1", "2", "3", "4"]);
      assert.equal(await page.inputValue(".answer-text"), "Сбросьте пароль по ссылке");
      await shot("answer-kept-light");

      // Sent again from the keyboard with the new count: stored, the box is emptied.
      await page.focus(".answer-text");
      await page.keyboard.press("Control+Enter");
      await eventually(messageIds, ["1", "2", "3", "4", "5"]);
      assert.deepEqual(bodies("/tickets/answer").at(-1),
        { id: "41", key: "", value: "Сбросьте пароль по ссылке", count: 4 });
      assert.equal(await page.inputValue(".answer-text"), "");
      assert.equal(await page.$(".answer-files"), null, "the paperclip box is closed");
      assert.equal(await page.evaluate(() => document.activeElement.className),
        "input textarea answer-text");
      assert.equal(await page.textContent(".msg[data-id='5'] .msg-author"), "admin");
    });

  test("files go as a multipart call with the upload's progress, then show their preview",
    async () => {
      await open("tickets/41");
      await page.waitForSelector(".answer");
      await page.click(".answer-attach");
      // More than five files: the first five are kept and the box says why.
      await page.setInputFiles(".answer-file", Array.from({ length: 6 }, (_, i) =>
        ({ name: `f${i}.txt`, mimeType: "text/plain", buffer: Buffer.from(String(i)) })));
      assert.equal(await page.textContent(".answer-note"), "Можно прикрепить не более 5 файлов");
      assert.equal(await page.$$eval(".answer .file-chosen li", (els) => els.length), 5);

      const picture = Buffer.alloc(3_000_000, 7);
      await page.setInputFiles(".answer-file",
        { name: "фото.jpg", mimeType: "image/jpeg", buffer: picture });
      assert.equal(await page.$(".answer-note"), null);
      await page.fill(".answer-text", "Снимок экрана во вложении");
      routes["/tickets/answer"] = (b) => {
        ticket = { ...ticket, topics: [...ticket.topics, topic(4, { text: `<p>${b.value}</p>`,
          user: "admin", isanswer: true, files: [{ id: 21, name: "фото.jpg", size: 812345,
            mime: "image/jpeg", preview: 4100, open: true }] })] };
        return ticket;
      };
      const wait = hold("/tickets/answer");
      await page.click(".answer-send");
      await wait.reached;
      // The whole file has gone out; the reply is still to come.
      await page.waitForSelector(".answer-progress progress");
      await eventually(() => page.textContent(".answer-percent"), "100%");
      assert.equal(await page.getAttribute(".answer-send", "aria-disabled"), "true");
      assert.equal(await page.getAttribute(".answer-text", "readonly"), "");
      await shot("answer-uploading-light");
      wait.release();

      await page.waitForSelector(".msg[data-id='4'] img");
      assert.equal(await page.getAttribute(".msg[data-id='4'] img", "src"), "/api/preview?id=21");
      assert.equal(await page.$(".answer-progress"), null);
      assert.equal(await page.inputValue(".answer-text"), "");
      const call = calls.find((c) => c.path === "/tickets/answer");
      assert.match(call.type, /^multipart\/form-data; boundary=/);
      assert.deepEqual(call.files, ["фото.jpg"]);
      assert.ok(call.size > picture.length);
      assert.deepEqual(call.body,
        { id: "41", key: "", value: "Снимок экрана во вложении", count: 3 });
    });

  test("an answer refused because another operator took the ticket: the box goes, its text " +
    "comes back with it; leaving the ticket with a text not sent asks first", async () => {
    await open("tickets/41", { clock: true });
    await page.waitForSelector(".answer");
    const taken = "Это обращение уже взято в работу.";
    routes["/tickets/answer"] = () => {
      ticket = { ...ticket, locked: "Иван Петров", lockid: 2, lockme: false };
      return { ...ticket, message: taken };
    };
    await page.fill(".answer-text", "Проверьте настройки прокси");
    await page.click(".answer-send");
    await page.waitForSelector(".dialog");
    assert.equal(await dialogText(), taken);
    await closeDialog();
    assert.equal(await page.$(".answer"), null);

    // Ivan answers and lets the ticket go: the poll brings his answer and the box with the text.
    ticket = { ...ticket, locked: "", lockid: 0, topics: [...ticket.topics,
      topic(4, { text: "<p>Готово</p>", user: "Иван Петров", isanswer: true })] };
    routes["/tickets/check"] = () => ({ counter: 4, user: 3 });
    await page.clock.fastForward(10_000);
    await eventually(messageIds, ["1", "2", "3", "4"]);
    await page.waitForSelector(".answer");
    assert.equal(await page.inputValue(".answer-text"), "Проверьте настройки прокси");

    // Going back to the list asks; "Нет" stays with the text, "Да" leaves it.
    await page.click(".ticket-toolbar button:has-text('Назад')");
    await eventually(() => page.textContent(".dialog-confirm p"), "Отменить изменения?");
    await page.click(".dialog button:has-text('Нет')");
    assert.equal(await page.inputValue(".answer-text"), "Проверьте настройки прокси");
    await page.click(".ticket-toolbar button:has-text('Назад')");
    await page.click(".dialog button:has-text('Да')");
    await page.waitForSelector(".ticket-card");
  });

  test("polling: 10 s visible, 60 s hidden, a customer's message marks the title, a failure stops",
    async () => {
      await open("tickets/41", { clock: true });
      await page.waitForSelector(".msg");
      const checks = () => bodies("/tickets/check").length;
      const visibility = (state) => page.evaluate((s) => {
        Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
      const title = () => page.title();

      assert.equal(checks(), 0);
      await page.clock.fastForward(10_000);
      await eventually(checks, 1);
      assert.deepEqual(bodies("/tickets/check")[0], { id: "41", key: "" });
      await page.clock.fastForward(10_000);
      await eventually(checks, 2);

      // Hidden: the timer starts again with 60 seconds.
      await visibility("hidden");
      await page.clock.fastForward(30_000);
      assert.equal(checks(), 2);
      routes["/tickets/check"] = () => ({ counter: 4, user: 0 });
      ticket = { ...ticket, topics: [...ticket.topics, topic(4, { text: "<p>Вы здесь?</p>" })] };
      await page.clock.fastForward(30_000);
      await eventually(checks, 3);
      await eventually(messageIds, ["1", "2", "3", "4"]);
      await eventually(title, "🔴 Вельмора");
      assert.equal(bodies("/tickets/ticket").length, 2);

      // Seen again: the mark goes.
      await visibility("visible");
      await eventually(title, "Вельмора");

      // An operator's message on a hidden page reloads without a mark.
      await visibility("hidden");
      routes["/tickets/check"] = () => ({ counter: 5, user: 3 });
      ticket = { ...ticket, topics: [...ticket.topics, topic(5, { text: "<p>Да</p>",
        user: "Иван Петров", isanswer: true })] };
      await page.clock.fastForward(60_000);
      await eventually(messageIds, ["1", "2", "3", "4", "5"]);
      assert.equal(await title(), "Вельмора");

      // A failed poll ends the polling, silently.
      await visibility("visible");
      routes["/tickets/check"] = () => ({ error: "Not authorized" });
      const before = checks();
      await page.clock.fastForward(10_000);
      await eventually(checks, before + 1);
      await page.clock.fastForward(60_000);
      await page.clock.fastForward(60_000);
      await new Promise((r) => setTimeout(r, 200));
      assert.equal(checks(), before + 1);
      assert.equal(await page.$(".dialog"), null);
    });

  const looks = [["light", 1280], ["dark", 1280], ["light", 390], ["dark", 390]];
  test("a reload the poll asked for that comes after the answer's reply does not take it back",
    async () => {
      await open("tickets/41", { clock: true });
      await page.waitForSelector(".msg");
      // The customer writes; the poll sees it and reloads, and that reload is slow.
      ticket = { ...ticket, topics: [...ticket.topics, topic(4, { text: "<p>Вы здесь?</p>" })] };
      const before = ticket;
      routes["/tickets/check"] = () => ({ counter: 4, user: 0 });
      routes["/tickets/ticket"] = () => before;
      const reload = hold("/tickets/ticket");
      await page.clock.fastForward(10_000);
      await reload.reached;
      held = null;
      // Meanwhile the operator answers, and the answer's reply shows the ticket with it.
      await page.fill(".answer-text", "Да, слушаю");
      await page.click(".answer-send");
      await eventually(messageIds, ["1", "2", "3", "4", "5"]);
      const late = page.waitForResponse((r) => r.url().endsWith("/tickets/ticket"));
      reload.release();
      await late;
      await page.waitForTimeout(150);
      assert.deepEqual(await messageIds(), ["1", "2", "3", "4", "5"]);
      assert.equal((await texts(".msg-text")).at(-1), "Да, слушаю");
    });

  test("screenshots of the ticket in both themes at desktop and phone width", async () => {
    for (const [theme, width] of looks) {
      ticket = makeTicket();
      await open("tickets/41", { theme, width, height: width < 600 ? 844 : 900 });
      await page.waitForSelector(".answer");
      await page.fill(".answer-text", "Черновик ответа");
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth -
        document.documentElement.clientWidth);
      assert.ok(overflow <= 0, `page wider than the screen by ${overflow}px at ${width}`);
      await shot(`ticket-${theme}-${width}`);
    }
    ticket = { ...makeTicket(), locked: "Иван Петров", lockid: 2 };
    await open("tickets/41", { theme: "dark", width: 390, height: 844 });
    await page.waitForSelector(".ticket-lock.is-other");
    await shot("ticket-locked-dark-390");
  });
});
