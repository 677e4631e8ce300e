// A private temporary directory, removed with everything in it. Always under
// /tmp, whatever TMPDIR says: sockets inside it must keep their paths short.
// Its path is canonical, so tests may compare it with paths the code resolves.
#pragma once

#include <filesystem>
#include <string_view>

namespace test_support {

class TempDir {
public:
    // "/tmp/<prefix>-XXXXXX"; a prefix tells one area's leftovers from another's.
    explicit TempDir(std::string_view prefix = "vandr-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Removes `root` and everything below it, first giving the owner back the
// rights a test took away (a folder made 0500 or 000 cannot be emptied).
// Never throws: it runs in destructors.
void remove_tree(const std::filesystem::path& root) noexcept;

}  // namespace test_support
