// Text as the page lays it out, measured a character at a time, for the
// page tests and the window tests alike: the functions run in the page.

// Each character of `el`'s text with its box on the screen, as the page
// lays it out (runs in the page); with `undrawn`, also those drawn with no
// width (a space a line ends at), their box null, all in the text's order.
export function charBoxes(el, undrawn = false) {
  const out = [];
  const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    for (let i = 0; i < n.data.length; i += 1) {
      const range = document.createRange();
      range.setStart(n, i);
      range.setEnd(n, i + 1);
      const r = range.getClientRects()[0];
      if (r && r.width > 0) out.push({ c: n.data[i], left: r.left, right: r.right, top: r.top });
      else if (undrawn) out.push({ c: n.data[i], left: null, right: null, top: null });
    }
  }
  return out;
}

// How a row of My Work lays out, measured character by character (runs in
// the page, handed charBoxes): the row of the work whose request starts
// with `start`, the direction its request is set in, whether the shortening
// "…" stands at the end of the reader's line (the far left of its line when
// set right to left), and the character before each place the runtime
// cell's text goes on to a new line.
function layoutOf(start, boxes) {
  const row = [...document.querySelectorAll("[data-workspace-recent-work-list] tbody tr, [data-workspace-current-work-list] tbody tr")]
    .find((r) => r.querySelector(".summary")?.textContent.startsWith(start));
  if (!row) return null;
  const summary = row.querySelector(".summary");
  const chars = boxes(summary);
  const ellipsis = chars.find((b) => b.c === "…");
  const sameLine = chars.filter((b) => ellipsis && b !== ellipsis && b.c.trim() && Math.abs(b.top - ellipsis.top) < 3);
  const rtl = getComputedStyle(summary).direction === "rtl";
  const atLineEnd = Boolean(ellipsis) && sameLine.length > 0
    && sameLine.every((b) => (rtl ? b.left >= ellipsis.right - 1 : b.right <= ellipsis.left + 1));
  const runtimeCell = row.children[2];
  const runtime = boxes(runtimeCell);
  const breaksAfter = runtime.filter((b, i) => i + 1 < runtime.length && runtime[i + 1].top > b.top + 2).map((b) => b.c);
  return { rtl, atLineEnd, runtime: runtimeCell.textContent, breaksAfter };
}

// layoutOf as the text of a function of `start`, for the page to run.
export const ROW_LAYOUT = `(start) => (${layoutOf})(start, ${charBoxes})`;

// Requests longer than a row shows of one, in Hebrew and in Arabic.
export const RTL_REQUESTS = {
  hebrew: "בדוק את רישום סביבות הריצה ודווח על כל סביבה שאינה עונה בזמן, על כל מודל שאינו רשום, ועל כל הגדרה שהשתנתה מאז הבדיקה הקודמת של הצוות",
  arabic: "افحص سجل بيئات التشغيل وأبلغ عن كل بيئة لا تستجيب في الوقت المحدد، وعن كل نموذج غير مسجل، وعن كل إعداد تغير منذ الفحص السابق للفريق",
};
