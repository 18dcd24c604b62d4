// Copies the main screens the browser tests wrote (tests/e2e/screens.test.mjs) into docs/screens
// at half size for README.md, drawn by the same headless Chromium the tests use.
// Usage: node scripts/docshots.mjs [shots folder, default build/asan/shots]
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL("..", import.meta.url));
const { chromium } = createRequire(path.join(root, "client/package.json"))("playwright-core");
const shots = path.resolve(process.argv[2] ?? path.join(root, "build/asan/shots"));
const out = path.join(root, "docs/screens");
const names = ["tickets-light", "ticket-dark", "team-light", "signin-dark", "form-light",
  "customer-ticket-dark"];

fs.mkdirSync(out, { recursive: true });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage({ viewport: { width: 640, height: 400 } });
for (const name of names) {
  const png = fs.readFileSync(path.join(shots, `screen-${name}.png`)).toString("base64");
  await page.setContent(`<style>body{margin:0}img{display:block;width:640px}</style>` +
    `<img src="data:image/png;base64,${png}">`);
  await page.waitForFunction(() => document.querySelector("img").complete);
  await page.screenshot({ path: path.join(out, `${name}.png`) });
  console.log(name, fs.statSync(path.join(out, `${name}.png`)).size);
}
await browser.close();
