// vandr-desktop's secondary windows: Settings, the Administrative Console and
// the Artifact Viewer, one of each at most (the label is the identity). Each
// opener creates its window or brings the open one to the front; errors are
// texts for the caller (menu, command or proof hook) to report.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/windows.hpp"

namespace desktop::app {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view SETTINGS_WINDOW_LABEL = "vandr-settings";
inline constexpr std::string_view CONSOLE_WINDOW_LABEL = "vandr-administrative-console";
inline constexpr std::string_view ARTIFACT_WINDOW_LABEL = "vandr-artifact-consumption";

enum class SecondaryRole { AdministrativeConsole, Settings, ArtifactViewer };

// The windows of the running application; none before the window loop exists.
void set_running_windows(shell::Windows* windows);
shell::Windows* running_windows();

shell::WindowSpec main_window_spec();

// Tells the main window's page that a runtime was bound (the document event
// "vandr:runtime-binding-changed"), so its runtime choices read the binding
// at once; nothing when no window runs.
void announce_runtime_binding();

// The statement that tells a secondary page which surface it is
// (`window.__VANDR_SECONDARY_WINDOW__`), plus, for Settings under the native
// settings trace, the harness that drives and reports the runtime discovery.
std::string secondary_window_init_script(SecondaryRole role, const std::optional<std::string>& artifact_id);
// "index.html?window=artifact-consumption", with "&artifactId=" and the
// percent-encoded id when there is one.
std::string artifact_window_page(const std::optional<std::string>& artifact_id);

// One diagnostic line on stderr: `prefix` then the error.
void report(std::string_view prefix, const std::string& error);

std::expected<void, std::string> open_settings_window(shell::Windows& windows);
std::expected<void, std::string> open_administrative_console_window(shell::Windows& windows);
std::expected<void, std::string> open_artifact_consumption_window(shell::Windows& windows,
                                                                  std::optional<std::string> artifact_id);
// Null when no Settings window is open.
std::expected<void, std::string> close_settings_window(shell::Windows& windows);

}  // namespace desktop::app
