// What a person does in the driven vandr-desktop, one helper per gesture:
// clicks and typing reach the page as WebDriver input, never as script, and
// each helper waits for what the person would wait to see. The screen tour
// photographs every main screen and checks that nothing is pushed out of the
// window or laid over the tables.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By, Key, until } from 'selenium-webdriver';
import { charBoxes } from '../../frontend/tests/row-layout.mjs';

export const MAIN = 'vandr://app/index.html';

// Whether `error` says the element a driver call used was drawn anew.
const replaced = (error) => error?.name === 'StaleElementReferenceError';

// The runtime choice in the header row.
export const HEADER_MODE = '[data-workspace-header-row="surface_actions"] [data-runtime-selection-mode]';
export const HEADER_CANDIDATE = '[data-workspace-header-row="surface_actions"] [data-runtime-selection-candidate]';

// A source file for a review, written into `dir`.
export function sourceFile(dir, name, text) {
  const path = join(dir, name);
  writeFileSync(path, text);
  return { name, path, text };
}

// The line under Submit once a typed request's Submit the window gave up on
// was followed by a read: the service answers again, and My Work shows
// whether it recorded it (after one answered in time the line is empty).
export const SUBMIT_READ_AGAIN = /^Vandr Engine answers again \(read at [^)]+\); My Work shows whether it recorded this submission\.$/;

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

  // `act(element)` on the first element `css` matches, once the page shows
  // one (visible and enabled too where `shown` and `enabled` ask). The page
  // may draw it anew at any moment, between the finding and the act or
  // while the driver is still making its handles: then it is found again
  // and `act` given the new one, as a person looks again at what was
  // redrawn. Every finding of this helper goes this way, so no test reads
  // an element that a redraw has replaced.
  async withElement(css, act, { timeoutMs = 30000, shown = false, enabled = false } = {}) {
    const end = Date.now() + timeoutMs;
    const left = () => Math.max(end - Date.now(), 1);
    for (;;) {
      try {
        const e = await this.driver.wait(until.elementLocated(By.css(css)), left(), `no ${css}`);
        if (shown) await this.driver.wait(until.elementIsVisible(e), left(), `${css} not visible`);
        if (enabled) await this.driver.wait(until.elementIsEnabled(e), left(), `${css} not enabled`);
        return await act(e);
      } catch (error) {
        if (!replaced(error) || Date.now() >= end) throw error;
      }
    }
  }

  // The same for the first visible element `css` matches whose text
  // contains `text`.
  async withElementByText(css, text, act, { timeoutMs = 30000, enabled = false } = {}) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      try {
        for (const e of await this.driver.findElements(By.css(css))) {
          if (!(await e.isDisplayed()) || !(await e.getText()).includes(text)) continue;
          if (enabled) await this.driver.wait(until.elementIsEnabled(e), Math.max(end - Date.now(), 1), `${css} "${text}" not enabled`);
          return await act(e);
        }
      } catch (error) {
        if (!replaced(error)) throw error;
      }
      await sleep(100);
    }
    throw new Error(`no visible ${css} with text ${text}`);
  }

  // An element for a test that only needs to know it is there (or hands it
  // at once to one driver call); acting on it later goes through the
  // helpers below, which find it again.
  find(css, timeoutMs = 30000) { return this.withElement(css, (e) => e, { timeoutMs }); }

  findByText(css, text, timeoutMs = 30000) { return this.withElementByText(css, text, (e) => e, { timeoutMs }); }

  click(css) { return this.withElement(css, (e) => e.click(), { timeoutMs: 60000, shown: true, enabled: true }); }

  // A press where the pointer is, as a person presses again: it reaches
  // whatever the element is by then, enabled or not.
  pointAndPress(css) {
    return this.withElement(css, (e) => this.driver.actions().move({ origin: e }).click().perform());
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

  // Clicks the button labelled `label` inside the first visible `css`
  // whose text holds `text`; an entry the page drew again meanwhile is
  // looked up again.
  async clickWithin(css, text, label, timeoutMs = 30000) {
    await this.withElementByText(css, text, async (entry) => {
      for (const b of await entry.findElements(By.css('button'))) {
        if ((await b.getText()) === label) return b.click();
      }
      throw new Error(`no button ${label} in ${css} with text ${text}`);
    }, { timeoutMs });
  }

  clickText(css, text) { return this.withElementByText(css, text, (e) => e.click(), { timeoutMs: 60000, enabled: true }); }

  type(css, text) {
    return this.withElement(css, async (e) => {
      await e.click();
      await e.sendKeys(text);
    });
  }

  // Keys sent to `css` as they are, a file's path to a file input among them.
  sendKeys(css, ...keys) { return this.withElement(css, (e) => e.sendKeys(...keys)); }

  // What a field holds replaced by `text` (none: emptied).
  fill(css, text = '') {
    return this.withElement(css, async (e) => {
      await e.clear();
      if (text) await e.sendKeys(text);
    });
  }

  // The text of `css` as the window shows it.
  shownText(css) { return this.withElement(css, (e) => e.getText()); }

  attribute(css, name) { return this.withElement(css, (e) => e.getAttribute(name)); }

  enabled(css) { return this.withElement(css, (e) => e.isEnabled()); }

  // How many elements `css` matches now, counted in the page: a list drawn
  // anew meanwhile leaves no stale element to count.
  count(css) { return this.driver.executeScript('return document.querySelectorAll(arguments[0]).length', css); }

  // Chooses the option of `selectCss` whose text holds `optionText` from the
  // keyboard, an arrow key a step, as a person does who tabs to the list:
  // WebKit draws a list an option of which the driver clicked with the
  // entry its popup had lit (the first, often), whatever was chosen.
  async choose(selectCss, optionText) {
    const to = await this.withElement(selectCss, async (select) => {
      const [at, index] = await this.driver.executeScript(`const s = document.querySelector(arguments[0]);
        return [s.selectedIndex, [...s.options].findIndex((o) => o.textContent.includes(arguments[1]))]`, selectCss, optionText);
      if (index < 0) throw new Error(`${selectCss} offers no ${optionText}`);
      const steps = index - Math.max(at, 0);
      const keys = [...(at < 0 ? [Key.HOME] : []), ...Array(Math.abs(steps)).fill(steps > 0 ? Key.ARROW_DOWN : Key.ARROW_UP)];
      if (keys.length) await select.sendKeys(...keys);
      return index;
    }, { enabled: true });
    await this.wait('return document.querySelector(arguments[0]).selectedIndex === arguments[1]', 10000, selectCss, to);
  }

  // Whether the list `css` shows its choice on the screen: the window is
  // photographed, the list made to draw its choice anew and photographed
  // again, and the two must be the same where the list stands.
  async showsItsChoice(css, name) {
    await this.driver.executeScript('document.activeElement?.blur()');
    const box = await this.driver.executeScript(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return [r.width, r.height, r.left, r.top].map(Math.round)`, css);
    const crop = async (shot) => {
      const part = join(this.shotDir, `${shot}-list.png`);
      execFileSync('/usr/bin/convert', [await this.shoot(shot), '-crop', `${box[0]}x${box[1]}+${box[2]}+${box[3]}`, '+repage', part]);
      return part;
    };
    const shown = await crop(`${name}-shown`);
    await this.driver.executeScript(`const s = document.querySelector(arguments[0]);
      const chosen = s.selectedIndex;
      s.selectedIndex = -1;
      s.selectedIndex = chosen;`, css);
    const drawn = await crop(`${name}-drawn-anew`);
    // The count of pixels that differ beyond the blur of anti-aliasing.
    let differ;
    try {
      differ = execFileSync('/usr/bin/compare', ['-fuzz', '15%', '-metric', 'AE', shown, drawn, 'null:'], { stdio: 'pipe' }).toString();
    } catch (error) {
      differ = String(error.stderr);
    }
    return Number(differ.trim()) === 0;
  }

  // Waits until `script` (returning a value) is truthy in the current window.
  wait(script, timeoutMs = 60000, ...args) { return this.d.waitFor(script, timeoutMs, ...args); }

  text(css) { return this.driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', css); }

  // The colour the element's text is drawn in, and whether it is the one
  // the design tokens give a failure (--color-danger).
  textColour(css) {
    return this.driver.executeScript(`const e = document.querySelector(arguments[0]);
      const probe = document.createElement('span');
      probe.style.color = 'var(--color-danger)';
      document.body.append(probe);
      const failure = getComputedStyle(probe).color;
      probe.remove();
      const colour = e ? getComputedStyle(e).color : null;
      return { colour, failure: colour === failure };`, css);
  }

  // Opens or closes the Vandr Engine indicator's details.
  async engineDetails(open) {
    const shown = await this.driver.executeScript('return !document.querySelector("[data-headless-control-plane-details]").classList.contains("hidden")');
    if (shown !== open) await this.click('[data-headless-control-plane-toggle]');
  }

  // Presses Refresh in the Vandr Engine details and waits until the page has
  // read the service again (it announces each synchronization, a failed one
  // too): answers 'batch', or 'none' when the read failed. Only the read the
  // press starts is waited for: the listener is set by the press itself, as
  // an earlier step's read may end between setting it and the press (one
  // still under way at the press gives way to the press's and says nothing).
  // A press whose read has not ended after a minute is pressed again, as a
  // person would (the later read supersedes it), and said on the test's
  // output with what the window showed, so a read that never ends is seen.
  async refresh() {
    let seen = null;
    for (let press = 1; press <= 3; press += 1) {
      await this.engineDetails(true);
      await this.driver.executeScript(`window.__synchronized = undefined;
        window.__refreshPressed = false;
        document.querySelector('[data-headless-control-plane-refresh]').addEventListener('click', () => {
          window.__refreshPressed = true;
          document.addEventListener('vandr:headless-control-plane-projection-changed',
            (ev) => { window.__synchronized = ev.detail ? 'batch' : 'none'; }, { once: true });
        }, { once: true, capture: true });`);
      await this.click('[data-headless-control-plane-refresh]');
      try {
        return await this.wait('return window.__synchronized');
      } catch {
        seen = await this.driver.executeScript(`const i = document.querySelector('[data-headless-control-plane]');
          return { pressed: window.__refreshPressed, indicator: i.dataset.state + ' · ' + i.textContent.trim().slice(0, 200),
            toast: document.querySelector('[data-page-toast-text]').textContent.slice(0, 300) };`);
        console.log(`# Refresh press ${press} ended no read in 60 s: ${JSON.stringify(seen)}`);
      }
    }
    throw new Error(`three presses of Refresh ended no read: ${JSON.stringify(seen)}`);
  }

  async surface(id) {
    await this.click(`[data-workspace-mode-navigation-host] [data-wp-surface="${id}"]`);
    await this.wait('return document.body.dataset.activeSurface === arguments[0]', 10000, id);
  }

  // An Engineering module by its header button (IDE, RNT, AUD, PKS ...).
  async module(id) {
    await this.click(`[data-global-surface-id="${id}"]`);
    await this.wait('return document.body.dataset.activeSurface === arguments[0]', 10000, id);
  }

  // An Operations surface by its navigation button, from any workspace.
  async operations(id) {
    if (await this.driver.executeScript('return document.body.dataset.workspacePerspective') !== 'operations') {
      await this.click('[data-workspace-transition-target="OPERATIONS"]');
      await this.wait('return document.body.dataset.workspacePerspective === "operations"');
    }
    if (id === 'operations_overview') await this.click('[data-workspace-return]');
    else await this.click(`[data-operations-navigation] [data-workspace-toolbar-surface="${id}"]`);
    await this.wait('return document.body.dataset.activeSurface === arguments[0]', 10000, id);
  }

  // The label and value pairs of an Engineering module's grid.
  grid(surface) {
    return this.driver.executeScript(`return Object.fromEntries([...document.querySelectorAll(
      '[data-surface-module-content="' + arguments[0] + '"] dl > div')].map((d) => [d.querySelector('dt').textContent,
      d.querySelector('dd').textContent]));`, surface);
  }

  // Back to the Business workspace through its switcher.
  async business() {
    if (await this.driver.executeScript('return document.body.dataset.workspacePerspective') === 'business') return;
    await this.click('[data-canonical-workspace-switcher-trigger]');
    await this.click('[data-canonical-workspace-option="BUSINESS"]');
    await this.wait('return document.body.dataset.workspacePerspective === "business"');
  }

  async shoot(name) {
    const path = join(this.shotDir, `${name}.png`);
    await this.d.paintedScreenshot(path);
    return path;
  }

  // Photographs the current screen at 1600 x 1000 and at 1000 x 700, with
  // the element `show` (a selector) scrolled into view in each, and leaves
  // the window at 1600 x 1000.
  async shootSizes(name, show = null) {
    for (const [width, height] of [[1600, 1000], [1000, 700]]) {
      await this.size(width, height);
      if (show) await this.driver.executeScript('document.querySelector(arguments[0]).scrollIntoView({ block: "center" })', show);
      await this.shoot(`${name}-${width}x${height}`);
    }
    await this.size(1600, 1000);
  }

  // The window at `width` × `height`, laid out at that width: a press
  // that came while it still grew or shrank would land where a control
  // was, not where it is.
  async size(width, height) {
    await this.driver.manage().window().setRect({ x: 0, y: 0, width, height });
    await this.wait('return Math.abs(window.outerWidth - arguments[0]) <= 2 || Math.abs(window.innerWidth - arguments[0]) <= 2', 10000, width);
    await this.driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    await sleep(300);
  }

  // ---- a request and its source review ----------------------------------------------------

  // Attaches `files` (from sourceFile) in the request's file input.
  async attach(files) {
    // Counted in the page at once: a list drawn anew meanwhile leaves no stale row to count.
    const before = await this.driver.executeScript('return document.querySelectorAll("[data-input-material-candidates] li").length');
    await this.sendKeys('[data-input-material-file-input]', files.map((f) => f.path).join('\n'));
    await this.wait(`return document.querySelectorAll('[data-input-material-candidates] li').length === ${before + files.length}`);
  }

  // Shows an attached file and marks it reviewed; `onShown()` runs while it is on show.
  async review(file, onShown = async () => {}) {
    await this.clickWithin('[data-input-material-candidates] li', file.name, 'Review');
    await this.wait('return document.querySelector("[data-input-material-preview]").open');
    await onShown();
    await this.click('[data-input-material-preview-mark]');
    await this.wait(`return [...document.querySelectorAll('[data-input-material-candidates] li')]
      .some((li) => li.textContent.includes(arguments[0]))`, 60000, file.name + ' · Local · Reviewed');
  }

  // Presses Prepare Work and answers "PREPARED", or the sentence saying why not.
  async prepare() {
    await this.driver.executeScript('document.querySelector("[data-initial-request-status]").textContent = ""');
    await this.click('[data-prepare-work]');
    return this.wait(`const t = document.querySelector("[data-initial-request-status]").textContent;
      return !document.querySelector("[data-work-request-summary]").classList.contains("hidden") ? "PREPARED"
        : t.startsWith("Could not prepare Work: ") ? t : null;`, 60000);
  }

  // ---- a step the window gave up on --------------------------------------------------------
  // The window waits a fixed time for each step. A service still busy with
  // its durable writes by then (a slow or shared disk) leaves the step
  // unanswered: the window says its outcome is unknown, and its way on is to
  // read the service again, which shows what was recorded. The helpers below
  // take that way where a step went unanswered, as a person would; what the
  // service recorded and what the window says are still what the test checks.

  // Presses Refresh, a moment apart, until `script` (returning a value) holds
  // in the window, as a person reads the service again while it is still
  // recording; answers the value. The details are left as they were found.
  async refreshUntil(what, script, timeoutMs = 180000, ...args) {
    const open = await this.driver.executeScript('return !document.querySelector("[data-headless-control-plane-details]").classList.contains("hidden")');
    const end = Date.now() + timeoutMs;
    let value = await this.driver.executeScript(script, ...args);
    while (!value) {
      if (Date.now() > end) throw new Error(`Refresh never showed ${what}`);
      await this.refresh();
      value = await this.driver.executeScript(script, ...args);
      if (!value) await sleep(1000);
    }
    await this.engineDetails(open);
    return value;
  }

  // Presses Submit on the prepared request and waits until the window has
  // the service's answer: 'ANSWERED' (a refusal too: the status says it), or
  // 'UNANSWERED' once the window gave up on it (its outcome unknown); the
  // last one stays in `lastSubmit`.
  async submitPrepared() {
    await this.driver.executeScript('delete document.body.dataset.lastSubmitRenderMs');
    await this.click('#workComposer .send');
    this.lastSubmit = await this.wait(`const status = document.querySelector("[data-submission-status]").textContent;
      if (document.body.dataset.lastSubmitRenderMs !== undefined) return 'ANSWERED';
      if (status.startsWith('Outcome unknown · ')) return 'UNANSWERED';
      return status !== '' && status !== 'Submitting to native control plane' ? 'ANSWERED' : null;`, 60000);
    return this.lastSubmit;
  }

  // Submits the prepared source review and answers once its panel awaits the
  // approval: a Submit the window gave up on is read again until the service
  // holds the work it recorded, which the window then shows as submitted.
  async submitPreparedReview() {
    if (await this.submitPrepared() === 'UNANSWERED') {
      await this.refreshUntil('the recorded submission', `return document.querySelector("[data-submission-status]").textContent
        .startsWith("Vandr Engine recorded this submission: ")`);
    }
    await this.wait(`const panel = document.querySelector("[data-source-review-actions]");
      return panel && !panel.classList.contains("hidden") && panel.dataset.sourceReviewPhase === "APPROVAL_PENDING"
        && document.querySelector("[data-active-work]").textContent.startsWith("work-")`);
  }

  // Submits the prepared typed request `text` and answers once the window
  // shows the work it recorded as the active one: a Submit the window gave
  // up on is found where its guide points, in My Work, once a read holds
  // it, and opened there as a person opens it.
  async submitPreparedTyped(text) {
    if (await this.submitPrepared() === 'ANSWERED') return this.text('[data-active-work]');
    const surface = await this.driver.executeScript('return document.body.dataset.activeSurface');
    await this.surface('business_my_work');
    // A read that found it the newest may have made it the current one already.
    const rows = '[data-workspace-current-work-list] tbody tr, [data-workspace-recent-work-list] tbody tr';
    // Each row says what was asked of its work.
    const row = `return [...document.querySelectorAll(arguments[0])].find((r) => r.querySelector('.summary')?.textContent === arguments[1])`;
    await this.refreshUntil(`the work of "${text}" in My Work`, row, 180000, rows, text);
    const [work, current] = await this.driver.executeScript(`const row = (() => { ${row} })();
      return [row.querySelector('.primary').textContent, Boolean(row.closest('[data-workspace-current-work-list]'))]`, rows, text);
    if (!current) await this.clickText('[data-workspace-recent-work-list] button.link', work);
    await this.wait('return document.querySelector("[data-active-work]").textContent.startsWith("work-")');
    await this.surface(surface);
    return this.text('[data-active-work]');
  }

  // Presses "Form User Pack from this result" inside `css` and answers the
  // pack's id once the window names it formed there; pressed again where
  // the press never reached the page (the button still offered and free a
  // while after). A step the window gave up on (its outcome unknown) is read
  // again until what the service recorded names the pack; `lastForm` says
  // which way it went.
  async formUserPack(css = '[data-source-review-actions]') {
    const formed = `const text = document.querySelector(arguments[0]).textContent;
      const pack = /User Pack (\\S+) formed\\./.exec(text);
      if (pack) return pack[1];
      const toast = document.querySelector('[data-page-toast-text]')?.textContent ?? '';
      if (arguments[1] && [text, toast].some((t) => /did not answer in time/.test(t))) return 'UNANSWERED';
      if (/Could not form the user pack/.test(text + toast)) return 'REFUSED: ' + text;
      // Still offered and free to press: the press did not reach the page.
      const offered = [...document.querySelectorAll(arguments[0] + ' button')]
        .find((b) => b.textContent === 'Form User Pack from this result' && !b.disabled && b.offsetParent !== null);
      return arguments[2] && offered ? 'NOT_PRESSED' : null;`;
    // Forming writes the pack's files durably: on a slow disk the window
    // says it is forming for a good while before its answer.
    const end = Date.now() + 300000;
    let pack = 'NOT_PRESSED';
    while (pack === 'NOT_PRESSED') {
      await this.clickText(`${css} button`, 'Form User Pack from this result');
      const pressed = Date.now();
      pack = await this.wait(`const seen = (() => { ${formed} })();
        return seen === 'NOT_PRESSED' && Date.now() - arguments[3] < 10000 ? null : seen;`, Math.max(end - Date.now(), 1), css, true, true, pressed);
    }
    if (pack.startsWith('REFUSED: ')) throw new Error(pack);
    this.lastForm = pack === 'UNANSWERED' ? pack : 'ANSWERED';
    return pack !== 'UNANSWERED' ? pack : this.refreshUntil('the pack formed', formed, 180000, css, false, false);
  }

  // A typed request prepared and submitted from the Request surface; answers
  // the new work's id once the page shows the work the service recorded.
  async submitTyped(text) {
    await this.surface('business_request');
    await this.click('[data-canonical-new-work]');
    await this.type('[data-work-input-owner="initial"]', text);
    await this.click('[data-prepare-work]');
    await this.wait('return !document.querySelector("[data-work-request-summary]").classList.contains("hidden")', 60000);
    return this.submitPreparedTyped(text);
  }

  // A new request reviewing `files` on the pinned local runtime, prepared and
  // submitted; answers the work's id once it awaits its approval.
  // `onShown(file, index)` runs while each file is on show.
  async submitReview(files, request, onShown = async () => {}) {
    await this.surface('business_request');
    await this.click('[data-canonical-new-work]');
    await this.attach(files);
    for (const [i, f] of files.entries()) await this.review(f, () => onShown(f, i));
    await this.choose(HEADER_MODE, 'PIN');
    await this.choose(HEADER_CANDIDATE, 'Ollama');
    await this.type('[data-work-input-owner="initial"]', request);
    const prepared = await this.prepare();
    if (prepared !== 'PREPARED') throw new Error(prepared);
    // The panel of this review, not one an earlier review left behind.
    await this.submitPreparedReview();
    return this.text('[data-active-work]');
  }

  // Opens Settings beside the main window at 1600 x 1000 and waits until its
  // page has loaded (ready, or holding the failure it says). A Settings
  // window left open is taken as it is, or with `fresh` closed and opened
  // anew, so that its page reads the stores again.
  async openSettings({ fresh = false } = {}) {
    let open = false;
    try {
      await this.switchTo('settings.html');
      open = true;
    } catch { /* none is open */ }
    if (open && fresh) await this.closeSettings();
    if (!open || fresh) {
      await this.switchTo(MAIN);
      const windows = (await this.driver.getAllWindowHandles()).length;
      await this.click('[data-surface-action="settings_window"]');
      await this.d.waitForHandles(windows + 1);
      await this.switchTo('settings.html');
    }
    await this.size(1600, 1000);
    await this.wait('return ["READY", "RECOVERABLE_ERROR"].includes(document.body.dataset.bootstrapState)');
  }

  // Closes Settings with its Close button and goes back to the main window.
  async closeSettings() {
    await this.switchTo('settings.html');
    const windows = (await this.driver.getAllWindowHandles()).length;
    await this.clickClosing('#close');
    await this.d.waitForHandles(windows - 1);
    await this.switchTo(MAIN);
  }

  // Binds the local runtime and its model in Settings (a window beside the
  // main one) and closes Settings again; answers once Settings says BOUND.
  // A Settings window left open is taken as it is.
  async bindLocalRuntime(model = 'llama3.2:latest', { keepOpen = false } = {}) {
    let open = false;
    try {
      await this.switchTo('settings.html');
      open = true;
    } catch { /* none is open */ }
    await this.switchTo(MAIN);
    const windows = (await this.driver.getAllWindowHandles()).length - (open ? 1 : 0);
    if (!open) {
      await this.click('[data-surface-action="settings_window"]');
      await this.d.waitForHandles(windows + 1);
    }
    await this.switchTo('settings.html');
    await this.driver.manage().window().setRect({ x: 1700, y: 0, width: 1180, height: 820 });
    await this.click('button[data-tab="runtime_configuration"]');
    const card = '[data-runtime="ollama.local"]';
    await this.click(`${card} [data-portable-action="scan"]`);
    // The environments this Scan found, not those of one before it.
    await this.wait('return document.getElementById("runtime-configuration").getAttribute("aria-busy") === "false"', 60000);
    await this.click(`${card} .candidate`);
    await this.choose(`${card} select[data-portable-field="model"]`, model);
    await this.click(`${card} [data-portable-action="bind"]`);
    await this.wait('return document.getElementById("bind-dialog").open');
    await this.click('#bind-confirm');
    await this.wait(`return document.querySelector('${card} p.muted').textContent.includes('BOUND')`);
    if (keepOpen) return;
    await this.clickClosing('#close');
    await this.d.waitForHandles(windows);
    await this.switchTo(MAIN);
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
  // Crushed: even its longest line holds fewer than 8 characters (a name
  // broken at its dots and underscores keeps whole words a line).
  for (const c of document.querySelectorAll('td, dd, .activity-item span')) {
    if (c.offsetParent === null || c.textContent.length <= 20) continue;
    const perLine = new Map();
    for (const b of (${charBoxes})(c)) perLine.set(Math.round(b.top), (perLine.get(Math.round(b.top)) || 0) + 1);
    if (Math.max(0, ...perLine.values()) < 8) faults.push('crushed: ' + c.textContent.slice(0, 30));
  }
  return faults;`;
