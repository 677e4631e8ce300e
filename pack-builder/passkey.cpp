#include "passkey.hpp"

#include <chrono>

#include "desktop_native/desktop_opener.hpp"

namespace pack_builder {
namespace {

// Characters a URL may hold as written (RFC 3986 plus the percent sign).
bool url_character(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) return false;
    switch (c) {
        case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
        default: return true;
    }
}

}  // namespace

bool is_passkey_launch_url(std::string_view url) {
    // The exact beginning fixes scheme, host, no port, path "/" and no query;
    // the fragment follows at once.
    const std::string prefix = std::string(BUILDER_WEB_ORIGIN) + "/#v=1&handoff=";
    if (url.size() > MAX_HANDOFF_URL_BYTES || !url.starts_with(prefix)) return false;
    std::size_t hashes = 0;
    for (unsigned char c : url) {
        if (!url_character(c)) return false;
        if (c == '#') ++hashes;
    }
    return hashes == 1;
}

std::expected<void, std::string> open_in_browser(const std::string& url) {
    // An opener still running at the end of the wait keeps the browser in
    // the foreground: the page is up, so the hand-off counts as made.
    auto opened = desktop_native::open_on_desktop(url, std::chrono::seconds(60));
    if (!opened) return std::unexpected("Launcher " + opened.error().text());
    return {};
}

bool is_builder_return_url(std::string_view url) {
    // Scheme, host and path each exactly as written, letter case included.
    auto colon = url.find("://");
    if (colon == std::string_view::npos || url.substr(0, colon) != "vandrbuilder") return false;
    std::string_view rest = url.substr(colon + 3);
    auto end = rest.find_first_of("/?#");
    if (rest.substr(0, end) != "passkey") return false;
    if (end == std::string_view::npos) return false;
    rest = rest.substr(end);
    return rest.substr(0, rest.find_first_of("?#")) == "/return";
}

}  // namespace pack_builder
