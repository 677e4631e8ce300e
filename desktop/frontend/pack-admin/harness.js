// The asset store overlays on a page of their own, for their page tests. The
// markup is the main window's: its opening button and both shells are copied
// from /index.html, so what the tests drive is what the window ships.
const text = await (await fetch('../index.html')).text();
const main = new DOMParser().parseFromString(text, 'text/html');
document.querySelector('.toolbar').append(document.importNode(main.querySelector('[data-tresmill-user-open]'), true));
for (const shell of ['[data-tresmill-user-shell]', '[data-tresmill-admin-shell]']) {
  document.body.append(document.importNode(main.querySelector(shell), true));
}
await import('./tresmill-admin.js');
document.documentElement.dataset.panelsReady = 'true';
