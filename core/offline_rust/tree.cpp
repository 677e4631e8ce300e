/*
 * Decides whether a folder holds exactly the offline dependency package that a pair of documents
 * describes. verify_contract comes first: it parses the manifest, ties the contract to it by
 * digest and picks one platform's file table, which the later steps take as their list.
 * verify_tree then walks the folder, compares the names found with that table, and last reads and
 * hashes the files, so contents are read only once the listing agrees. verify_tree_report holds an
 * earlier report against the documents without touching the disk. Refusals travel as Denied, with
 * a reason text where the step has one.
 */
#include "offline_rust/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "platform/directory_walk.hpp"
#include "platform/fd_io.hpp"

namespace offline_rust {

namespace embedded {
std::string_view distribution_manifest();
std::string_view dependency_contract();
}  // namespace embedded

namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<Denied>;

// 512 * 1024 * 1024 bytes. verify_tree's refusal spells this limit out as "512 MiB", so the two
// change together.
constexpr std::uint64_t kMaxFileBytes = 536'870'912;
// Bounds both the manifest's table and the number of regular files the walk will collect.
constexpr std::size_t kMaxFiles = 4096;

// An unknown platform gives an empty view. verify_contract refuses on that, and verify_tree uses
// it to tell a wrong platform name from documents that do not hold.
std::string_view host_of(std::string_view platform) {
    if (platform == "MACOS_ARM64") return "aarch64-apple-darwin";
    if (platform == "DEBIAN_13_AMD64") return "x86_64-unknown-linux-gnu";
    if (platform == "WINDOWS_AMD64") return "x86_64-pc-windows-msvc";
    return {};
}

// Expects the part of a name before its first dot, in any case: "nul.txt" arrives as "nul" and is
// reserved. COM1 to COM9 and LPT1 to LPT9 match, while "COM10" has five characters and passes.
bool reserved_device(std::string stem) {
    for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// The path must be one that verify_contract requires in the table, because verify_tree looks it up
// with at().
std::string compiler_rel(bool windows) { return windows ? "toolchain/bin/rustc.exe" : "toolchain/bin/rustc"; }

// An entry of the walk: not a link, ours, not writable by group or others.
bool trusted_entry(const struct stat& st) {
    return !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::string package_walk_refusal(std::string_view root, std::string_view refused, std::string_view twice,
                                 std::string_view last) {
    const std::string at(root);
    // The visitor records `last` before it refuses an entry, so both can be set. The more exact
    // reason has to be tested first.
    if (!refused.empty()) return at + ": " + std::string(refused);
    if (!twice.empty())
        return at + ": " + std::string(twice) + " is there twice, as a '\\' in a name reads as '/': the one " +
               "named with '\\' is no part of the package";
    // No entry was reached at all, so the fault lies with reading the folder itself.
    if (last.empty()) return at + " could not be read";
    return at + ": the package has no place for " + std::string(last) +
           " (a link, a folder it does not hold, or another kind of file), or it could not be read";
}

// Missing files are named before surplus ones, and the sets are sorted, so the same folder gives
// the same message. With {a, b} expected and {a, c} found, the answer is that b is missing; c is
// named only once b is there.
std::string package_listing_refusal(std::string_view root, const std::set<std::string>& expected,
                                    const std::set<std::string>& found, std::string_view lays_one_out) {
    for (const auto& path : expected)
        if (!found.contains(path))
            return std::string(root) + ": " + path + " is missing, so the folder is no whole package; " +
                   std::string(lays_one_out);
    for (const auto& path : found)
        if (!expected.contains(path))
            return std::string(root) + ": " + path + " is not a file of the package: move it out of the folder, or " +
                   "lay the package out anew (" + std::string(lays_one_out) + ")";
    return {};
}

Documents embedded_documents() { return {embedded::distribution_manifest(), embedded::dependency_contract()}; }

// Checks the table itself, before its paths are joined to a root: relative paths with plain
// components, bounded sizes, two modes and known classifications. One bad entry refuses the whole
// table.
std::expected<void, Denied> check_distribution_files(const std::map<std::string, Asset>& files, bool windows) {
    if (files.empty() || files.size() > kMaxFiles) return Fail(Denied{});
    std::set<std::string> lowered;
    for (const auto& [path, asset] : files) {
        // The map's keys already differ, so an insert fails only when two paths differ by case
        // alone, such as "bin/A" and "bin/a". Those would be one file where names ignore case.
        if (windows) {
            std::string l = path;
            for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (!lowered.insert(l).second) return Fail(Denied{});
        }
        // The length 3 is given because a view made from the bare literal would end at its NUL and
        // leave that character out of the search.
        if (path.empty() || path.front() == '/' || path.find_first_of(std::string_view(":\\\0", 3)) != std::string::npos)
            return Fail(Denied{});
        std::size_t start = 0;
        while (true) {
            auto slash = path.find('/', start);
            std::string_view comp(path.data() + start, (slash == std::string::npos ? path.size() : slash) - start);
            // An empty component covers a doubled slash and a trailing one: "a//b" gives "a" and
            // then "", and "a/" ends with "". Refusing ".." keeps the joined path under the root.
            // The back() call below also relies on the component not being empty.
            if (comp.empty() || comp == "." || comp == "..") return Fail(Denied{});
            if (windows) {
                for (char c : comp) {
                    auto u = static_cast<unsigned char>(c);
                    if (u >= 0x80 || u < 0x20 || u == 0x7F) return Fail(Denied{});
                }
                // Windows drops a trailing space or dot, so "a." and "a" would name the same file.
                if (comp.back() == ' ' || comp.back() == '.') return Fail(Denied{});
                if (reserved_device(std::string(comp.substr(0, comp.find('.'))))) return Fail(Denied{});
            }
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        if (asset.bytes < 1 || asset.bytes > kMaxFileBytes) return Fail(Denied{});
        // In octal, 493 is 0755 and 420 is 0644.
        if (asset.mode != 493 && asset.mode != 420) return Fail(Denied{});
        if (!native_tools::lower_hex(asset.sha256, 64)) return Fail(Denied{});
        if (asset.classification != "PUBLIC_UPSTREAM_TOOLCHAIN" && asset.classification != "PUBLIC_UPSTREAM_CRATE_INPUT" &&
            asset.classification != "PUBLIC_DIRECT_EXECUTION_DOCUMENTATION")
            return Fail(Denied{});
    }
    return {};
}

// A std::map iterates in path order, so the digest depends on the entries and not on the order in
// which the manifest lists them.
std::expected<std::string, Denied> file_set_sha256(const std::map<std::string, Asset>& files) {
    auto v = json::to_value(files);
    if (!v) return Fail(Denied{});
    return native_tools::canonical_sha256(*v);
}

// The manifest's fixed fields are compared with literals, so a manifest that changes one of them
// needs a change here too. The contract is not parsed; its bytes only have to hash to the digest
// the manifest names.
std::expected<Contract, Denied> verify_contract(std::string_view platform_id, Documents docs) {
    auto policy = json::from_text<Policy>(docs.manifest);
    if (!policy) return Fail(Denied{});
    const auto& p = *policy;
    if (p.schema != "vandr.offline-rust-dependencies.distribution.v1" || p.canonical_owner != "VANDR_ENGINE_RUST" ||
        p.profile_id != "SHARED_OFFLINE_RUST_DEPENDENCIES_V1" ||
        p.classification != "PUBLIC_UPSTREAM_TOOLCHAIN_AND_CRATE_INPUTS_ONLY" || p.default_action != "DENY" ||
        p.external_network != "FORBIDDEN" || p.release_authority != "NONE" ||
        p.source_binding != "Zantic-Core/src/offline_rust" ||
        p.contract != "Zantic-Contract/contracts/release/offline_rust_dependency_contract.json" ||
        p.contract_sha256.size() != 64 || p.platforms.size() != 3)
        return Fail(Denied{});
    if (headless::util::sha256_hex(docs.contract) != p.contract_sha256) return Fail(Denied{});
    auto it = p.platforms.find(std::string(platform_id));
    if (it == p.platforms.end()) return Fail(Denied{});
    const bool windows = platform_id == "WINDOWS_AMD64";
    if (!check_distribution_files(it->second.files, windows)) return Fail(Denied{});
    auto host = host_of(platform_id);
    if (host.empty() || it->second.host != host) return Fail(Denied{});
    if (it->second.compiler_version.size() <= 5 || !it->second.compiler_version.starts_with("rustc "))
        return Fail(Denied{});
    const std::string exe = windows ? ".exe" : "";
    // Later code counts on these entries: verify_tree reads FILES.json and the compiler from the
    // table with at(), which would throw if they were absent.
    for (const std::string& required : {"toolchain/bin/rustc" + exe, "toolchain/bin/cargo" + exe,
                                        std::string("DEPENDENCIES.json"), std::string("NOTICE.txt"),
                                        std::string("README.ko.txt"), std::string("README.en.txt"),
                                        std::string("FILES.json")})
        if (!it->second.files.count(required)) return Fail(Denied{});
    // Copied while `it` still points into *policy, which the next line moves from.
    Platform platform = it->second;
    return Contract{std::move(*policy), std::move(platform)};
}

std::expected<VerifiedTree, Denied> verify_tree(const fs::path& root, std::string_view platform_id, Documents docs) {
    auto contract = verify_contract(platform_id, docs);
    if (!contract) {
        if (host_of(platform_id).empty())
            return Fail(Denied{std::string(platform_id) + " is not a platform of the offline dependency package; this "
                                                          "build's is DEBIAN_13_AMD64"});
        return Fail(Denied{"the package's manifest and contract compiled into this engine do not hold for " +
                           std::string(platform_id) + ": the engine's build is broken"});
    }
    const auto& files = contract->platform.files;
    const std::string at = root.string();
    auto fail_at = [](std::string why) { return Fail(Denied{std::move(why)}); };
    // The named entry is examined before canonical() runs, since canonical() resolves links and
    // would hide that the root was one.
    struct stat st {};
    if (platform::status_of_named_entry(root.string(), st) != 0)
        return fail_at(at + ": " + std::error_code(errno, std::system_category()).message() +
                       ": no offline dependency package there; " + std::string(LAYS_OUT_DEPENDENCIES));
    if (!S_ISDIR(st.st_mode)) return fail_at(at + " is not a folder (a link to one is not followed either)");
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return fail_at(at + ": " + ec.message());
    // Collects each parent folder of a listed file, which is what the walk may enter.
    // "toolchain/bin/rustc" adds "toolchain" and "toolchain/bin".
    std::set<std::string> dirs;
    for (const auto& [path, _] : files)
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            dirs.insert(path.substr(0, slash));
    const std::string untrusted = " is a link, not yours, or writable by group or others";
    int rootfd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rootfd < 0) return fail_at(at + ": " + std::error_code(errno, std::system_category()).message());
    struct stat rst {};
    // Owner and mode come from the open descriptor, so they belong to the very folder that is
    // walked, even if the path is renamed meanwhile.
    if (::fstat(rootfd, &rst) != 0 || !trusted_entry(rst)) {
        ::close(rootfd);
        return fail_at(at + untrusted);
    }
    std::set<std::string> found;
    std::string last, refused, twice;
    // Returning false stops the walk. Regular files go into `found`; a false result from insert
    // means the path has already been seen.
    auto visit = [&](const std::string& path, const struct stat& entry) {
        last = path;
        if (!trusted_entry(entry)) {
            refused = path + untrusted;
            return false;
        }
        // Tested before the insert: file number 4096 still finds 4095 entries and goes in, and the
        // next one is refused.
        if (S_ISREG(entry.st_mode) && found.size() >= kMaxFiles) {
            refused = "the package holds more than " + std::to_string(kMaxFiles) + " files";
            return false;
        }
        return !S_ISREG(entry.st_mode) || found.insert(path).second;
    };
    if (!platform::walk_directory_tree(rootfd, dirs, visit, &twice))
        return fail_at(package_walk_refusal(at, refused, twice, last));
    // Comes before the listing check, which would put such a name into its message.
    for (const auto& f : found)
        if (!native_tools::valid_utf8(f)) return fail_at(at + " holds a file name that is not UTF-8 text");
    std::set<std::string> expected;
    for (const auto& [path, _] : files) expected.insert(path);
    if (auto why = package_listing_refusal(at, expected, found, LAYS_OUT_DEPENDENCIES); !why.empty())
        return fail_at(std::move(why));
    for (const auto& [path, asset] : files) {
        const std::string file = at + "/" + path;
        // Opens through the canonical path, while messages keep the root as the caller wrote it.
        auto f = native_tools::open_verified_file(canonical / path, kMaxFileBytes);
        if (!f) return fail_at(file + " is not a regular file of 1 byte to 512 MiB");
        struct stat before {}, after {};
        // The status is taken on both sides of the hashing, so that a file altered during the read
        // is refused even when the digest matched.
        if (!f->stat(before)) return fail_at(file + " could not be read");
        std::string hex;
        std::uint64_t bytes = 0;
        if (!f->sha256(hex, bytes, kMaxFileBytes)) return fail_at(file + " could not be read");
        if (hex != asset.sha256 || bytes != asset.bytes)
            return fail_at(file + " is not the file the package's manifest names (its size or SHA-256 differs)");
        if (!f->stat(after) || !native_tools::same_identity(before, after)) return fail_at(file + " changed while it was read");
        // The mask keeps the setuid, setgid and sticky bits, so 04755 does not pass for 0755.
        if ((before.st_mode & 07777) != asset.mode) {
            char modes[32];
            std::snprintf(modes, sizeof modes, "%04o, not %04o", before.st_mode & 07777, asset.mode);
            return fail_at(file + " has mode " + modes + " as the package's manifest names");
        }
    }
    const bool windows = platform_id == "WINDOWS_AMD64";
    // Computed from the manifest's table. By now the files on disk have matched it in name, size,
    // digest and mode.
    auto set_digest = file_set_sha256(files);
    if (!set_digest) return Fail(Denied{});
    TreeReport report{contract->policy.profile_id,
                      std::string(platform_id),
                      files.size(),
                      headless::util::sha256_hex(docs.manifest),
                      contract->policy.contract_sha256,
                      files.at("FILES.json").sha256,
                      *set_digest,
                      contract->platform.compiler_version,
                      files.at(compiler_rel(windows)).sha256,
                      contract->policy.release_authority};
    return VerifiedTree{std::move(report), canonical, canonical / compiler_rel(windows)};
}

// Rebuilds the expected values from the documents and compares the report field by field. It shows
// that the report agrees with these documents, not that a folder still does.
std::expected<void, Denied> verify_tree_report(const TreeReport& r, Documents docs) {
    auto contract = verify_contract(r.platform_id, docs);
    if (!contract) return Fail(Denied{});
    const auto& files = contract->platform.files;
    auto set_digest = file_set_sha256(files);
    auto fj = files.find("FILES.json");
    auto rc = files.find(compiler_rel(r.platform_id == "WINDOWS_AMD64"));
    // The order of the tests matters: fj, rc and set_digest are each checked before they are
    // dereferenced.
    if (r.profile_id != contract->policy.profile_id || r.file_count != files.size() ||
        r.policy_sha256 != headless::util::sha256_hex(docs.manifest) ||
        r.contract_sha256 != contract->policy.contract_sha256 || fj == files.end() ||
        r.public_manifest_sha256 != fj->second.sha256 || !set_digest || r.expected_file_set_sha256 != *set_digest ||
        r.compiler_version != contract->platform.compiler_version || rc == files.end() ||
        r.compiler_asset_sha256 != rc->second.sha256 || r.release_authority != "NONE")
        return Fail(Denied{});
    return {};
}

}  // namespace offline_rust
