#include "shell/page_scripts.hpp"

#include "shell/commands.hpp"

namespace desktop::shell {

std::string bridge_guard_script() {
    const std::string bound = std::to_string(MAX_CALL_CHARS);
    // The page's own later changes cannot reach the original sender: it is
    // held here, and the replaced method can be neither written nor removed.
    return R"((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandr;
  if (!handler) return;
  const proto = Object.getPrototypeOf(handler);
  const send = Function.prototype.call.bind(proto.postMessage);
  const refuse = (error) => Promise.reject(new Error(JSON.stringify({ error })));
  const postMessage = { postMessage(message) {
    if (typeof message !== 'string') return refuse('invalid command call: not a string');
    if (message.length > )" + bound + R"() return refuse('invalid command call: longer than )" + bound + R"( characters');
    return send(this, message);
  } }.postMessage;
  Object.defineProperty(proto, 'postMessage', { value: postMessage, writable: false, configurable: false, enumerable: true });
})();)";
}

const std::string_view RELOADED_NOTICE_SCRIPT = R"((() => {
  if (document.getElementById('vandr-reloaded-notice')) return;
  const bar = document.createElement('div');
  bar.id = 'vandr-reloaded-notice';
  bar.setAttribute('role', 'alert');
  bar.style.cssText = 'position:fixed;top:0;left:0;right:0;z-index:2147483647;display:flex;align-items:center;'
    + 'gap:16px;padding:10px 16px;background:#fff4d6;color:#3d2e00;border-bottom:1px solid #d9b650;'
    + 'box-shadow:0 2px 8px rgba(0,0,0,.18);font:14px/1.4 system-ui,sans-serif';
  const text = document.createElement('p');
  text.style.cssText = 'flex:1;margin:0';
  text.textContent = 'This window stopped unexpectedly and was loaded again. Your work as the service recorded it '
    + 'is shown again; anything not yet submitted has to be entered again.';
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'Dismiss';
  close.style.cssText = 'font:inherit;padding:4px 12px;cursor:pointer';
  close.addEventListener('click', () => bar.remove());
  bar.append(text, close);
  document.body.appendChild(bar);
})();)";

const std::string_view STOPPED_PAGE_HTML =
    "<!doctype html><meta charset=utf-8><title>Stopped</title><body style=\"font:15px system-ui,sans-serif;"
    "padding:32px\"><p>This window stopped unexpectedly, twice in a row, and is not loaded again.</p>"
    "<p>Close the window and open it again; your work as the service recorded it is kept.</p>";

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) units += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
    return units;
}

}  // namespace desktop::shell
