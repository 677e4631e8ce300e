// Chromium now and then refuses one capture ("Unable to capture screenshot",
// most often on a loaded machine) and takes the same picture when asked
// again: a screenshot is taken for a person to look at, so that refusal is
// asked once more, and nothing else is.
export async function capture(take) {
  try {
    return await take();
  } catch (error) {
    if (!/Unable to capture screenshot/.test(String(error && error.message))) throw error;
    return take();
  }
}

// `page` with its own screenshots taken as `capture` says.
export function capturesAgain(page) {
  const screenshot = page.screenshot.bind(page);
  page.screenshot = (...args) => capture(() => screenshot(...args));
  return page;
}
