// The desktop stores its control-plane endpoint once per process, so every
// test service of one test process listens on this one path, one after another.
#pragma once

#include <filesystem>

#include "app/startup.hpp"
#include "temp_dir.hpp"

namespace desktop::testing {

inline std::filesystem::path process_control_plane_socket() {
    static const std::filesystem::path path = [] {
        if (auto set = desktop::app::control_plane_endpoint()) return *set;
        static const test_support::TempDir dir("vandr-desktop-sock");
        std::filesystem::path p = dir / "cp.sock";
        (void)desktop::app::set_control_plane_endpoint(p);
        return p;
    }();
    return path;
}

}  // namespace desktop::testing
