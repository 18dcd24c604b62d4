// The ticket screens against the real program. Tickets are written into the workspace database
// as a channel would leave them; then the administrator opens a waiting ticket, takes it, answers
// with a picture (the upload's progress shows, the thumbnail comes back), closes it (it moves to
// "Архив") and reopens it. A second operator, in a browser of their own, sees the lock, and the
// administrator's hidden page notices a customer's message added meanwhile and marks its title.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import { after, before, test } from "node:test";

import { eventually, launchBrowser, programWithPage, shotsDir } from "./support.mjs";

let program;
let page;
let stop;
let other;

before(async () => {
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" }));
  other = await launchBrowser();
});
after(async () => {
  await other?.close();
  await stop?.();
});

const shot = (p, name) =>
  p.screenshot({ path: path.join(shotsDir(), `tickets-program-${name}.png`), fullPage: true });
const texts = (p, selector) => p.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));
const cardIds = (p) => p.$$eval(".ticket-card", (els) => els.map((e) => e.dataset.id));

// Runs SQL on the workspace database with the sqlite3 tool, beside the running program.
function sql(statements) {
  const db = path.join(program.dir, "ws", "1", "app.db");
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 5000", db, statements], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim();
}

async function signIn(p, login, password) {
  await p.goto(program.url + "/");
  await p.fill("input[name=login]", login);
  await p.fill("input[name=password]", password);
  await Promise.all([p.waitForNavigation(), p.press("input[name=password]", "Enter")]);
  await p.waitForSelector(".nav");
}

// A JSON route called with the page's session.
async function call(p, route, body) {
  const r = await p.request.post(`${program.url}/${route}`, { data: body });
  assert.equal(r.status(), 200);
  const reply = await r.json();
  assert.equal(reply.error ?? "", "", `${route}: ${reply.error}`);
  return reply;
}

// A picture the program reduces and gives a thumbnail: noise, so that it stays big.
async function jpeg(p) {
  const data = await p.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 1200;
    c.height = 900;
    const g = c.getContext("2d");
    const img = g.createImageData(c.width, c.height);
    for (let i = 0; i < img.data.length; i++) img.data[i] = (Math.random() * 256) | 0;
    g.putImageData(img, 0, 0);
    return c.toDataURL("image/jpeg", 0.92).split(",")[1];
  });
  return Buffer.from(data, "base64");
}

const visibility = (p, state) => p.evaluate((s) => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => s });
  document.dispatchEvent(new Event("visibilitychange"));
}, state);

