// What a person does in the driven vandr-desktop, one helper per gesture:
// clicks and typing reach the page as WebDriver input, never as script, and
// each helper waits for what the person would wait to see. The screen tour
// photographs every main screen and checks that nothing is pushed out of the
// window or laid over the tables.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, until } from 'selenium-webdriver';

export const MAIN = 'vandr://app/index.html';

export class Person {
  constructor(desktop, shotDir) {
    this.d = desktop;
    this.shotDir = shotDir;
    mkdirSync(shotDir, { recursive: true });
  }

  // A person at the driven program's main window, 1600 x 1000, once it
  // shows the service available.
  static async at(desktop, shotDir) {
    const person = new Person(desktop, shotDir);
    await person.size(1600, 1000);
    await person.wait('return document.querySelector("[data-headless-control-plane]").dataset.state === "AVAILABLE"');
    return person;
  }

  // The session's driver, also after the program was started again.
  get driver() { return this.d.driver; }

  async find(css, timeoutMs = 30000) {
    return this.driver.wait(until.elementLocated(By.css(css)), timeoutMs, `no ${css}`);
  }

  // The first visible element matching `css` whose text contains `text`.
  async findByText(css, text, timeoutMs = 30000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      try {
        for (const e of await this.driver.findElements(By.css(css))) {
          if ((await e.isDisplayed()) && (await e.getText()).includes(text)) return e;
        }
      } catch (error) {
        // The page replaced what was being looked at: look again.
        if (error.name !== 'StaleElementReferenceError') throw error;
      }
      await sleep(100);
    }
    throw new Error(`no visible ${css} with text ${text}`);
  }

  async click(css) {
    const e = await this.find(css);
    await this.driver.wait(until.elementIsVisible(e), 30000, `${css} not visible`);
    await this.driver.wait(until.elementIsEnabled(e), 60000, `${css} not enabled`);
    await e.click();
  }

  // A click that closes the window it was made in: the driver may report
  // the window gone before it reports the click.
  async clickClosing(css) {
    try {
      await this.click(css);
    } catch (error) {
      if (error.name !== 'NoSuchWindowError') throw error;
    }
  }

  async clickText(css, text) {
    const e = await this.findByText(css, text);
    await this.driver.wait(until.elementIsEnabled(e), 60000, `${css} "${text}" not enabled`);
    await e.click();
  }

  async type(css, text) {
    const e = await this.find(css);
    await e.click();
    await e.sendKeys(text);
  }

  async choose(selectCss, optionText) {
    const select = await this.find(selectCss);
    await this.driver.wait(until.elementIsEnabled(select), 30000, `${selectCss} not enabled`);
    await select.click();
    for (const o of await select.findElements(By.css('option'))) {
      if ((await o.getText()).includes(optionText)) {
        await o.click();
        return;
      }
    }
    throw new Error(`${selectCss} offers no ${optionText}`);
  }

  // Waits until `script` (returning a value) is truthy in the current window.
  wait(script, timeoutMs = 60000, ...args) { return this.d.waitFor(script, timeoutMs, ...args); }

  text(css) { return this.driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css); }

  // Opens or closes the Vandr Engine indicator's details.
  async engineDetails(open) {
    const shown = await this.driver.executeScript('return !document.querySelector("[data-headless-control-plane-details]").classList.contains("hidden")');
    if (shown !== open) await this.click('[data-headless-control-plane-toggle]');
  }

  async surface(id) {
    await this.click(`[data-workspace-mode-navigation-host] [data-wp-surface="${id}"]`);
    await this.wait('return document.body.dataset.activeSurface === arguments[0]', 10000, id);
  }

  async shoot(name) {
    const path = join(this.shotDir, `${name}.png`);
    await this.d.paintedScreenshot(path);
    return path;
  }

  async size(width, height) {
    await this.driver.manage().window().setRect({ x: 0, y: 0, width, height });
    await this.wait('return Math.abs(window.outerWidth - arguments[0]) <= 2 || window.innerWidth <= arguments[0]', 10000, width);
    await sleep(300);
  }

  // Binds the local runtime and its model in Settings (a window beside the
  // main one) and closes Settings again; answers once Settings says BOUND.
  async bindLocalRuntime(model = 'llama3.2:latest', { keepOpen = false } = {}) {
    await this.switchTo(MAIN);
    const windows = (await this.driver.getAllWindowHandles()).length;
    await this.click('[data-surface-action="settings_window"]');
    await this.d.waitForHandles(windows + 1);
    await this.switchTo('settings.html');
    await this.driver.manage().window().setRect({ x: 1700, y: 0, width: 1180, height: 820 });
    await this.click('button[data-tab="runtime_configuration"]');
    const card = '[data-runtime="ollama.local"]';
    await this.click(`${card} [data-portable-action="scan"]`);
    await this.click(`${card} .candidate`);
    await this.choose(`${card} select[data-portable-field="model"]`, model);
    await this.click(`${card} [data-portable-action="bind"]`);
    await this.driver.wait(async () => { try { await this.driver.switchTo().alert(); return true; } catch { return false; } }, 20000);
    await this.driver.switchTo().alert().accept();
    await this.wait(`return document.querySelector('${card} p.muted').textContent.includes('BOUND')`);
    if (keepOpen) return;
    await this.clickClosing('#close');
    await this.d.waitForHandles(windows);
    await this.switchTo(MAIN);
  }

  // A typed request prepared and submitted from the Request surface as a
  // new Work; answers the new work's id once the page has read the service
  // after the submit.
  async submitTyped(text) {
    await this.surface('business_request');
    await this.click('[data-canonical-new-work]');
    await this.type('[data-work-input-owner="initial"]', text);
    await this.click('[data-prepare-work]');
    await this.wait('return !document.querySelector("[data-work-request-summary]").classList.contains("hidden")', 60000);
    await this.driver.executeScript('delete document.body.dataset.lastSubmitRenderMs');
    await this.click('#workComposer .send');
    // Done once rendered, or once the status says more than that it is under way.
    await this.wait(`const status = document.querySelector("[data-submission-status]").textContent;
      return document.body.dataset.lastSubmitRenderMs !== undefined
        || (status !== '' && status !== 'Submitting to native control plane')`, 60000);
    return this.text('[data-active-work]');
  }

  // Attaches `files` ({name, path, text}) in the desktop's file input, shows
  // each one and marks it reviewed (`shown(file)` runs while it is shown),
  // pins the local runtime, prepares and submits the review; answers the
  // work's id once its approval is asked for.
  async prepareReview(files, request, shown = async () => {}) {
    await this.surface('business_request');
    await this.click('[data-canonical-new-work]');
    const input = await this.find('[data-input-material-file-input]');
    await input.sendKeys(files.map((f) => f.path).join('\n'));
    await this.wait(`return document.querySelectorAll('[data-input-material-candidates] li').length === ${files.length}`);
    for (const f of files) {
      const row = await this.findByText('[data-input-material-candidates] li', f.name);
      for (const b of await row.findElements(By.css('button'))) if ((await b.getText()) === 'Review') await b.click();
      await this.wait('return document.querySelector("[data-input-material-preview]").open');
      await shown(f);
      await this.click('[data-input-material-preview-mark]');
      await this.wait(`return [...document.querySelectorAll('[data-input-material-candidates] li')].some((li) => li.textContent.includes(${JSON.stringify(f.name + ' · Local · Reviewed')}))`);
    }
    await this.choose('[data-runtime-selection-place="work-progress"] [data-runtime-selection-mode], [data-workspace-header-row="surface_actions"] [data-runtime-selection-mode]', 'PIN');
    await this.choose('[data-workspace-header-row="surface_actions"] [data-runtime-selection-candidate]', 'Ollama');
    await this.type('[data-work-input-owner="initial"]', request);
    await this.click('[data-prepare-work]');
    await this.wait('return !document.querySelector("[data-work-request-summary]").classList.contains("hidden")', 60000);
    await this.click('#workComposer .send');
    await this.wait('return document.querySelector("[data-source-review-actions]")?.dataset.sourceReviewPhase === "APPROVAL_PENDING"');
    return this.text('[data-active-work]');
  }

  // Waits on Request until the approved call of a review has come back (or
  // needs reconciling); answers the review panel's text.
  async reviewReturned() {
    await this.surface('business_request');
    await this.wait('return ["RETURNED", "RECONCILIATION_REQUIRED"].includes(document.querySelector("[data-source-review-actions]").dataset.sourceReviewPhase)', 120000);
    return this.text('[data-source-review-actions]');
  }

  async switchTo(part) {
    for (const h of await this.driver.getAllWindowHandles()) {
      await this.driver.switchTo().window(h);
      const url = await this.driver.getCurrentUrl();
      if (part === MAIN ? url === MAIN : url.includes(part)) return h;
    }
    throw new Error(`no window shows ${part}`);
  }
}

