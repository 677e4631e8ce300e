// Stands in for the user's browser behind xdg-open in the passkey tests:
// opens the launch URL on the test builder origin in headless Chromium with
// a virtual authenticator holding the test's credential, then hands the
// return URL to the builder the way the desktop would, by running it with
// the URL. Before the real answer it sends a stale one, and after it the
// same answer again; the builder must refuse the first and ignore the last.
// Arguments: the launch URL; the settings come from ceremony.json beside xdg-open.
import { readFileSync, appendFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { chromium } from "playwright-core";
import { generousWaits, PAGE_WAIT_MS } from "../../../desktop/frontend/tests/page-server.mjs";

const launchUrl = process.argv[2];
const settings = JSON.parse(readFileSync(path.join(process.env.CEREMONY_DIR, "ceremony.json"), "utf8"));
const log = (line) => appendFileSync(path.join(process.env.CEREMONY_DIR, "ceremony.log"), `${line}\n`);

const browser = generousWaits(await chromium.launch({
  executablePath: "/usr/bin/chromium",
  timeout: PAGE_WAIT_MS,
  args: ["--headless", "--no-sandbox", "--disable-gpu", `--host-resolver-rules=MAP builder.vandr.test:443 127.0.0.1:${settings.port}`,
    `--ignore-certificate-errors-spki-list=${settings.spki}`],
}));
try {
  const context = await browser.newContext();
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("WebAuthn.enable");
  const { authenticatorId } = await cdp.send("WebAuthn.addVirtualAuthenticator", {
    options: { protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true, isUserVerified: true },
  });
  if (settings.credential) {
    await cdp.send("WebAuthn.addCredential", {
      authenticatorId,
      credential: {
        credentialId: settings.credential.id, isResidentCredential: true, rpId: "builder.vandr.test",
        privateKey: settings.credential.private_key, signCount: 0, userHandle: Buffer.from("builder").toString("base64"),
      },
    });
  }
  // The page hands over by navigating to the builder's own scheme, which can
  // come before its load event: wait for the link it writes, not for load.
  await page.goto(launchUrl, { waitUntil: "commit" });
  const link = await page.waitForSelector("#return[href], body[data-failure]", { state: "attached" });
  const url = await link.getAttribute("href");
  if (!url) throw new Error(await page.getAttribute("body", "data-failure"));
  log(`return ${url.length}`);
  // Starting the builder program only to hand the URL to the running one can
  // take long on a loaded machine.
  const builder = (u) => execFileSync(settings.builder, [u], { stdio: "ignore", timeout: PAGE_WAIT_MS });
  const stale = url.replace(/handoff=[0-9a-f-]+/, "handoff=00000000-0000-4000-8000-000000000000");
  builder(stale);
  await new Promise((r) => setTimeout(r, 3000));
  builder(url);
  await new Promise((r) => setTimeout(r, 3000));
  builder(url);
  log("delivered");
} catch (failure) {
  log(`failed ${failure}`);
} finally {
  await browser.close();
}
