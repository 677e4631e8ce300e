// The asset store panels of the main window: the user plane ("Governed Pack
// Library") and the administration panels. Neither decides anything: every
// decision is a desktop command; the panels show what the commands answer.
import { startAdministration } from './administration.js';
import { secondaryWindow } from './shared.js';
import { startUserPlane } from './user-plane.js';

function start() {
  if (secondaryWindow()) return;
  const adminShell = document.querySelector('[data-tresmill-admin-shell]');
  if (adminShell) window.TresmillAdministration = startAdministration(adminShell);
  const userShell = document.querySelector('[data-tresmill-user-shell]');
  if (userShell) window.TresmillUserPlane = startUserPlane(userShell);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
