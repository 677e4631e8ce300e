// Where the local control plane keeps its state and where its socket lies.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"

namespace headless::domain {

// The binding read from the appliance bootstrap file; only the values the
// storage-boundary check relies on.
struct ApplianceBootstrapContext {
    std::string binding_ref;
    std::filesystem::path portable_runtime_store_path;
    std::filesystem::path customer_workspace_root;
};

// The local model runtime's own address, where discovery finds it too.
inline constexpr std::string_view DEFAULT_LOCAL_MODEL_ENDPOINT = "http://127.0.0.1:11434";

struct ControlPlaneConfig {
    std::filesystem::path state_root;
    std::filesystem::path socket_path;
    std::string instance_label;
    std::optional<std::filesystem::path> portable_runtime_store_path;
    bool appliance_mode = false;
    std::optional<std::filesystem::path> appliance_bootstrap_path;
    std::optional<ApplianceBootstrapContext> appliance_bootstrap_context;
    std::optional<std::string> appliance_binding_ref;
    // Where the local model runtime answers: its HTTP API on loopback.
    std::string local_model_endpoint = std::string(DEFAULT_LOCAL_MODEL_ENDPOINT);

    // Every path under $HOME; fails only when HOME is not set.
    static std::expected<ControlPlaneConfig, ControlPlaneError> user_default();
    // user_default for a program that can be given the path another way:
    // a HOME that is unset, empty or not absolute gives no paths to use (a
    // relative one would be taken from wherever the program runs), and is
    // refused, saying which and then `way_on`, the program's own option.
    static std::expected<ControlPlaneConfig, ControlPlaneError> user_default_or(std::string_view way_on);
    // State and socket under the given root.
    static ControlPlaneConfig isolated(std::filesystem::path root);
};

// Checks that the state root is the "control-plane" directory beside the file
// or directory that binds the appliance. Reads the metadata of at most one path.
std::expected<void, ControlPlaneError> validate_appliance_storage_boundary(const ControlPlaneConfig& config);

}  // namespace headless::domain
