// The gestures every window test makes, against a part of the real
// vandr-desktop's page that is drawn anew every few milliseconds, as a list
// is that the page redraws while the service answers: each one finds its
// element again where a redraw replaced it, and none fails on an element
// the page no longer holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mainWindowSession } from './main-window-session.mjs';

let p;
const { skip } = mainWindowSession('redrawn', (desktop, person) => { p = person; }, { runtime: false });

// A panel put over the page and drawn anew, each of its button, field and
// list a new element each time: after each press or key a burst of redraws,
// 2 ms apart at first and twice as far each time after, so the gestures
// that follow meet an element replaced under them while the driver is
// still finding it or about to use it, and then, however slow the machine,
// a gap long enough to finish in. What a person did is counted on the
// panel's host, which stays.
const REDRAWN = `const host = document.createElement('section');
  host.id = 'redrawn';
  host.style.cssText = 'position:fixed;top:40px;left:40px;z-index:100000;background:#fff;padding:8px';
  const seen = window.__redrawn = { clicks: 0, keys: '', redraws: 0 };
  let gap = 2;
  let timer = null;
  const draw = () => {
    host.innerHTML = '<button id="press" data-drawn="' + seen.redraws + '">Press</button>' +
      '<input id="field"><ul><li>first <button>Open</button></li><li>second <button>Open</button></li></ul>';
    seen.redraws += 1;
    gap = Math.min(gap * 2, 4000);
    timer = setTimeout(draw, gap);
  };
  const burst = () => {
    clearTimeout(timer);
    gap = 1;
    timer = setTimeout(draw, 2);
  };
  // A press is counted where it lands: a redraw between the button's going
  // down and up leaves no click, which is the page's matter, not the driver's.
  host.addEventListener('mousedown', (e) => { if (e.target.matches('button')) { seen.clicks += 1; burst(); } });
  // A key is counted where the page hears it: a field replaced after it
  // took the focus hands the key to the page's body.
  const heard = (e) => { if (e.key === 'k') { seen.keys += e.key; burst(); } };
  document.addEventListener('keydown', heard, true);
  draw();
  document.body.append(host);
  window.__redrawnStop = () => {
    clearTimeout(timer);
    document.removeEventListener('keydown', heard, true);
    host.remove();
  };`;

test('every gesture of the window tests finds its element again where a redraw replaced it', { skip, timeout: 600000 }, async () => {
  await p.driver.executeScript(REDRAWN);
  try {
    const rounds = 25;
    for (let round = 0; round < rounds; round += 1) {
      await p.click('#press');
      assert.match(await p.attribute('#press', 'data-drawn'), /^\d+$/);
      assert.equal(await p.shownText('#press'), 'Press');
      await p.clickText('#redrawn button', 'Press');
      assert.equal(await p.enabled('#press'), true);
      assert.ok(await p.findByText('#redrawn li', 'first'));
      await p.clickWithin('#redrawn li', 'second', 'Open');
      assert.equal(await p.count('#redrawn li'), 2);
      await p.sendKeys('#field', 'k');
      assert.ok(await p.find('#field'));
    }
    const seen = await p.driver.executeScript('return window.__redrawn');
    assert.equal(seen.clicks, 3 * rounds, 'each press reached a button once');
    assert.equal(seen.keys, 'k'.repeat(rounds), 'each key reached the page once');
    assert.ok(seen.redraws > rounds, `the panel was drawn anew throughout (${seen.redraws} times)`);
  } finally {
    await p.driver.executeScript('window.__redrawnStop()');
  }
});