test("a waiting ticket taken, answered with a picture, closed, reopened; the lock, the polling",
  async () => {
    // The clock of the administrator's page is the test's, for the polling periods.
    await page.clock.install();
    await signIn(page, "admin", "secret1");
    await call(page, "admin/usersupdate",
      { table: "users", id: "1", values: { name: "Анна Смирнова" } });
    await call(page, "admin/usersupdate", { table: "users", id: "",
      values: { login: "ivan", password: "ivan-pass1", role: 1, name: "Иван Петров" } });

    // Two waiting tickets as the public form stores them: the title with entities.
    const now = Math.floor(Date.now() / 1000);
    sql(`BEGIN;
INSERT INTO tickets
  (title, state, last, username, email, chatid, source, rand, botid, userid, lockid)
  VALUES ('Вход &lt;b&gt;и&lt;/b&gt; оплата &amp; доставка', 0, ${now - 60}, 'Ольга', '', 0, 'site',
  'abcdefghijk1', 0, 0, 0);
INSERT INTO topics (ticket, text, time, userid) VALUES ((SELECT max(id) FROM tickets),
  'Не могу войти, пишет &#34;ошибка&#34;.', ${now - 60}, 0);
INSERT INTO tickets
  (title, state, last, username, email, chatid, source, rand, botid, userid, lockid)
  VALUES ('Счёт для бухгалтерии', 0, ${now - 3600}, 'Борис', '', 0, 'sales', 'abcdefghijk2',
  0, 0, 0);
INSERT INTO topics (ticket, text, time, userid) VALUES ((SELECT max(id) FROM tickets),
  'Пришлите счёт, пожалуйста.', ${now - 3600}, 0);
COMMIT;`);
    const [first, second] = sql("SELECT id FROM tickets ORDER BY id").split("\n");

    // The list of waiting tickets, newest first, the title as text.
    await page.click(".nav-link:has-text('Обращения')");
    await page.click("[role=tab][data-tab=waitanswer]");
    await eventually(() => cardIds(page), [first, second]);
    const card = `.ticket-card[data-id='${first}']`;
    assert.equal(await page.textContent(`${card} .ticket-card-title`),
      "Вход <b>и</b> оплата & доставка");
    assert.equal(await page.textContent(`${card} .ticket-card-source`), "site");
    await shot(page, "list");

    // Open it and take it.
    await page.click(`${card} .ticket-card-go`);
    await page.waitForSelector(".ticket-screen .msg");
    assert.equal(await page.textContent(".ticket-number strong"), `#${first}`);
    assert.equal(await page.textContent(".ticket-state"), "Открыто");
    assert.equal(await page.textContent(".ticket-title"), "Вход <b>и</b> оплата & доставка");
    assert.equal(await page.textContent(".msg .msg-author"), "Ольга");
    assert.deepEqual(await texts(page, ".msg .msg-text"), ['Не могу войти, пишет "ошибка".']);
    await page.click(".ticket-lock-button:has-text('Взять в работу')");
    await page.waitForSelector(".ticket-lock.is-mine");
    assert.equal(await page.textContent(".ticket-lock"), "Взят в работу (Анна Смирнова)");

    // The second operator sees the lock in red and cannot answer.
    const ivan = await other.context.newPage();
    await signIn(ivan, "ivan", "ivan-pass1");
    await ivan.evaluate((id) => localStorage.setItem("app-path", `tickets/${id}`), first);
    await ivan.reload();
    await ivan.waitForSelector(".ticket-lock.is-other");
    assert.equal(await ivan.textContent(".ticket-lock"), "Взят в работу (Анна Смирнова)");
    assert.equal(await ivan.$(".answer"), null);
    assert.equal(await ivan.$(".ticket-lock-button"), null);
    await shot(ivan, "locked");

    // The answer with a picture, sent slowly enough to see its progress.
    const picture = await jpeg(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0,
      downloadThroughput: -1, uploadThroughput: 256 * 1024 });
    await page.fill(".answer-text", "Проверьте, пожалуйста, **снимок**.");
    await page.click(".answer-attach");
    await page.setInputFiles(".answer-file",
      { name: "снимок.jpg", mimeType: "image/jpeg", buffer: picture });
    await page.click(".answer-send");
    await page.waitForSelector(".answer-progress progress");
    // Part of the picture has gone out, not yet all of it.
    await eventually(() => page.$eval(".answer-progress progress",
      (p) => p.value > 0 && p.value < 100), true);
    await shot(page, "uploading");
    await page.waitForSelector(".msg-operator img", { timeout: 60_000 });
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0,
      downloadThroughput: -1, uploadThroughput: -1 });
    assert.equal(await page.$(".answer-progress"), null);
    assert.equal(await page.inputValue(".answer-text"), "");
    assert.equal((await page.textContent(".msg-operator .msg-text strong")).trim(), "снимок");
    assert.equal(await page.textContent(".msg-operator .msg-author"), "Анна Смирнова");
    assert.equal(await page.textContent(".msg-operator .msg-file-name"), "снимок.jpg");
    const src = await page.getAttribute(".msg-operator img", "src");
    assert.match(src, /^\/api\/preview\?id=\d+$/);
    // The thumbnail of the reduced picture: at most 100 pixels a side.
    await eventually(() => page.$eval(".msg-operator img", (img) =>
      img.naturalWidth > 0 && Math.max(img.naturalWidth, img.naturalHeight) <= 100), true);
    // The answer released the lock.
    assert.equal(await page.$(".ticket-lock"), null);
    await shot(page, "answered");

    // Closed: the state and the lists follow; reopened: open again with its message.
    await page.click(".ticket-close-button:has-text('Закрыть обращение')");
    await page.waitForSelector(".ticket-state.is-closed");
    assert.equal(await page.$(".answer"), null);
    assert.equal((await texts(page, ".msg-text")).at(-1), "Тикет закрыт.");
    await page.click(".ticket-toolbar button:has-text('Назад')");
    await page.click("[role=tab][data-tab=archive]");
    await eventually(() => cardIds(page), [first]);
    await shot(page, "archive");
    await page.click("[role=tab][data-tab=waitanswer]");
    await eventually(() => cardIds(page), [second]);
    await page.click("[role=tab][data-tab=archive]");
    await eventually(() => cardIds(page), [first]);
    // Anywhere on a card opens its ticket, not only its button; dragging over its title to
    // select the text does not.
    const title = `.ticket-card[data-id='${first}'] .ticket-card-title`;
    const box = await (await page.$(title)).boundingBox();
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    assert.ok(await page.evaluate(() => window.getSelection().toString().length > 0));
    await page.waitForTimeout(300);
    assert.equal(await page.$(".ticket-screen"), null);
    await page.click(title);
    await page.waitForSelector(".ticket-close-button:has-text('Открыть обращение снова')");
    await page.click(".ticket-close-button");
    await page.waitForSelector(".ticket-state.is-open");
    assert.equal((await texts(page, ".msg-text")).at(-1), "Тикет открыт.");
    assert.ok(await page.$(".answer"));
    const shown = (await texts(page, ".msg")).length;

    // The title card shows the title as text; the saved title comes back the same.
    await page.click(".ticket-edit");
    await page.waitForSelector(".card-dialog [data-field=title] input");
    assert.equal(await page.inputValue(".card-dialog [data-field=title] input"),
      "Вход <b>и</b> оплата & доставка");
    await page.fill(".card-dialog [data-field=title] input", "Вход & оплата <сайт>");
    await page.click(".card-dialog button:has-text('Сохранить')");
    await page.waitForSelector(".card-dialog", { state: "detached" });
    await eventually(() => page.textContent(".ticket-title"), "Вход & оплата <сайт>");

    // Hidden, the administrator's page polls once a minute. The customer writes meanwhile; the
    // counters follow when somebody reads the ticket (here the second operator).
    await visibility(page, "hidden");
    sql(`INSERT INTO topics (ticket, text, time, userid)
  VALUES (${first}, 'Спасибо, вошла!', ${now}, 0);
UPDATE tickets SET state = 0, userid = 0 WHERE id = ${first};`);
    await ivan.reload();
    await ivan.waitForSelector(".msg-text:has-text('Спасибо, вошла!')");
    await page.clock.fastForward(60_000);
    await eventually(async () => (await texts(page, ".msg")).length, shown + 1);
    assert.equal((await texts(page, ".msg-text")).at(-1), "Спасибо, вошла!");
    await eventually(() => page.title().then((s) => s.startsWith("🔴 ")), true);
    await visibility(page, "visible");
    await eventually(() => page.title().then((s) => s.startsWith("🔴 ")), false);
  });
