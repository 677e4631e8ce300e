// Opens a rendered viewer page in headless chromium and reports what the
// diagram and the history controls show, for the page's edge cases.
// Usage: node viewer_edges.mjs <page.html> <screenshot.png> <profile-dir>
import { launch_viewer_browser } from './viewer_browser.mjs';
import { pathToFileURL } from 'node:url';

const [page_path, shot, profile] = process.argv.slice(2);
const result = { page_errors: [], checks: {} };
const context = await launch_viewer_browser(profile);
const c = result.checks;
const open = async (hash) => {
  const page = await context.newPage();
  page.on('pageerror', (e) => result.page_errors.push(String(e)));
  await page.goto(pathToFileURL(page_path).href + hash);
  return page;
};
const diagram = (page) => page.evaluate(() => {
  const boxes = [...document.querySelectorAll('#code-graph .node-box rect')];
  const note = document.querySelector('#code-graph .overflow-note');
  return {
    left: boxes.filter((r) => r.getAttribute('x') === '28').length,
    right: boxes.filter((r) => r.getAttribute('x') === '820').length,
    height: document.getElementById('code-graph').getAttribute('height'),
    note: note ? note.textContent : null,
  };
});
try {
  const page = await open('');
  c.start = await diagram(page);
  c.start_crumb = await page.textContent('#crumb');
  await page.screenshot({ path: shot, fullPage: true });
  await page.click('#back');
  c.after_empty_back = { crumb: await page.textContent('#crumb'), hash: await page.evaluate(() => location.hash) };
  await page.close();

  const unknown = await open('#feature=nope');
  c.unknown_feature_crumb = await unknown.textContent('#crumb');
  await unknown.close();

  const leaf = await open('#node=' + encodeURIComponent(process.env.VEDE_LEAF || ''));
  c.leaf = await diagram(leaf);
  c.leaf_panel_hidden = await leaf.$eval('#graph-panel', (p) => p.hidden);
  await leaf.close();
} finally {
  await context.close();
}
process.stdout.write(JSON.stringify(result));
