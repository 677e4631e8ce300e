// The desktop stores its control-plane endpoint once per process, so every
// test service of one test process listens on this one path, one after another.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/startup.hpp"

namespace desktop::testing {

inline std::filesystem::path process_control_plane_socket() {
    static const std::filesystem::path path = [] {
        if (auto set = desktop::app::control_plane_endpoint()) return *set;
        std::string tmpl = (std::filesystem::temp_directory_path() / "vandr-desktop-sock-XXXXXX").string();
        std::filesystem::path p = std::filesystem::path(::mkdtemp(tmpl.data())) / "cp.sock";
        (void)desktop::app::set_control_plane_endpoint(p);
        return p;
    }();
    return path;
}

}  // namespace desktop::testing
