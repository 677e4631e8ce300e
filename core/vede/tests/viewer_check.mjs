// Opens an exported viewer page from its file in headless chromium, exercises
// search, filters, projections, the diagram and deep links, and prints what it
// saw as one JSON object. Usage: node viewer_check.mjs <page.html> <screenshot.png> <profile-dir>
import { launch_viewer_browser } from './viewer_browser.mjs';
import { pathToFileURL } from 'node:url';

const [page_path, shot, profile] = process.argv.slice(2);
const result = { console_errors: [], page_errors: [], external_requests: [], checks: {} };
const context = await launch_viewer_browser(profile);
try {
  const page = await context.newPage();
  page.on('console', (m) => { if (m.type() === 'error') result.console_errors.push(m.text()); });
  page.on('pageerror', (e) => result.page_errors.push(String(e)));
  page.on('request', (r) => { if (!r.url().startsWith('file:')) result.external_requests.push(r.url()); });
  const url = pathToFileURL(page_path).href;
  await page.goto(url);
  const c = result.checks;
  const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));
  c.csp = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
  c.interactive_visible = await page.isVisible('#interactive');
  c.static_open = await page.$eval('#static-code-directory', (d) => d.open);
  c.profile = await page.$eval('body', (b) => b.dataset.profile);
  c.list = await texts('#nodes li button');
  c.summary = await page.textContent('#summary');
  c.graph_boxes = await page.$$eval('#code-graph .node-box', (b) => b.length);
  c.graph_connectors = await page.$$eval('#code-graph .connector', (b) => b.length);
  c.crumb = await page.textContent('#crumb');
  c.repository_options = await page.$$eval('#repository option', (o) => o.map((x) => x.value));
  c.transport_options = await page.$$eval('#transport option', (o) => o.map((x) => x.value));
  await page.screenshot({ path: shot, fullPage: true });

  await page.fill('#search', process.env.VEDE_SEARCH || 'connect');
  c.search_list = await texts('#nodes li button small');
  await page.fill('#search', '');

  if (c.transport_options.includes('TAURI_IPC')) {
    await page.selectOption('#transport', 'TAURI_IPC');
    c.tauri_connectors = await page.$$eval('#code-graph .connector', (b) => b.length);
    await page.selectOption('#transport', '');
  }
  await page.selectOption('#filter', 'finding');
  c.finding_filter_connectors = await page.$$eval('#code-graph .connector', (b) => b.length);
  await page.selectOption('#filter', 'all');
  await page.selectOption('#projection', '2');
  c.drift_summary = await page.textContent('#summary');
  await page.selectOption('#projection', '0');

  // Drill down through the first outgoing relation, then come back.
  const first_edge = await page.$('#details .edge-button');
  if (first_edge) {
    await first_edge.click();
    c.edge_heading = await page.textContent('#details h2');
    c.edge_hash = await page.evaluate(() => location.hash);
    c.edge_sources = await page.$$eval('#details .source-card', (s) => s.length);
  }
  const before = await page.evaluate(() => location.hash);
  const neighbour = await page.$$('#code-graph a');
  if (neighbour.length > 1) {
    await neighbour[1].click();
    c.drill_hash = await page.evaluate(() => location.hash);
    await page.click('#back');
    c.back_hash = await page.evaluate(() => location.hash);
  }
  c.hash_before_drill = before;
  await page.click('#home');
  c.overview_crumb = await page.textContent('#crumb');
  c.overview_boxes = await page.$$eval('#code-graph .node-box', (b) => b.length);
  c.data_frozen = await page.evaluate(() => {
    try { return JSON.parse(document.getElementById('vede-data').textContent).length >= 0; } catch (_) { return false; }
  });
  if (process.env.VEDE_DEEP_NODE) {
    const deep = await context.newPage();
    deep.on('pageerror', (e) => result.page_errors.push(String(e)));
    await deep.goto(url + '#node=' + encodeURIComponent(process.env.VEDE_DEEP_NODE));
    c.deep_link_crumb = await deep.textContent('#crumb');
    await deep.close();
  }
  if (process.env.VEDE_DEEP_FEATURE) {
    const deep = await context.newPage();
    deep.on('pageerror', (e) => result.page_errors.push(String(e)));
    await deep.goto(url + '#feature=' + encodeURIComponent(process.env.VEDE_DEEP_FEATURE));
    c.feature_crumb = await deep.textContent('#crumb');
    c.feature_note = await deep.textContent('#feature-note');
    c.feature_options = await deep.$$eval('#feature-filter option', (o) => o.map((x) => x.value));
    c.title = await deep.title();
    c.start_link = await deep.getAttribute('#start-link', 'href');
    await deep.screenshot({ path: shot.replace(/\.png$/, '-feature.png'), fullPage: true });
    await deep.close();
  }
  if (process.env.VEDE_MAPPED_FEATURE) {
    const deep = await context.newPage();
    deep.on('pageerror', (e) => result.page_errors.push(String(e)));
    await deep.goto(url + '#feature=' + encodeURIComponent(process.env.VEDE_MAPPED_FEATURE));
    c.mapped_crumb = await deep.textContent('#crumb');
    c.mapped_note = await deep.textContent('#feature-note');
    await deep.close();
  }
} finally {
  await context.close();
}
process.stdout.write(JSON.stringify(result));
