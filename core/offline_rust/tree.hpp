// The offline Rust dependency package: its embedded manifest and contract, and
// the check that a dependency root holds exactly that package.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "offline_rust/records.hpp"

namespace offline_rust {

inline constexpr std::string_view DISTRIBUTION_DENIED = "OFFLINE_RUST_DISTRIBUTION_DENIED";
// A refusal: the code is always DISTRIBUTION_DENIED; `why` says which check
// failed and on what, for the person, where the check knows (empty else).
struct Denied {
    std::string why;
};

// The manifest and contract texts a check runs against: the embedded ones, or
// others given by a caller (tests, benchmarks).
struct Documents {
    std::string_view manifest;
    std::string_view contract;
};
Documents embedded_documents();

struct Contract {
    Policy policy;
    Platform platform;
};
std::expected<Contract, Denied> verify_contract(std::string_view platform_id, Documents docs = embedded_documents());
std::expected<void, Denied> check_distribution_files(const std::map<std::string, Asset>& files, bool windows);
std::expected<std::string, Denied> file_set_sha256(const std::map<std::string, Asset>& files);

// Why a package's folder does not hold what it should, in a person's words,
// shared by the checks of both packages: the walk's own refusal
// (`refused`), else a path two entries had (`twice`), else the entry it
// stopped at (`last`, a link, a folder the package has no place for, another
// kind of file, or one unread).
std::string package_walk_refusal(std::string_view root, std::string_view refused, std::string_view twice,
                                 std::string_view last);
// The first file expected and not found, or found and not expected, and
// then `lays_one_out` (how the package is laid out anew); empty when the two
// are the same.
std::string package_listing_refusal(std::string_view root, const std::set<std::string>& expected,
                                    const std::set<std::string>& found, std::string_view lays_one_out);

// How an offline dependency package is laid out.
inline constexpr std::string_view LAYS_OUT_DEPENDENCIES =
    "python3 scripts/offline-rust-package.py assemble NEW_FOLDER lays one out from this machine's Debian Rust "
    "toolchain";

struct VerifiedTree {
    TreeReport report;
    std::filesystem::path root;      // canonical
    std::filesystem::path compiler;  // root/toolchain/bin/rustc
};
std::expected<VerifiedTree, Denied> verify_tree(const std::filesystem::path& root, std::string_view platform_id,
                                                Documents docs = embedded_documents());
std::expected<void, Denied> verify_tree_report(const TreeReport& report, Documents docs = embedded_documents());

}  // namespace offline_rust
