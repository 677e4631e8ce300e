// The whole vandr-builder-desktop process: options, endpoint, the one window,
// and return URLs handed over by later invocations.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/window.hpp"

namespace pack_builder {

inline constexpr std::string_view APPLICATION_ID = "local.vandr.builder.desktop";
inline constexpr std::string_view PRODUCT_NAME = "Vandr Builder";
inline constexpr std::string_view PASSKEY_RETURN_EVENT = "builder-passkey-return";
// Lets WebKit's WebDriver drive the window (tests); any other argument the
// options do not know is skipped as before.
inline constexpr std::string_view AUTOMATION_FLAG = "--automation";

// The page's policy: the eight directives, the three scripts' digests added
// to the script sources.
std::string builder_content_security_policy(std::span<const desktop::shell::Asset> assets);

int run_builder(int argc, char** argv);

}  // namespace pack_builder
