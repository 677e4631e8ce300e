// The headless chromium both viewer scripts drive: a fresh profile, no
// network services, a fixed window.
import { chromium } from 'playwright-core';

export function launch_viewer_browser(profile) {
  return chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
    viewport: { width: 1400, height: 1000 },
  });
}
