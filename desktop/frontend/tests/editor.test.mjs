// The source editor in headless Chromium: modes, folding, search, editing,
// the read-only view, and no network request. Writes a screenshot to the
// path in EDITOR_SCREENSHOT when given.
import { test, after, before } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { launchChromium } from "./page-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.join(here, "editor-page.html")).href;
let browser;
let page;
const requests = [];

const PYTHON = [
  "import unittest",
  "",
  "@dataclass",
  "class Work:",
  '    """Summary',
  '    of the work."""',
  "    def summarize(self, state='ready'):",
  "        return len(state)  # count",
  "",
  "print(Work)",
].join("\n");

before(async () => {
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1200, height: 560 } });
  page.on("request", (r) => requests.push(r.url()));
  await page.goto(pageUrl);
});

after(async () => { await browser?.close(); });

// Rows as [line number, [[text, class], ...]] of one editor.
async function rows(which) {
  return page.evaluate((w) => {
    const cm = window[w];
    return [...cm.wrapper.querySelectorAll(".CodeMirror-line")].map((row) => [
      row.querySelector(".CodeMirror-gutter-elt").textContent,
      [...row.querySelectorAll("pre span")].map((s) => [s.textContent, s.className]),
    ]);
  }, which);
}

function styleOf(rowList, line, text) {
  const row = rowList.find((r) => r[0] === String(line));
  const span = row && row[1].find((s) => s[0] === text);
  return span ? span[1] : undefined;
}

test("the runtime offers the editor interface", async () => {
  const info = await page.evaluate(() => ({
    version: CodeMirror.version,
    members: ["defineMode", "defineMIME", "defineExtension", "createScannerMode", "getMode", "fromTextArea",
      "commands", "modes", "StringStream"].filter((k) => !(k in CodeMirror)),
    runtime: window.__VANDR_PUBLIC_EDITOR__.wrapper.getAttribute("data-codemirror-runtime"),
    readonly: window.__VANDR_PUBLIC_EDITOR__.wrapper.getAttribute("data-editor-readonly"),
    inputHidden: getComputedStyle(window.__VANDR_PUBLIC_EDITOR__.input).display === "none",
    commands: Object.keys(CodeMirror.commands).sort(),
  }));
  assert.equal(info.version, "5-compatible-zelk-local");
  assert.deepEqual(info.members, []);
  assert.equal(info.runtime, "zelk-local-stateful-tokenizer");
  assert.equal(info.readonly, "true");
  assert.equal(info.inputHidden, true);
  assert.deepEqual(info.commands, ["find", "replace"]);
});

test("python mode styles keywords, definitions, decorators and multi-line strings", async () => {
  await page.evaluate((text) => window.__SCRATCH_EDITOR__.setValue(text), PYTHON);
  const r = await rows("__SCRATCH_EDITOR__");
  assert.equal(r.length, 10);
  assert.equal(styleOf(r, 1, "import"), "cm-keyword");
  assert.equal(styleOf(r, 3, "@"), "cm-meta");
  assert.equal(styleOf(r, 3, "dataclass"), "cm-meta");
  assert.equal(styleOf(r, 4, "Work"), "cm-def");
  assert.equal(styleOf(r, 6, '    of the work."""'), "cm-string", "the triple-quoted string continues");
  assert.equal(styleOf(r, 7, "summarize"), "cm-def");
  assert.equal(styleOf(r, 7, "'ready'"), "cm-string");
  assert.equal(styleOf(r, 8, "len"), "cm-builtin");
  assert.equal(styleOf(r, 8, "# count"), "cm-comment");
});

test("other modes and MIME types", async () => {
  const cases = [
    ["text/x-yaml", "enabled: yes", 1, "yes", "cm-keyword"],
    ["text/x-yaml", "enabled: yes", 1, "enabled", "cm-property"],
    ["text/javascript", "const a = `x`; // c", 1, "`x`", "cm-string"],
    ["text/typescript", "interface A { readonly b: never }", 1, "readonly", "cm-keyword"],
    ["text/x-go", "func main() {}", 1, "main", "cm-def"],
    ["text/x-rustsrc", "/* a /* b */ c */ let x = vec![1];", 1, "vec!", "cm-builtin"],
    ["text/x-rustsrc", "/* a /* b */ c */ let x = 1;", 1, "/* a /* b */ c */", "cm-comment"],
    ["text/html", '<a href="x">t</a>', 1, '"x"', "cm-string"],
    ["text/css", ".card { color: red; }", 1, "color", "cm-property"],
    ["application/x-unknown", "def x", 1, "def x", ""],
  ];
  for (const [mode, text, line, piece, cls] of cases) {
    await page.evaluate(([m, t]) => { window.__SCRATCH_EDITOR__.setOption("mode", m); window.__SCRATCH_EDITOR__.setValue(t); }, [mode, text]);
    const r = await rows("__SCRATCH_EDITOR__");
    assert.equal(styleOf(r, line, piece), cls, `${mode}: ${piece}`);
  }
});

