// Small operations over lists of texts that identity digests and checks share.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace headless::util {

// Ascending byte order, repeated entries removed.
inline void sort_unique(std::vector<std::string>& list) {
    std::ranges::sort(list);
    auto repeated = std::ranges::unique(list);
    list.erase(repeated.begin(), repeated.end());
}

inline bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

}  // namespace headless::util
