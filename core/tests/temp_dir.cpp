#include "temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace test_support {

namespace {

// Gives the owner every right on `dir` and the folders below it (never
// following links), so that their entries can be listed and unlinked.
void open_up(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code status_ec;
        if (fs::is_directory(it->symlink_status(status_ec))) open_up(it->path());
    }
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const fs::path& root) noexcept {
    if (root.empty()) return;
    try {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(root, ec))) open_up(root);
        fs::remove_all(root, ec);
    } catch (...) {
        // A destructor must not throw; what stays behind is only a leftover in /tmp.
    }
}

}  // namespace test_support