test("folding hides deeper lines and the gutter toggles it", async () => {
  await page.evaluate((text) => { const cm = window.__SCRATCH_EDITOR__; cm.setOption("mode", "python"); cm.setValue(text); }, PYTHON);
  await page.click(".CodeMirror >> nth=1 >> button[aria-label='Toggle fold for line 4']");
  let r = await rows("__SCRATCH_EDITOR__");
  assert.deepEqual(r.map((x) => x[0]), ["1", "2", "3", "4", "10"]);
  await page.evaluate(() => window.__SCRATCH_EDITOR__.foldCode(3));
  r = await rows("__SCRATCH_EDITOR__");
  assert.equal(r.length, 10);
});

test("search is case-insensitive and replace changes the document", async () => {
  const result = await page.evaluate(() => {
    const cm = window.__SCRATCH_EDITOR__;
    let changes = 0;
    cm.on("change", () => { changes++; });
    const cursor = cm.getSearchCursor("READY");
    const found = cursor.findNext();
    const from = cursor.from();
    const to = cursor.to();
    cursor.replace("prepared");
    const again = cm.getSearchCursor("ready").findNext();
    let findEvents = 0;
    cm.on("find", () => { findEvents++; });
    cm.execCommand("find");
    return { found, from, to, changes, again, findEvents, value: cm.getValue() };
  });
  assert.equal(result.found, true);
  assert.deepEqual(result.from, { line: 6, ch: 31 });
  assert.deepEqual(result.to, { line: 6, ch: 36 });
  assert.equal(result.changes, 1);
  assert.equal(result.again, false);
  assert.equal(result.findEvents, 1);
  assert.match(result.value, /state='prepared'/);
});

test("typing and Tab edit the document through the overlaid text area", async () => {
  await page.evaluate(() => { const cm = window.__SCRATCH_EDITOR__; cm.setValue("x = 1"); cm.setCursor({ line: 0, ch: 0 }); cm.focus(); });
  await page.keyboard.press("Tab");
  await page.keyboard.type("y = 2\n");
  const value = await page.evaluate(() => window.__SCRATCH_EDITOR__.getValue());
  assert.equal(value, "  y = 2\nx = 1");
  const r = await rows("__SCRATCH_EDITOR__");
  assert.equal(styleOf(r, 1, "2"), "cm-number");
});

test("the read-only view shows inspected source and ignores Tab", async () => {
  const state = await page.evaluate(() => {
    const cm = window.__VANDR_PUBLIC_EDITOR__;
    const before = cm.getValue();
    cm.setValue(null);
    const emptyRows = cm.wrapper.querySelectorAll(".CodeMirror-line").length;
    cm.setValue("fn main() {\n    println!(\"inspected\");\n}\n");
    cm.setOption("mode", "text/x-rustsrc");
    cm.focus();
    return { before, emptyRows };
  });
  await page.keyboard.press("Tab");
  assert.equal(state.before, "Select a changed source file to inspect.");
  assert.equal(state.emptyRows, 1);
  assert.equal(await page.evaluate(() => window.__VANDR_PUBLIC_EDITOR__.getValue()),
    "fn main() {\n    println!(\"inspected\");\n}\n");
});

test("no network request is made and the page is captured", async () => {
  await page.evaluate((text) => { const cm = window.__SCRATCH_EDITOR__; cm.setOption("mode", "python"); cm.setValue(text); }, PYTHON);
  if (process.env.EDITOR_SCREENSHOT) await page.screenshot({ path: process.env.EDITOR_SCREENSHOT });
  assert.deepEqual(requests.filter((u) => !u.startsWith("file:")), []);
});
