// Finds the client distribution profile a distribution may ship: the file the
// environment names, else one beside the program or up to five folders above
// it, else one in the GUI root. Handed to the page unchanged.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_native/records.hpp"

namespace desktop_native {

inline constexpr std::string_view DISTRIBUTION_PROFILE_FILE = "client_distribution_profile.json";

struct DistributionProfileSearch {
    std::optional<std::string> env_path;              // VUZEDUDU_DISTRIBUTION_PROFILE
    std::optional<std::filesystem::path> executable;  // the running program
    std::filesystem::path gui_root;
    // The live process's values.
    static DistributionProfileSearch from_process();
};

std::expected<DistributionProfileLookup, std::string> read_distribution_profile(const DistributionProfileSearch& search);

}  // namespace desktop_native
