// The engine's own release package: exactly the files the embedded
// distribution policy names, an executable of the platform's format and an
// unchanged legal payload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/tree.hpp"
#include "platform/directory_walk.hpp"
#include "platform/fd_io.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/distribution.hpp"

namespace sdk_engine {

namespace embedded {
// The policy text used when verify_distribution is given none.
std::string_view distribution_policy();
}

JSON_RECORD_DEF(DistributionPolicy, json::Unknown::Refuse, JSON_F(schema), JSON_F(canonical_owner),
                JSON_F(classification), JSON_F(default_action), JSON_F(common_paths), JSON_F(platform_executables),
                JSON_F(legal_payload_sha256), JSON_F(release_authority));
JSON_RECORD_DEF(DistributionReport, json::Unknown::Refuse, JSON_F(profile_id), JSON_F(platform_id),
                JSON_F(classification), JSON_F(file_sha256), JSON_F(release_authority));

namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<EngineError>;
// 100 × 1024 × 1024 bytes. The refusal texts below spell out "100 MiB", so they have to change
// along with this value.
constexpr std::uint64_t kMaxFileBytes = 104'857'600;
constexpr std::size_t kMaxFiles = 256;
constexpr std::string_view kLaysOutRelease =
    "python3 scripts/sdk-release-package.py assemble NEW_FOLDER ENGINE PLATFORM lays one out around an engine";

// The folder of the one source file in the legal payload: "SOURCES/pkg/file" gives "SOURCES/pkg".
// The result is not empty for a policy that passed check_legal_payload, which demands exactly one
// such path.
std::string source_directory(const DistributionPolicy& p) {
    for (const auto& [path, _] : p.legal_payload_sha256)
        if (path.starts_with("SOURCES/") && std::count(path.begin(), path.end(), '/') == 2)
            return path.substr(0, path.rfind('/'));
    return {};
}

}  // namespace

// Sorts each path into one of three kinds: the three fixed names, one source file, or a
// third-party licence named after its own digest. A path that fits none of them makes the whole
// policy invalid.
std::expected<void, EngineError> check_legal_payload(const std::map<std::string, std::string>& payload) {
    for (const char* key : {"LICENSE.md", "NOTICE.md", "SOURCE_MANIFEST.json"})
        if (!payload.count(key)) return Fail(EngineError::POLICY_INVALID);
    std::size_t sources = 0;
    for (const auto& [path, digest] : payload) {
        if (!offline_rust::native_tools::lower_hex(digest, 64)) return Fail(EngineError::POLICY_INVALID);
        if (path == "LICENSE.md" || path == "NOTICE.md" || path == "SOURCE_MANIFEST.json") continue;
        // Two slashes mean exactly one folder below SOURCES. A deeper path falls through to the
        // licence test and is refused there.
        if (path.starts_with("SOURCES/") && std::count(path.begin(), path.end(), '/') == 2) {
            ++sources;
            continue;
        }
        constexpr std::string_view prefix = "THIRD_PARTY_LICENSES/sha256-";
        // The prefix has 28 characters, so a valid path has 28 + 64 + 4 = 96. The exact length
        // leaves no room for anything between the digest and ".txt", and it is tested before the
        // digest is cut out.
        if (!path.starts_with(prefix) || !path.ends_with(".txt") || path.size() != prefix.size() + 64 + 4 ||
            path.substr(prefix.size(), 64) != digest)
            return Fail(EngineError::POLICY_INVALID);
    }
    if (sources != 1) return Fail(EngineError::POLICY_INVALID);
    return {};
}

// Reads the text and then holds it to values fixed here, so editing the policy text alone is not
// enough: a new common file or platform must be added in both places. The common paths are
// compared as a list, so their order counts too.
std::expected<DistributionPolicy, EngineError> load_distribution_policy(std::string_view text) {
    auto p = json::from_text<DistributionPolicy>(text);
    if (!p) return Fail(EngineError::POLICY_INVALID);
    const std::vector<std::string> common{"LICENSE.md",
                                          "NOTICE.md",
                                          "README.md",
                                          "docs/SDK_ENGINE.en.md",
                                          "docs/SDK_ENGINE.ko.md",
                                          "examples/read-only-custom-api.json",
                                          "examples/read-only-mcp-transcript.json"};
    const std::map<std::string, std::string> executables{{"DEBIAN_13_AMD64", "bin/vandr-sdk-engine"},
                                                         {"MACOS_ARM64", "bin/vandr-sdk-engine"},
                                                         {"WINDOWS_AMD64", "bin/vandr-sdk-engine.exe"}};
    if (p->schema != "vandr.sdk-engine.distribution-policy.v1" || p->canonical_owner != "VANDR_ENGINE_RUST" ||
        p->classification != "RELEASE_CANDIDATE_ONLY" || p->default_action != "DENY" || p->release_authority != "NONE" ||
        p->common_paths != common || p->platform_executables != executables)
        return Fail(EngineError::POLICY_INVALID);
    if (auto r = check_legal_payload(p->legal_payload_sha256); !r) return Fail(r.error());
    return std::move(*p);
}

