// A conversation through a customer bot, against the real program and the fake Bot API: the
// customer's messages, delivered to the webhook the way Telegram delivers them, appear in the
// operators' client; the operator's answer typed there arrives in the customer's chat, and a
// refused delivery is told to the operator beside the answer stored in the ticket.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";

import { startBotApi } from "../fixtures/botapi.mjs";
import { botsStarted, eventually, programWithPage, shotsDir } from "./support.mjs";

let api;
let program;
let page;
let stop;

const token = "7101:AAchat-desk_token";
const chat = 4242;

async function fake(route, body = {}) {
  const r = await fetch(`${api.url}/_fake/${route}`, { method: "POST", body: JSON.stringify(body) });
  return r.json();
}

before(async () => {
  api = await startBotApi();
  await fake("bots", { token, id: 7101, username: "shop_chat_bot" });
  await fake("chats", { chat_id: chat });
  ({ program, page, stop } = await programWithPage({ login: "admin", password: "secret1" },
    { config: { host: "127.0.0.1:8443", tgapi: api.url } }));
  await botsStarted(program);
});
after(async () => {
  await stop?.();
  await api?.close();
});

const shot = (name) =>
  page.screenshot({ path: path.join(shotsDir(), `telegram-chat-${name}.png`), fullPage: true });
const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent.trim()));

// What the customer writes, delivered by the fake to the bot's webhook on the program.
async function customerWrites(text) {
  const r = await fake("deliver", {
    token,
    to: `${program.url}/tg/2-2`,
    update: { message: { message_id: 1, date: 1765000000, text,
      chat: { id: chat, type: "private" },
      from: { id: chat, is_bot: false, first_name: "Ольга", last_name: "Ким" } } },
  });
  assert.equal(r.status, 200, JSON.stringify(r));
}
const chatTexts = async () => (await fake("calls"))
  .filter((c) => c.method === "sendMessage" && c.token === token && c.params.chat_id === String(chat))
  .map((c) => c.params.text);

test("a Telegram conversation in the operators' client", async () => {
  await page.goto(program.url + "/");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await page.waitForSelector(".nav");
  const added = await (await page.request.post(`${program.url}/admin/tgcreate`,
    { data: { table: "tgbots", id: "0", values: { token } } })).json();
  assert.deepEqual(added, {});
  await eventually(async () => (await fake("webhooks"))[token]?.url,
    "https://127.0.0.1:8443/tg/2-2");

  await customerWrites("Здравствуйте! Где мой заказ <№ 15>?");
  await customerWrites("Оплачивала картой.");

  // The ticket waits in the list under the bot's name, with both messages.
  await page.click(".nav-link:has-text('Обращения')");
  await page.click("[role=tab][data-tab=waitanswer]");
  const card = ".ticket-card:has(.ticket-card-source:has-text('shop_chat_bot'))";
  await page.waitForSelector(card);
  await page.click(`${card} .ticket-card-go`);
  await page.waitForSelector(".ticket-screen .msg");
  assert.equal(await page.textContent(".ticket-title"), "Без темы");
  assert.deepEqual(await texts(".msg .msg-text"),
    ["Здравствуйте! Где мой заказ <№ 15>?", "Оплачивала картой."]);
  assert.equal(await page.textContent(".msg .msg-author"), "Ольга Ким");

  // The answer typed in the client arrives in the chat as it was typed.
  await page.fill(".answer-text", "Заказ **уже в пути**, ждите завтра.");
  await page.click(".answer-send");
  await page.waitForSelector(".msg-operator");
  await eventually(chatTexts, ["Заказ **уже в пути**, ждите завтра."]);
  await shot("answered");

  // Telegram refusing the next answer: the operator reads why, the answer stays in the ticket.
  await fake("fail", { method: "sendMessage", status: 403,
    description: "Forbidden: bot was blocked by the user" });
  await page.fill(".answer-text", "Вы получили заказ?");
  await page.click(".answer-send");
  await page.waitForSelector("text=клиенту в Телеграм не отправлен");
  await eventually(async () => (await texts(".msg-operator .msg-text")).at(-1), "Вы получили заказ?");
  await shot("refused");
});
