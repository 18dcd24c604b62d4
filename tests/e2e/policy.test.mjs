// The page policy in Chromium against the real program: every screen of the program works with
// scripts limited to the bundle and the page's own nonce, framing is refused, and a script that
// markup smuggles into a page does not run.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { eventually, programWithPage } from "./support.mjs";

let program;
let page;
let problems;
let stop;

before(async () => {
  ({ program, page, problems, stop } = await programWithPage({ login: "admin", password: "secret1" }));
});
after(() => stop?.());

const heading = () => page.textContent("h1.heading");

// The headers every page answer carries.
function checkPageHeaders(response, where) {
  const h = response.headers();
  const policy = h["content-security-policy"] ?? "";
  assert.match(policy, /frame-ancestors 'none'/, where);
  const scripts = /script-src ([^;]*)/.exec(policy)?.[1] ?? "";
  assert.match(scripts, /'nonce-[1-9a-z]{26}'/, where);
  assert.doesNotMatch(scripts, /unsafe/, where);
  assert.match(policy, /https:\/\/fonts\.googleapis\.com/, where);
  assert.match(policy, /https:\/\/fonts\.gstatic\.com/, where);
  assert.equal(h["x-content-type-options"], "nosniff", where);
  assert.equal(h["referrer-policy"], "same-origin", where);
}

test("every screen works under the page policy and nothing breaks it", async () => {
  // The sign-in page, its refusal and the answer for an address with too many attempts.
  checkPageHeaders(await page.goto(program.url + "/signin"), "signin");
  await page.waitForSelector("form.login-form");
  await page.goto(program.url + "/signin?code=6&idaccount=1");
  await eventually(() => page.textContent("[role=alert] p"),
    "Слишком много попыток входа, подождите");
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "wrong");
  await Promise.all([page.waitForNavigation(), page.press("input[name=password]", "Enter")]);
  await eventually(() => page.textContent("[role=alert] p"), "Неверный логин или пароль");

  // JSON replies of the application are neither cached nor sniffed.
  const app = page.waitForResponse((r) => r.url().endsWith("/api/app"));
  await page.fill("input[name=login]", "admin");
  await page.fill("input[name=password]", "secret1");
  const [home] = await Promise.all([page.waitForNavigation(),
    page.press("input[name=password]", "Enter")]);
  checkPageHeaders(home, "home");
  const reply = (await app).headers();
  assert.equal(reply["cache-control"], "no-store");
  assert.equal(reply["x-content-type-options"], "nosniff");
  await page.waitForSelector(".nav");

  // Each section of the menu, then the profile's screens from the user menu.
  const sections = {
    "Обращения": "Обращения",
    "Формы": "Администрирование / Формы",
    "Телеграм боты": "Администрирование / Телеграм боты",
    "Команда поддержки": "Администрирование / Команда поддержки",
    "О программе": "Администрирование / О программе",
  };
  for (const [link, title] of Object.entries(sections)) {
    await page.click(`.nav-link:has-text('${link}')`);
    await eventually(heading, title, link);
  }
  await page.click(".nav-sub .nav-link:has-text('Команда поддержки')");
  await page.waitForSelector(".grid tbody tr");
  await page.click(".table-toolbar button:has-text('Добавить')");
  await page.waitForSelector(".card-form");
  await page.keyboard.press("Escape");
  await page.waitForSelector(".card-dialog", { state: "detached" });
  await page.click("[role=tab]:has-text('Группы')");
  await page.waitForSelector(".grid th[data-col=f1]");
  await page.click(".user-button");
  await page.click(".menu-item:has-text('Настройки профиля')");
  await eventually(heading, "Профиль / Настройки профиля");
  await page.waitForSelector("#profile-name");
  await page.click(".nav-sub .nav-link:has-text('Сменить пароль')");
  await page.waitForSelector("#password-current");
  await page.reload();
  await page.waitForSelector("#password-current");

  // The not-found page.
  const missing = await page.goto(program.url + "/no/such/page");
  assert.equal(missing.status(), 404);
  checkPageHeaders(missing, "404");
  await page.waitForSelector(".notfound");
  assert.deepEqual(problems, [], "no screen broke the policy");

  // Markup that gets into a page cannot run a script: the browser refuses it and says so.
  await page.goto(program.url + "/");
  await page.waitForSelector(".nav");
  const outcome = await page.evaluate(() => new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation",
      (e) => resolve({ ran: window.injected === true, directive: e.effectiveDirective }),
      { once: true });
    const s = document.createElement("script");
    s.textContent = "window.injected = true";
    document.body.append(s);
    setTimeout(() => resolve({ ran: window.injected === true, directive: "" }), 2000);
  }));
  assert.deepEqual(outcome, { ran: false, directive: "script-src-elem" });
  // The refusal went to the console too: the watch of the pages sees it.
  await eventually(() => problems.length > 0, true);
  problems.length = 0;
});
