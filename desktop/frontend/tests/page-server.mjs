// The page tests' loopback origin (module scripts need one) and browser:
// files under `root` served as they are, nothing outside it.
import http from "node:http";
import fs from "node:fs/promises";
import path from "node:path";
import { chromium } from "playwright-core";
import { capture, capturesAgain } from "./capture.mjs";

export { capture };

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

export async function startPageServer(root) {
  const server = http.createServer(async (req, res) => {
    const file = path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname));
    if (!file.startsWith(root + path.sep)) { res.writeHead(403).end(); return; }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream" }).end(body);
    } catch { res.writeHead(404).end(); }
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

// Every wait of a page test ends on its condition; this deadline only bounds
// a hang. A machine that carries other work runs the pages many times slower
// than a quiet one, far past Playwright's own 30 seconds.
export const PAGE_WAIT_MS = 240_000;

// Contexts and pages of `browser` wait up to PAGE_WAIT_MS for every action,
// condition and navigation, and their screenshots are taken as `capture` says.
export function generousWaits(browser) {
  const patient = (target) => {
    target.setDefaultTimeout(PAGE_WAIT_MS);
    target.setDefaultNavigationTimeout(PAGE_WAIT_MS);
    return target;
  };
  const newContext = browser.newContext.bind(browser);
  const newPage = browser.newPage.bind(browser);
  browser.newContext = async (...args) => {
    const context = patient(await newContext(...args));
    const pageOf = context.newPage.bind(context);
    context.newPage = async (...more) => capturesAgain(await pageOf(...more));
    return context;
  };
  browser.newPage = async (...args) => capturesAgain(patient(await newPage(...args)));
  return browser;
}

export async function launchChromium() {
  return generousWaits(await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking"],
    timeout: PAGE_WAIT_MS,
  }));
}

// One test file's page server on `root` and browser. `open` gives a page at a
// path of the server, `init(arg)` run in it before the page's own scripts;
// `close` ends the browser, then the server, even when the first fails. A
// launch that fails closes the server it started.
export async function browserSession(root) {
  const { server, base } = await startPageServer(root);
  let browser;
  try {
    browser = await launchChromium();
  } catch (error) {
    server.close();
    throw error;
  }
  return {
    base,
    browser,
    async open(pathname, { viewport, init, arg } = {}) {
      const page = await browser.newPage(viewport ? { viewport } : {});
      if (init) await page.addInitScript(init, arg);
      await page.goto(base + pathname);
      return page;
    },
    async close() {
      try {
        await browser.close();
      } finally {
        server.close();
      }
    },
  };
}
