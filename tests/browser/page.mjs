// Drives dovrixd's page in headless Chromium through the DevTools protocol (puppeteer-core), as
// the page test (test_browser.cpp) tells it: opens the page, switches relay 1 on (giving the token
// when the page asks for it), waits for input 3 to show after the test set it at the board, looks
// at the watchdog's relay, shows the board unplugged and back, and saves the page phone-sized and desktop-sized, in English and in
// Russian. Every step it has done goes to stdout as one line the test waits for; a failure goes to
// stderr with what the page showed, and the exit code is 1.
//   node page.mjs CHROMIUM URL TOKEN SCREENSHOT_DIR
import puppeteer from "puppeteer-core";
import path from "node:path";

const [chromium, url, token, shots] = process.argv.slice(2);
const Wait = 10000;  // only a bound for a page that is stuck; the test times what it needs
const say = line => process.stdout.write(line + "\n");

// The flags that keep Chromium quiet on a closed network; --no-sandbox only where it cannot run
// without it (as root).
function launch(lang) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--lang=" + lang, "--accept-lang=" + lang];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // puppeteer makes a fresh profile folder for every launch and removes it at the end.
  return puppeteer.launch({ executablePath: chromium, headless: true, args,
    env: { ...process.env, LANGUAGE: lang, LANG: lang.replace("-", "_") + ".UTF-8" } });
}

const Phone = { width: 390, height: 844, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
const Desktop = { width: 1280, height: 800, deviceScaleFactor: 1 };

async function shoot(page, name, viewport) {
  await page.setViewport(viewport);
  const file = path.join(shots, name);
  await page.screenshot({ path: file, fullPage: true });
  say("saved " + file);
}

async function open(browser, viewport) {
  const page = await browser.newPage();
  page.setDefaultTimeout(Wait);
  await page.setViewport(viewport);
  page.on("pageerror", e => process.stderr.write("page error: " + e.message + "\n"));
  await page.goto(url, { waitUntil: "domcontentloaded" });
  await page.waitForSelector("#relay1");
  return page;
}

let browser;
let page;
try {
  browser = await launch("en-US");
  page = await open(browser, Phone);
  say("shown: " + await page.$eval("#name", e => e.textContent));
  say("relay 1 named: " + await page.$eval("#relay1", e => e.closest(".row").firstChild.textContent));
  say("input 2 named: " + await page.$eval("#input2", e => e.firstChild.textContent));

  // The first change asks for the token; once given, the change goes through without a second
  // click, and the switch follows the board.
  await page.click("#relay1");
  await page.waitForSelector("#auth.show #token");
  await page.type("#token", token);
  await page.click("#authform button");
  say("token given");
  await page.waitForSelector("#relay1.on");
  say("relay 1 shown on");

  say("waiting for input 3");
  await page.waitForSelector("#input3[data-on=true]", { polling: "mutation" });
  say("input 3 shown");

  const locked = await page.$eval("#relay2", e => ({ disabled: e.disabled,
    lock: e.parentElement.querySelector(".lock")?.textContent ?? "" }));
  if (!locked.disabled || !locked.lock) throw new Error("relay 2 is not locked: " + JSON.stringify(locked));
  say("relay 2 locked: " + locked.lock);
  const stored = await page.evaluate(() => localStorage.getItem("dovrixd-token"));
  if (stored !== token) throw new Error("the token was not kept");

  await shoot(page, "dovrix-page-phone-en.png", Phone);
  await shoot(page, "dovrix-page-desktop-en.png", Desktop);

  // The board unplugged and back: the page says so, and follows it back by itself.
  say("waiting for the board to go");
  await page.waitForSelector("#link.offline");
  await page.waitForSelector("#banner.show");
  await shoot(page, "dovrix-page-phone-board-gone-en.png", Phone);
  say("board gone shown");
  await page.waitForSelector("#link.online");
  say("board back shown");
  await browser.close();

  // A browser in Russian: the page speaks Russian.
  browser = await launch("ru-RU");
  page = await open(browser, Phone);
  const lang = await page.evaluate(() => document.documentElement.lang);
  const relays = await page.$eval("#relays", e => e.previousElementSibling.textContent);
  if (lang !== "ru" || relays !== "Реле") throw new Error(`not in Russian: ${lang}, ${relays}`);
  say("in Russian");
  await shoot(page, "dovrix-page-phone-ru.png", Phone);
  await shoot(page, "dovrix-page-desktop-ru.png", Desktop);
  await browser.close();
  say("done");
} catch (e) {
  process.stderr.write("failed: " + e.message + "\n");
  if (page) {
    const text = await page.evaluate(() => document.body.innerText).catch(() => "");
    process.stderr.write("the page showed:\n" + text + "\n");
  }
  await browser?.close().catch(() => {});
  process.exit(1);
}
