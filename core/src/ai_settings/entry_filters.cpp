/*
 * Picks out the file names that exist as regular files under a root directory.
 */
#include "ai_settings/entry_filters.hpp"

#include <system_error>

namespace ai_settings {

std::vector<std::string> present_manifest_files(const std::filesystem::path& root, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // Passing an error code makes a failed lookup return false instead of throwing, so that
        // name is just left out.
        std::error_code ec;
        if (std::filesystem::is_regular_file(root / name, ec)) out.push_back(name);
    }
    return out;
}

}  // namespace ai_settings
