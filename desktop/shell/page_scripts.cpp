#include "shell/page_scripts.hpp"

#include "shell/commands.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.hpp"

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

namespace {

// The notice's text while `calls` steps the page had sent before it stopped
// are still under way: what is shown may still change. Of the steps that
// ended, `unanswered` went without a word back: what they did may have
// been recorded after the read that followed.
std::string reloaded_text(std::size_t calls, std::size_t unanswered, const ReloadedWords& words) {
    auto or_default = [](const std::string& said, std::string_view otherwise) {
        return said.empty() ? std::string(otherwise) : said;
    };
    std::string text = "This window stopped unexpectedly and was loaded again. " + or_default(words.lost, DEFAULT_RELOADED_LOST);
    if (calls == 1)
        text += " A step it had sent before it stopped is still under way: " +
                or_default(words.after_one, DEFAULT_RELOADED_AFTER_ONE);
    if (calls > 1)
        text += " " + std::to_string(calls) + " steps it had sent before it stopped are still under way: " +
                or_default(words.after_many, DEFAULT_RELOADED_AFTER_MANY);
    if (unanswered > 0)
        text += std::string(unanswered == 1 ? " A step it had sent before it stopped went"
                                            : " Steps it had sent before it stopped went") +
                " unanswered: " + or_default(words.after_unanswered, DEFAULT_RELOADED_AFTER_UNANSWERED);
    return text;
}

std::string js(std::string_view text) { return json::Value(std::string(text)).to_compact(); }

}  // namespace

std::string heartbeat_script() {
    // A string, as the bridge guard lets only strings through any handler.
    return R"((() => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vandrBeat;
  if (!h) return;
  const beat = () => { try { Promise.resolve(h.postMessage('beat')).catch(() => {}); } catch { /* page leaving */ } };
  beat();
  setInterval(beat, )" + std::to_string(BEAT_INTERVAL_MS) + R"();
})();)";
}

std::string page_event_script(std::string_view event, const json::Value& payload) {
    json::Object detail;
    detail.insert_or_assign("event", std::string(event));
    detail.insert_or_assign("payload", payload);
    // JSON text is a script expression; the page's policy does not govern
    // scripts the application itself evaluates.
    return "window.dispatchEvent(new CustomEvent(\"vandr:event\", {detail: " +
           json::Value(std::move(detail)).to_compact() + "}));";
}

std::string notice_bar_script(std::string_view id, std::string_view text) {
  return R"((() => {
  const id = )" + js(id) + R"(;
  const said = )" + js(text) + R"(;
  const shown = document.getElementById(id);
  if (shown) { shown.querySelector('p').textContent = said; return; }
  const bar = document.createElement('div');
  bar.id = id;
  bar.setAttribute('role', 'alert');
  // In the page's flow above everything else: it moves the page down
  // rather than lying over its header, and grows with its text.
  bar.style.cssText = 'position:relative;flex:none;box-sizing:border-box;width:100%;display:flex;align-items:center;'
    + 'gap:16px;padding:10px 16px;background:#fff4d6;color:#3d2e00;border-bottom:1px solid #d9b650;'
    + 'font:14px/1.4 system-ui,sans-serif';
  const text = document.createElement('p');
  text.style.cssText = 'flex:1;min-width:0;margin:0;overflow-wrap:anywhere';
  text.textContent = said;
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = 'Dismiss';
  close.style.cssText = 'flex:none;font:inherit;padding:4px 12px;cursor:pointer';
  close.addEventListener('click', () => bar.remove());
  bar.append(text, close);
  document.body.prepend(bar);
})();)";
}

std::string reloaded_notice_script(std::size_t calls_under_way, std::size_t unanswered, const ReloadedWords& words) {
    const std::string text = reloaded_text(calls_under_way, unanswered, words);
    // Shown once: a second load of the same page keeps the bar it has.
    return "if (!document.getElementById('vandr-reloaded-notice')) " + notice_bar_script("vandr-reloaded-notice", text);
}

std::string earlier_page_call_ended_script(std::size_t calls_under_way, std::size_t unanswered, const ReloadedWords& words) {
    json::Object payload;
    payload.insert_or_assign("calls_under_way", static_cast<std::uint64_t>(calls_under_way));
    return "(() => { const text = document.querySelector('#vandr-reloaded-notice p'); if (text) text.textContent = " +
           js(reloaded_text(calls_under_way, unanswered, words)) + "; })();" +
           page_event_script(EARLIER_PAGE_CALL_ENDED_EVENT, json::Value(std::move(payload)));
}

bool went_unanswered(const std::expected<std::string, std::string>& answer) {
    if (answer) return false;
    // The client's words for a service that took the request and said
    // nothing within its time, as the page's own sentences read them.
    for (std::string_view silent : {"did not answer in time", "timed out", "Resource temporarily unavailable"})
        if (answer.error().find(silent) != std::string::npos) return true;
    return false;
}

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
