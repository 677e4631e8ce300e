// My Work's rows in the real vandr-desktop, against the real
// vandr-control-plane, as a reader of each script meets them: a long request
// typed in Hebrew and one in Arabic, each listed in its own direction with
// its shortening at the end of the reader's line, and the runtime's dotted
// name broken only after a dot, never inside a word, at 1600 x 1000 and at
// 1000 x 700. The shots land in SHOT_DIR/work-rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mainWindowSession } from './main-window-session.mjs';
import { ROW_LAYOUT, RTL_REQUESTS as REQUESTS } from '../../frontend/tests/row-layout.mjs';

let p;
const { skip } = mainWindowSession('work-rows', (desktop, person) => { p = person; }, { runtime: false });

test('Hebrew and Arabic requests are each listed in their own direction, the runtime\'s name broken only after a dot', { skip }, async () => {
  for (const text of Object.values(REQUESTS)) assert.match(await p.submitTyped(text), /^work-/);
  await p.surface('business_my_work');
  for (const [width, height] of [[1600, 1000], [1000, 700]]) {
    await p.size(width, height);
    for (const [script, text] of Object.entries(REQUESTS)) {
      const at = `${script} at ${width}x${height}`;
      const row = await p.wait(`return (${ROW_LAYOUT})(arguments[0])`, 30000, text.slice(0, 20));
      assert.equal(row.rtl, true, `the ${at} request is set right to left`);
      assert.equal(row.atLineEnd, true, `the shortening of the ${at} request ends the reader's line`);
      assert.equal(row.runtime, 'vandr.local.deterministic', at);
      assert.ok(row.breaksAfter.every((c) => c === '.'), `the runtime's name breaks inside a word at ${at}: after ${JSON.stringify(row.breaksAfter)}`);
    }
    await p.driver.executeScript('document.querySelector("[data-workspace-recent-work-list]").scrollIntoView({ block: "start" })');
    await p.shoot(`my-work-${width}x${height}`);
  }
  await p.size(1600, 1000);
});
