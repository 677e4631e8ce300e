/*
 * Builds an ordered list of candidate paths and returns the first that is a regular file, parsed
 * as JSON. Missing candidates are passed over, but a file that exists and cannot be read or parsed
 * ends the search with an error, so a broken profile is not hidden by a later one.
 */
#include "desktop_native/distribution_profile.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop_native/locations.hpp"
#include "json/utf8.hpp"

namespace desktop_native {

namespace fs = std::filesystem;

DistributionProfileSearch DistributionProfileSearch::from_process() {
    return {utf8_env("VUZEDUDU_DISTRIBUTION_PROFILE"), executable_path(), desktop_native::gui_root()};
}

std::expected<DistributionProfileLookup, std::string> read_distribution_profile(const DistributionProfileSearch& search) {
    std::vector<fs::path> candidates;
    if (search.env_path) candidates.emplace_back(*search.env_path);
    if (search.executable && search.executable->has_parent_path()) {
        fs::path folder = search.executable->parent_path();
        // For /opt/x/bin/app this adds /opt/x/bin, /opt/x, /opt and /, then stops early because
        // the parent of / is / itself.
        for (int i = 0; i < 6; ++i) {
            candidates.push_back(folder / DISTRIBUTION_PROFILE_FILE);
            fs::path up = folder.parent_path();
            if (up == folder || up.empty()) break;
            folder = up;
        }
    }
    candidates.push_back(search.gui_root / DISTRIBUTION_PROFILE_FILE);

    DistributionProfileLookup out;
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        fs::path path = fs::canonical(candidate, ec);
        // A path that cannot be resolved, usually because it is missing, is still listed as given.
        if (ec) path = candidate;
        // Shown as display text: a byte that is not UTF-8 becomes U+FFFD.
        std::string shown = lossy_utf8(path.string());
        // Two candidates can resolve to one file; it is tried and listed once.
        if (std::find(out.checked_paths.begin(), out.checked_paths.end(), shown) != out.checked_paths.end()) continue;
        out.checked_paths.push_back(shown);
        if (!fs::is_regular_file(path, ec)) continue;
        // The reader adds one to its limit, so the largest value itself would wrap to zero.
        auto text = read_file_bounded(path, std::numeric_limits<std::size_t>::max() - 1);
        if (!text) return std::unexpected(fill("failed to read {}: {}", {shown, text.error()}));
        if (!json::utf8::valid(*text))
            return std::unexpected(fill("failed to read {}: stream did not contain valid UTF-8", {shown}));
        auto profile = json::parse(*text);
        if (!profile) return std::unexpected(fill("failed to parse {}: {}", {shown, profile.error().to_string()}));
        out.found = true;
        out.source_path = shown;
        out.profile = std::move(*profile);
        return out;
    }
    // Finding nothing is a success: the answer lists the paths tried.
    return out;
}

}  // namespace desktop_native
