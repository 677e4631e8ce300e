// Read-only views of the workspace's repository: its context (branch, head,
// changed files, project markers) and one changed file with its diff.
#pragma once

#include <string_view>
#include <vector>

#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

inline constexpr std::size_t CHANGED_FILES_CAP = 200;
// The package manifest of the desktop application, relative to the workspace.
inline constexpr std::string_view DESKTOP_PACKAGE_MANIFEST = "src-tauri/Cargo.toml";

Outcome<std::vector<ChangedFileEntry>> parse_porcelain_status(std::string_view output);
Outcome<RepositoryContextProjection> build_repository_context(std::string_view workspace_root);
// code_assistant_repository_context
Outcome<RepositoryContextProjection> repository_context_command();
// code_assistant_source_inspection
Outcome<SourceInspectionProjection> inspect_source(const SourceInspectionInput& input);

}  // namespace code_assistant
