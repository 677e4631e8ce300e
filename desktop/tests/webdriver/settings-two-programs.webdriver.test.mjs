// Two vandr-desktop programs on one home, each with its Settings window open,
// against the real vandr-control-plane: a save never replaces settings the
// window did not read. On a home with no settings store yet the second save
// is refused, the window reads the store again with its own change on top
// and says who changed the settings; Save again keeps both changes. Once a
// store exists the close dialog's Save keeps the window open until the
// settings are saved, and Reset takes the newer settings as they are. The
// shots land in SHOT_DIR/settings-two-programs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { mainWindowSession } from './main-window-session.mjs';
import { MAIN, Person } from './person.mjs';
import { waitUntil } from './session.mjs';

const SHOT_DIR = join(process.env.SHOT_DIR || '.', 'settings-two-programs');
let d;
let a;
const { skip } = mainWindowSession('settings-two-programs', (desktop, person) => { d = desktop; a = person; }, { runtime: false });

const TIPS = '[data-path="general.show_onboarding_tips"]';
const CONFIRM = '[data-path="general.confirm_before_close"]';
const NOT_SAVED = 'Not saved: the settings changed since this window read them';

// The settings store as the home holds it, or null while there is none.
const stored = () => {
  const path = join(d.dir, '.local', 'share', 'local.vandr.agent.runtime.surface', 'ai-management', 'ai-management-settings.json');
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
};
const general = () => stored()?.settings?.general ?? {};
const checked = (person, css) => person.driver.executeScript('return document.querySelector(arguments[0]).checked', css);
const feedbackIs = (person, text) => person.wait('return document.getElementById("feedback").textContent === arguments[0]', 30000, text);

// The contrast of the header line's text on the header (WCAG 2), as drawn.
const headerLineContrast = (person) => person.driver.executeScript(`
  const rgb = (css) => css.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const lum = (c) => { const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
  const [a, b] = [lum(rgb(getComputedStyle(document.getElementById('feedback')).color)),
    lum(rgb(getComputedStyle(document.querySelector('.topbar')).backgroundColor))];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);`);

test('a second program\'s Settings never undoes the first one\'s saved change, and says why it did not save', { skip, timeout: 600000 }, async () => {
  const other = await d.beside();
  try {
    const b = await Person.at(other, join(SHOT_DIR, 'b'));
    // Both windows read a home with no settings store.
    await a.openSettings();
    await b.openSettings();
    assert.equal(stored(), null);

    await a.click(TIPS);
    await a.click('#save');
    await feedbackIs(a, 'Saved');
    await waitUntil('the first window\'s save in the store', () => general().show_onboarding_tips === false);

    // The second window read no store: its save is refused, not laid over
    // the first one's.
    await b.click(CONFIRM);
    await b.click('#save');
    await feedbackIs(b, NOT_SAVED);
    assert.equal(stored().revision, 1);
    assert.equal(general().show_onboarding_tips, false, 'the first window\'s change stands');
    assert.equal(general().confirm_before_close, true);
    assert.match(await b.text('#store-notice'),
      /^Not saved: the settings changed since this window read them\. Another Settings window saved them at \d{4}-\d\d-\d\dT[\d:.]+Z \(revision 1\)\. This window now shows those settings with your changes on top: Save again to store them, or Reset to take the settings as saved there\.$/);
    assert.equal(await checked(b, TIPS), false, 'the other window\'s change is shown');
    assert.equal(await checked(b, CONFIRM), false, 'the person\'s own change is kept');
    const contrast = await headerLineContrast(b);
    assert.ok(contrast >= 4.5, `the header's "Not saved" line reads at ${contrast.toFixed(2)}:1, under 4.5:1`);
    await b.shootSizes('1-second-save-refused', '#store-notice');

    await b.click('#save');
    await feedbackIs(b, 'Saved');
    assert.equal(stored().revision, 2);
    assert.deepEqual([general().show_onboarding_tips, general().confirm_before_close], [false, false]);
    assert.equal(await b.driver.executeScript('return document.getElementById("store-notice").hidden'), true);

    // A store exists now and the first window read revision 1: the close
    // dialog's Save keeps the window open, saying why, and saves on the next
    // Save; the second window's change is kept.
    await a.click(TIPS);
    await a.click('#close');
    await a.wait('return document.getElementById("close-dialog").open');
    await a.click('#close-save');
    await feedbackIs(a, NOT_SAVED);
    assert.equal(await a.driver.executeScript('return document.getElementById("close-dialog").open'), false);
    assert.equal(stored().revision, 2);
    assert.equal(await checked(a, TIPS), true);
    assert.equal(await checked(a, CONFIRM), false);
    await a.shootSizes('2-close-save-refused', '#store-notice');
    const windows = (await a.driver.getAllWindowHandles()).length;
    await a.click('#close');
    await a.wait('return document.getElementById("close-dialog").open');
    await a.clickClosing('#close-save');
    await a.d.waitForHandles(windows - 1);
    await a.switchTo(MAIN);
    assert.equal(stored().revision, 3);
    assert.deepEqual([general().show_onboarding_tips, general().confirm_before_close], [true, false]);

    // The second window read revision 2: Reset after the refusal takes the
    // settings as saved, and leaves nothing to save.
    await b.click(CONFIRM);
    await b.click('#save');
    await feedbackIs(b, NOT_SAVED);
    await b.click('#reset');
    await feedbackIs(b, 'Changes reset');
    assert.equal(await checked(b, TIPS), true);
    assert.equal(await checked(b, CONFIRM), false);
    assert.equal(await b.driver.executeScript('return document.getElementById("store-notice").hidden'), true);
    assert.equal(stored().revision, 3);
    await b.shoot('3-reset-to-the-newer-settings');
  } finally {
    await other.close();
  }
});
