// Small text helpers shared by the integration helper's checks.
#pragma once

#include <string>
#include <string_view>

namespace integration_helper {

// ASCII letters A-Z lowered; every other byte unchanged.
inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace integration_helper
