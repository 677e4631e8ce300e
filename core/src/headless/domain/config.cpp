/*
 * Builds the control plane's path configuration, either under HOME or under a given root, and
 * checks where an appliance's state root lies. The check compares paths as lists of components,
 * purely as text, and touches the file system only after the text comparison has passed. It has
 * two branches: without a bootstrap context the state root is measured against the bootstrap file,
 * with one it is measured against the customer workspace root. Factories do not call the check, so
 * a caller has to run it on the finished configuration.
 */
#include "headless/domain/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/app_data.hpp"

namespace headless::domain {

namespace fs = std::filesystem;

namespace {

// With process id 4711 this gives "control-plane-4711"; configurations built in the same process
// share the label.
std::string process_instance_label() { return "control-plane-" + std::to_string(static_cast<long long>(::getpid())); }

// A path as its components: repeated separators, a trailing separator and
// "." components make no difference; ".." stays as written.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    const std::string& s = p.native();
    // The root is kept as a component of its own, so "/a/b" and "a/b" stay different. "/a//b/./c/"
    // becomes "/", "a", "b", "c".
    if (!s.empty() && s.front() == '/') out.emplace_back("/");
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == '/') ++i;
        std::size_t j = i;
        while (j < s.size() && s[j] != '/') ++j;
        std::string_view part(s.data() + i, j - i);
        if (!part.empty() && part != ".") out.emplace_back(part);
        i = j;
    }
    return out;
}

// Components of the parent; none for an empty path or a root.
std::optional<std::vector<std::string>> parent_components(const fs::path& p) {
    auto c = components(p);
    // A relative path of one component, such as "state.json", is not refused: its parent is an
    // empty list, which differs from no parent.
    if (c.empty() || (c.size() == 1 && c[0] == "/")) return std::nullopt;
    c.pop_back();
    return c;
}

// With the parent "/", "srv", the state roots "/srv/control-plane" and "/srv//control-plane/"
// match. "/srv/x/../control-plane" does not, because ".." is compared as text.
bool is_state_root_beside(const std::vector<std::string>& parent, const fs::path& state_root) {
    auto expected = parent;
    expected.emplace_back("control-plane");
    return expected == components(state_root);
}

ControlPlaneError security(std::string_view code) { return {ControlPlaneError::Kind::Security, std::string(code)}; }
ControlPlaneError integrity(std::string_view code) { return {ControlPlaneError::Kind::Integrity, std::string(code)}; }

}  // namespace

std::expected<ControlPlaneConfig, ControlPlaneError> ControlPlaneConfig::user_default() {
    const char* home_env = std::getenv("HOME");
    if (home_env == nullptr) {
        return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::InvalidRequest, "HOME is unavailable"));
    }
    fs::path home(home_env);
    ControlPlaneConfig c;
    c.state_root = home / "Library" / "Application Support" / "Quenvale" / "control-plane";
    c.socket_path = home / ".vandr" / "run" / "control-plane.sock";
    c.instance_label = process_instance_label();
    c.portable_runtime_store_path = home / "Library" / "Application Support" / "local.vandr.agent.runtime.surface" /
                                    "portable-runtimes" / "portable-runtime-store.json";
    return c;
}

std::expected<ControlPlaneConfig, ControlPlaneError> ControlPlaneConfig::user_default_or(std::string_view way_on) {
    const auto fault = platform::home_fault();
    // The fault is looked up first because user_default itself refuses only a missing HOME.
    if (!fault) return user_default();
    return std::unexpected(ControlPlaneError(ControlPlaneError::Kind::InvalidRequest,
                                             *fault + ", so the default paths under it are unknown; " +
                                                 std::string(way_on) + ", or set HOME to your home folder"));
}

ControlPlaneConfig ControlPlaneConfig::isolated(fs::path root) {
    ControlPlaneConfig c;
    // The socket path has to be derived before root is moved from on the next line. For the root
    // "/tmp/t1" it is "/tmp/t1/run/control-plane.sock".
    c.socket_path = root / "run" / "control-plane.sock";
    c.state_root = std::move(root);
    c.instance_label = process_instance_label();
    return c;
}

std::expected<void, ControlPlaneError> validate_appliance_storage_boundary(const ControlPlaneConfig& config) {
    if (!config.appliance_bootstrap_context) {
        // Outside appliance mode and without a context there is no boundary to keep, so any state
        // root passes.
        if (!config.appliance_mode) return {};
        if (!config.appliance_bootstrap_path) {
            return std::unexpected(security("APPLIANCE_BOOTSTRAP_PATH_REQUIRED"));
        }
        auto parent = parent_components(*config.appliance_bootstrap_path);
        if (!parent) return std::unexpected(integrity("APPLIANCE_BOOTSTRAP_PATH_INVALID"));
        if (!is_state_root_beside(*parent, config.state_root)) {
            return std::unexpected(security("APPLIANCE_UNBOUND_STORAGE_BOUNDARY_MISMATCH"));
        }
        // While unbound, the bootstrap file must not exist yet.
        struct stat st {};
        if (::stat(config.appliance_bootstrap_path->c_str(), &st) == 0) {
            return std::unexpected(security("APPLIANCE_UNBOUND_STORAGE_BOUNDARY_MISMATCH"));
        }
        return {};
    }

    // From here on the context decides, whatever appliance_mode says; the bootstrap path is not
    // consulted.
    const auto& ctx = *config.appliance_bootstrap_context;
    if (!config.appliance_binding_ref || *config.appliance_binding_ref != ctx.binding_ref) {
        return std::unexpected(security("APPLIANCE_BOOTSTRAP_CONTEXT_OVERRIDE_DENIED"));
    }
    // The configured store must be present and must name the same path as the context. Comparing
    // components lets a doubled or trailing separator through as equal.
    if (!config.portable_runtime_store_path ||
        components(*config.portable_runtime_store_path) != components(ctx.portable_runtime_store_path)) {
        return std::unexpected(security("APPLIANCE_BOOTSTRAP_CONTEXT_OVERRIDE_DENIED"));
    }
    // The state root must be a sibling of the workspace root: for "/srv/q/workspace" it has to be
    // "/srv/q/control-plane".
    auto parent = parent_components(ctx.customer_workspace_root);
    if (!parent) return std::unexpected(integrity("APPLIANCE_CUSTOMER_WORKSPACE_ROOT_INVALID"));
    if (!is_state_root_beside(*parent, config.state_root)) {
        return std::unexpected(security("APPLIANCE_STORAGE_BOUNDARY_MISMATCH"));
    }
    struct stat st {};
    if (::lstat(config.state_root.c_str(), &st) != 0) {
        // A state root that does not exist yet is accepted, since its place has already been
        // checked. Other failures are reported as I/O errors with their error number.
        if (errno == ENOENT) return {};
        return std::unexpected(ControlPlaneError::from_io(std::error_code(errno, std::system_category())));
    }
    // Something other than a directory, such as a regular file, gets the same code as a state root
    // in the wrong place.
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(security("APPLIANCE_STORAGE_BOUNDARY_MISMATCH"));
}

}  // namespace headless::domain
