// Strict unified diffs against exactly one existing text file: the parser,
// the line-exact applier and the summary a proposal carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_assistant/records.hpp"
#include "code_assistant/support.hpp"

namespace code_assistant {

struct DiffHunk {
    // Body lines whole, marker included; views into the parsed text.
    std::vector<std::string_view> lines;
    std::uint64_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
};

// Views into the patch text given to parse_unified_diff, which must outlive it.
struct ParsedPatch {
    std::string_view old_path;
    std::string_view new_path;
    std::vector<DiffHunk> hunks;
};

Outcome<ParsedPatch> parse_unified_diff(std::string_view patch_text);
Outcome<std::pair<std::uint64_t, std::uint64_t>> parse_hunk_range(std::string_view token, char sign);
// The new file text. Each kept line keeps its own line ending and added lines
// take the file's, so carriage-return files and a missing final line feed
// keep their bytes.
Outcome<std::string> apply_unified_diff(std::string_view file_text, std::string_view patch_text,
                                        std::string_view approved_path);
Outcome<DiffSummary> summarize_patch(const PatchRecord& patch);

// The canonical path of an existing regular file inside the workspace, after
// the traversal, credential-file and protected-file rules (on the given name
// and again on where it really leads).
Outcome<std::string> resolve_workspace_file(std::string_view workspace_root, std::string_view relative_path);
Outcome<void> reject_generated_file(std::string_view relative_path, std::string_view file_text);

}  // namespace code_assistant