// Geometry faults of the current screen: header controls outside the window
// or hidden under something, sideways scrolling, a rail over a table, and
// identifiers crushed to a few characters a line.
export const LAYOUT_FAULTS = `
  const faults = [];
  const rect = (e) => e.getBoundingClientRect();
  const width = document.documentElement.clientWidth;
  for (const b of document.querySelectorAll('.window-chrome button')) {
    if (b.offsetParent === null || b.closest('.control-plane-details')) continue;
    const r = rect(b);
    const hit = document.elementFromPoint(Math.min(r.left + r.width / 2, width - 1), r.top + r.height / 2);
    if (r.left < 0 || r.right > width + 1) faults.push('outside the window: ' + b.textContent.trim());
    else if (r.top >= 0 && r.bottom <= innerHeight && !b.contains(hit)) faults.push('covered: ' + b.textContent.trim());
  }
  if (document.documentElement.scrollWidth > width + 1) faults.push('sideways scrolling: ' + document.documentElement.scrollWidth);
  const rail = document.querySelector('.right-rail');
  const tables = [...document.querySelectorAll('table.records, .report-grid')].filter((t) => t.offsetParent !== null);
  if (rail && rail.offsetParent !== null) {
    const b = rect(rail);
    for (const t of tables) {
      const a = rect(t);
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) faults.push('the Activity rail lies over a table');
    }
  }
  for (const c of document.querySelectorAll('td, dd, .activity-item span')) {
    if (c.offsetParent === null || c.textContent.length <= 20) continue;
    const range = document.createRange();
    range.selectNodeContents(c);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
    if (c.textContent.length / Math.max(lines, 1) < 8) faults.push('crushed: ' + c.textContent.slice(0, 30));
  }
  return faults;`;
