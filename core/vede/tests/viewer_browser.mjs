// The headless chromium both viewer scripts drive: a fresh profile, no
// network services, a fixed window. Every wait ends on its condition; the
// deadline (as the page tests' in desktop/frontend/tests/page-server.mjs) only
// bounds a hang on a machine that carries other work.
import { chromium } from 'playwright-core';
import { capturesAgain } from '../../../desktop/frontend/tests/capture.mjs';

const WAIT_MS = 240_000;

export async function launch_viewer_browser(profile) {
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    viewport: { width: 1400, height: 1000 },
    timeout: WAIT_MS,
  });
  context.setDefaultTimeout(WAIT_MS);
  context.setDefaultNavigationTimeout(WAIT_MS);
  // Its pages' screenshots as the page tests take theirs.
  const newPage = context.newPage.bind(context);
  context.newPage = async (...args) => capturesAgain(await newPage(...args));
  return context;
}