// Works from cheap to costly: policy, platform, root folder, listing, and last the contents. Files
// are opened for hashing after the set of names has matched, and the report is returned only when
// each file has passed.
std::expected<DistributionReport, DistributionRefusal> verify_distribution(const std::string& platform_id,
                                                                           const std::string& root,
                                                                           std::string_view policy_text) {
    auto policy = load_distribution_policy(policy_text.empty() ? embedded::distribution_policy() : policy_text);
    if (!policy)
        return std::unexpected(DistributionRefusal{policy.error(), "the release rules compiled into this engine do not "
                                                                   "read: the engine's build is broken"});
    auto denied = [](std::string why) {
        return std::unexpected(DistributionRefusal{EngineError::DISTRIBUTION_DENIED, std::move(why)});
    };
    // The platform is the caller's choice and not the one this engine runs on, so a package for
    // another platform can be checked as well.
    auto exe = policy->platform_executables.find(platform_id);
    if (exe == policy->platform_executables.end())
        return denied(platform_id + " is not a platform of the release package; this build's is " +
                      std::string(engine_platform_id()));
    struct stat st {};
    if (platform::status_of_named_entry(root, st) != 0)
        return denied(root + ": " + std::error_code(errno, std::system_category()).message() +
                      ": no release package there; " + std::string(kLaysOutRelease));
    if (!S_ISDIR(st.st_mode)) return denied(root + " is not a folder (a link to one is not followed either)");
    // The folders that the policy's paths pass through. A policy path in a new folder needs its
    // folder added here.
    std::set<std::string> allowed{"bin", "docs", "examples", "SOURCES", "THIRD_PARTY_LICENSES", source_directory(*policy)};
    // O_NOFOLLOW and O_DIRECTORY repeat the test above at the moment of opening, so a root swapped
    // for a link or a file in between fails here.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return denied(root + ": " + std::error_code(errno, std::system_category()).message());
    std::vector<std::string> listed;
    // These exist for the refusal text: the last path visited, the visitor's own reason, and what
    // the walk reports through its last argument.
    std::string last, refused, twice;
    auto visit = [&](const std::string& path, const struct stat& entry) {
        last = path;
        if (!S_ISREG(entry.st_mode)) return true;
        // The test for less than 1 comes first, so a negative size never reaches the unsigned
        // cast.
        if (entry.st_size < 1 || static_cast<std::uint64_t>(entry.st_size) > kMaxFileBytes) {
            refused = path + " is empty or larger than 100 MiB";
            return false;
        }
        // Tested before adding: the 256th file is still accepted and the 257th ends the walk.
        if (listed.size() >= kMaxFiles) {
            refused = "the package holds more than " + std::to_string(kMaxFiles) + " files";
            return false;
        }
        listed.push_back(path);
        return true;
    };
    if (!platform::walk_directory_tree(fd, allowed, visit, &twice))
        return denied(offline_rust::package_walk_refusal(root, refused, twice, last));
    // A set, because LICENSE.md and NOTICE.md stand both among the common paths and in the legal
    // payload and must count once. Only the chosen platform's executable is added, so another
    // platform's is not expected.
    std::set<std::string> expected(policy->common_paths.begin(), policy->common_paths.end());
    expected.insert(exe->second);
    for (const auto& [path, _] : policy->legal_payload_sha256) expected.insert(path);
    const std::set<std::string> found(listed.begin(), listed.end());
    if (auto why = offline_rust::package_listing_refusal(root, expected, found, kLaysOutRelease); !why.empty())
        return denied(std::move(why));

    // The digests start out empty and are filled in by the loop below.
    DistributionReport report{"SDK_ENGINE_STANDALONE_CANDIDATE_V1", platform_id, policy->classification, {},
                              policy->release_authority};
    for (const auto& path : expected) {
        const std::string file = root + "/" + path;
        // The size limit is given again because the file may have changed since the walk. Hash,
        // leading bytes and mode are then all read through this one open file, so they describe
        // the same file even if its name is replaced meanwhile.
        auto f = offline_rust::native_tools::open_verified_file(fs::path(root) / path, kMaxFileBytes);
        if (!f) return denied(file + " is not a regular file of 1 byte to 100 MiB");
        std::string hex;
        std::uint64_t bytes = 0;
        if (!f->sha256(hex, bytes, kMaxFileBytes)) return denied(file + " could not be read");
        if (path == exe->second) {
            char magic[4] = {};
            // Reads at offset 0 whatever position the hashing left behind.
            ssize_t n = ::pread(f->fd(), magic, sizeof magic, 0);
            // Compares only bytes that were really read: a failed read gives -1 and matches
            // nothing, and a file of two bytes can match "MZ" but none of the longer marks.
            auto is = [&](std::string_view m) { return n >= static_cast<ssize_t>(m.size()) && std::string_view(magic, m.size()) == m; };
            // The ELF mark is split into two literals because E is a hex digit and would otherwise
            // be taken into the \x7F escape. For macOS the mark is accepted in either byte order.
            bool format = platform_id == "WINDOWS_AMD64"    ? is("MZ")
                          : platform_id == "DEBIAN_13_AMD64" ? is("\x7F" "ELF")
                                                             : is("\xCF\xFA\xED\xFE") || is("\xFE\xED\xFA\xCF");
            struct stat est {};
            if (!format) return denied(file + " is not an executable of " + platform_id + "'s format");
            if (!f->stat(est)) return denied(file + " could not be read");
            // Any one of the owner, group or other execute bits is enough. Windows packages are
            // exempt, as execution there does not depend on these bits.
            if (platform_id != "WINDOWS_AMD64" && (est.st_mode & 0111) == 0)
                return denied(file + " may not be run: it has no execute permission");
        }
        // The policy holds digests for the legal payload alone. For the other files, such as
        // README.md or the executable, the digest goes into the report for the caller to compare.
        auto legal = policy->legal_payload_sha256.find(path);
        if (legal != policy->legal_payload_sha256.end() && legal->second != hex)
            return denied(file + " is not the text the release ships: its SHA-256 differs from the one the engine "
                                 "holds for it");
        report.file_sha256[path] = hex;
    }
    return report;
}

}  // namespace sdk_engine
