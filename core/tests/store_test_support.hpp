// Temporary store roots and small file helpers for the canonical store tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace store_test {

namespace fs = std::filesystem;

using test_support::TempDir;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces whatever the file held; the stream flushes and closes on return, so a slurp right after
// sees the new bytes.
inline void spit(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Splits without the newlines and keeps blank lines: "a\n\nb\n" gives "a", "", "b", with no empty
// entry after the final newline.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        // An unterminated last line still counts; start then passes the end and the loop stops.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Whether some process waits for a flock on the file with this inode.
inline bool someone_waits_on(std::uint64_t inode) {
    // The colon and space bound the number, so inode 42 does not match ":142 " or ":421 ".
    const std::string tail = ":" + std::to_string(inode) + " ";
    for (const auto& line : lines_of(slurp("/proc/locks")))
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(tail) != std::string::npos)
            return true;
    return false;
}

// A symlink is not followed, and a missing path gives 07777, since its permissions are
// perms::unknown (0xFFFF).
inline unsigned mode_of(const fs::path& p) {
    return static_cast<unsigned>(fs::symlink_status(p).permissions()) & 07777;
}

}  // namespace store_test
