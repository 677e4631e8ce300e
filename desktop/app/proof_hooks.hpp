// The setup hook: nothing in an ordinary run; under the diagnostic
// environment variables it opens windows or help routes at start and injects
// small scripts that call proof entry points a page may expose. The hooks
// only do what a person could also do; they never change stored data.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/windows.hpp"

namespace desktop::app {

// Only a failure to open the Settings window under the native settings trace
// is an error (start-up is abandoned); everything else is a line on stderr.
std::expected<void, std::string> install_proof_hooks(shell::Windows& windows);

// The scripts, with their values written as JSON string literals.
std::string dock_safe_proof_script(std::string_view step);
std::string action_guidance_proof_script(std::string_view scenario, std::string_view mode);
std::string export_proof_script(std::string_view step);
std::string vertex_proof_script();

}  // namespace desktop::app
