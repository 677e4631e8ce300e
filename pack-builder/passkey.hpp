// The passkey hand-off: the launch URL checked before the browser opens it,
// the launcher that opens it, and the test that picks our return URLs out of
// the ones the desktop hands to the application. The answer itself is never
// judged here: the service verifies it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pack_builder {

// Deployment settings; the page's codec carries the same two values.
inline constexpr std::string_view BUILDER_WEB_HOST = "builder.vandr.test";
inline constexpr std::string_view BUILDER_WEB_ORIGIN = "https://builder.vandr.test";
inline constexpr std::string_view PASSKEY_RP_ID = BUILDER_WEB_HOST;
inline constexpr std::size_t MAX_HANDOFF_URL_BYTES = 44000;

// Opens one URL in the system browser; the error is the text the page sees.
using Launcher = std::function<std::expected<void, std::string>(const std::string& url)>;

// True when the URL is a launch URL of the builder web origin's root page.
bool is_passkey_launch_url(std::string_view url);

// Hands the URL to the person's `xdg-open` (desktop_native/desktop_opener.hpp)
// and waits for the opener alone; the browser it starts is never ended with it.
std::expected<void, std::string> open_in_browser(const std::string& url);

// True for "vandrbuilder://passkey/return..." (host and path exact).
bool is_builder_return_url(std::string_view url);

}  // namespace pack_builder
