/*
 * Resolves the system compiler, linker and SDK that a native build may use, and records them so
 * that the record can be checked later. resolve_route loads the policy, makes the private
 * temporary folder, lets the Debian or Apple resolver fill the tools, directories and environment,
 * then builds the receipt, validates it and measures everything again. For each child process,
 * child_record replaces real paths by tokens, and rustc_commands compares the result with the
 * fixed profile from child_command. The order of tools and directories matters throughout, because
 * profiles and tokens refer to them by position.
 */
#include "offline_rust/native_tools/route.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include "platform/fd_io.hpp"
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <variant>

#include <openssl/evp.h>

#include "json/utf8.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route_detail.hpp"
#include "platform/contract/made_folder.hpp"
#include "platform/process/runner.hpp"
#include "platform/program.hpp"

namespace offline_rust::native_tools {
namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<Code>;
using detail::kDenied;
// 512 MiB, the largest file that file_sha256 accepts.
constexpr std::uint64_t kMaxToolBytes = 536'870'912;

// Builds the command line in token form, as it reads after symbolize. A role that is not named
// here gets the fixture build's arguments, so rustc_commands screens the role first.
std::vector<std::string> expected_argv(const ChildCommandProfile& p, std::string_view role, bool windows) {
    std::vector<std::string> remap{"--remap-path-prefix", "@PRIVATE_STAGE=/vandr-sdk"};
    // Windows commands carry the pair twice. symbolize turns a plain and a "\\?\" spelling of the
    // stage into the same token, so two differently spelled arguments read alike here.
    if (windows) remap.insert(remap.end(), {"--remap-path-prefix", "@PRIVATE_STAGE=/vandr-sdk"});
    std::vector<std::string> v;
    if (role == "COMPILER_VERSION") return {std::string(p.compiler), "--version"};
    if (role == "FIXTURE_EXECUTION") return {std::string(p.fixture)};
    if (role == "ADAPTER_BUILD") {
        v = {std::string(p.compiler), "--edition=2021", "--crate-name=adapter", "--crate-type=rlib"};
        v.insert(v.end(), remap.begin(), remap.end());
        v.insert(v.end(), {"@CANDIDATE/adapter.rs", "-o", "@CANDIDATE/libadapter.rlib"});
        return v;
    }
    v = {std::string(p.compiler), "--edition=2021", "--test"};
    v.insert(v.end(), remap.begin(), remap.end());
    v.insert(v.end(), {"@CANDIDATE/sdk-fixture.rs", "-o", std::string(p.fixture)});
    if (windows) v.insert(v.end(), {"-C", "link-arg=/Brepro"});
    v.insert(v.end(), {"-C", "linker=" + std::string(p.linker)});
    return v;
}

bool hex64_(std::string_view s) { return lower_hex(s, 64); }

}  // namespace

namespace detail {

// Callers also use it as a test: lossy(p) differs from p.string() just when the path is not valid
// UTF-8, and such a path is refused where its exact spelling matters.
std::string lossy(const fs::path& p) {
    // Paths of this build are bytes; the digest takes them as text, as any
    // careful UTF-8 reader gets it.
    return json::utf8::lossy(p.string());
}

// Hashes the JSON form, quotes included, so the digest of as is that of the four bytes "as" and
// not of the two letters.
std::string digest_of_string(std::string_view s) { return canonical_sha256(json::Value(std::string(s))); }

// Hashes the bytes as a JSON array of numbers, which also works for output that is not UTF-8. The
// text as is hashed as [97,115], so its digest differs from that of digest_of_string.
std::string digest_of_bytes(std::string_view bytes) {
    json::Array a;
    a.reserve(bytes.size());
    // unsigned char keeps bytes from 0x80 up at 128 to 255; a signed char would turn them into
    // huge numbers when widened.
    for (unsigned char c : bytes) a.emplace_back(static_cast<std::uint64_t>(c));
    return canonical_sha256(json::Value(std::move(a)));
}

// Compares whole path components, so "/usr/bin2/ld" is not within "/usr/bin", while "/usr/bin"
// itself is. It reads only the text and resolves no links, so a containment check needs a
// canonical path.
bool within(const fs::path& p, std::string_view root) {
    auto r = fs::path(root);
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    return true;
}

// Every prefix from `base` down (the ones above it are the base's own
// business), owned by `owner` and writable by nobody else.
bool trusted_prefixes(const fs::path& path, const fs::path& base, uid_t owner) {
    fs::path prefix;
    // "/" counts as one part, so with that base the walk checks from "/" on. The base "/tmp/t" has
    // three parts: "/" and "/tmp" are passed over and the first prefix checked is "/tmp/t". A path
    // that leaves the base earlier is checked from the point where it parts.
    const auto base_parts = std::distance(base.begin(), base.end());
    std::ptrdiff_t depth = 0;
    for (const auto& part : path) {
        prefix /= part;
        // Proper ancestors of the base are not walked.
        if (++depth < base_parts && within(base, prefix.string())) continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0 || st.st_uid != owner) return false;
        // 022 are the write bits of group and others. A link is exempt because its own mode bits
        // commonly read 0777 and do not govern access; its owner was checked just above.
        if (!S_ISLNK(st.st_mode) && (st.st_mode & 022) != 0) return false;
        // Asks the system itself, which also catches write access that the mode bits do not show,
        // such as an access list. Left out for root, for whom access grants writing whatever the
        // mode bits say.
        if (::geteuid() != 0 && ::access(prefix.c_str(), W_OK) == 0) return false;
    }
    return true;
}

// A tool run bracketed by the tool file's digest and identity.
std::expected<Checked, Code> run_checked_tool(const fs::path& program, platform::process::RunRequest req) {
    // The digest shows changed content; the identity also shows a file replaced by an equal copy
    // or touched during the run, through its inode and times.
    auto before = file_sha256(program);
    if (!before) return Fail(before.error());
    auto id_before = filesystem_identity(program);
    if (!id_before) return Fail(id_before.error());
    // Ten minutes, set here over whatever the request held.
    req.timeout = std::chrono::milliseconds(600'000);
    auto r = platform::process::run(req);
    auto after = file_sha256(program);
    if (!after) return Fail(after.error());
    auto id_after = filesystem_identity(program);
    if (!id_after) return Fail(id_after.error());
    // The run's own result is judged after the second measurement, so a tool file that became
    // unreadable returns its own code instead of kDenied.
    if (!r || !r->succeeded() || *before != *after || *id_before != *id_after) return kDenied;
    return Checked{r->out};
}

platform::process::RunRequest route_request(const NativeRoute& route, const fs::path& program,
                                            std::vector<std::string> args) {
    auto req = route_command(route, program);
    req.args = std::move(args);
    return req;
}

std::expected<Checked, Code> run_route_tool(const NativeRoute& route, const fs::path& program,
                                            std::vector<std::string> args) {
    return run_checked_tool(program, route_request(route, program, std::move(args)));
}

// Measures the tool for the receipt. The evidence is not compared with anything, only hashed into
// version_sha256: the compiler drivers pass their --version output, the other tools a fixed text.
std::expected<ResolvedTool, Code> tool_identity(const fs::path& canonical, std::string_view role,
                                                std::string_view evidence, std::string_view signature) {
    ToolIdentity id;
    id.role = std::string(role);
    // The receipt holds a digest of the path and not the path itself; ResolvedTool keeps the real
    // path beside it for recheck_route and symbolize.
    id.canonical_path_sha256 = digest_of_string(lossy(canonical));
    auto f = file_sha256(canonical);
    if (!f) return Fail(f.error());
    id.file_sha256 = *f;
    auto fsid = filesystem_identity(canonical);
    if (!fsid) return Fail(fsid.error());
    id.filesystem_identity_sha256 = *fsid;
    id.version_sha256 = digest_of_bytes(evidence);
    id.signature = std::string(signature);
    return ResolvedTool{canonical, std::move(id)};
}

}  // namespace detail

namespace {

using namespace detail;

// dpkg's md5sums lists and os-release are small system files.
constexpr std::uint64_t kMaxListingBytes = std::uint64_t(16) << 20;

// An empty result means the file could not be opened or read, and os_package_file counts that as
// no match. Want of memory throws instead.
std::string md5_hex(const fs::path& path) {
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Follow);
    if (!file) return {};
    // Only want of memory fails a digest: never a digest of nothing, which
    // would read as a file that does not match its package.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        platform::throw_out_of_memory();
    }
    char buf[65'536];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            EVP_MD_CTX_free(ctx);
            return {};
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(n)) != 1) {
            EVP_MD_CTX_free(ctx);
            platform::throw_out_of_memory();
        }
    }
    unsigned char md[16];
    unsigned len = 0;
    const bool done = EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!done) platform::throw_out_of_memory();
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(d[md[i] >> 4]);
        out.push_back(d[md[i] & 15]);
    }
    return out;
}

// Root-owned (checked by the path walk), owned by a Debian package and equal to its recorded md5sum.
bool os_package_file(const Host& host, const fs::path& canonical) {
    // Asks dpkg which package owns the path, then looks the path up in that package's md5sums
    // list. No owner, no list or no entry in a list all end in false.
    platform::process::RunRequest req;
    req.program = host.dpkg;
    req.args = {"-S", canonical.string()};
    req.environment = platform::process::fixed_environment();
    auto r = platform::process::run(req);
    if (!r || !r->succeeded()) return false;
    // The answer reads "owner: /path". For "libc6:amd64: /usr/lib/x" the search for colon and
    // space passes over the first colon and yields "libc6:amd64". It must come before the first
    // line end, so that the owner is read from the first line.
    auto colon = r->out.find(": ");
    if (colon == std::string::npos || r->out.find('\n') < colon) return false;
    std::string packages = r->out.substr(0, colon);
    // The lists name files without the leading slash, so "/usr/bin/as" is looked up as
    // "usr/bin/as".
    const std::string rel = canonical.string().substr(1);
    const std::string actual = md5_hex(canonical);
    std::istringstream names(packages);
    std::string name;
    // Several owners are separated by a comma and a space, as in "a, b"; the inner loop drops the
    // space.
    while (std::getline(names, name, ',')) {
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        // Lists of some packages carry the architecture in their file name. "libc6:amd64" from
        // dpkg already matches the first form, and a bare name is tried in both.
        for (const std::string& file : {name + ".md5sums", name + ":amd64.md5sums"}) {
            auto text = platform::read_regular_file(host.dpkg_info / file, kMaxListingBytes, platform::LastLink::Follow);
            // A list that cannot be read counts as empty, so the next candidate is tried.
            std::istringstream sums(text.value_or(std::string()));
            std::string line;
            // A line is 32 hex digits, two separator characters, then the path from index 34. The
            // first entry for the path decides: a wrong sum there returns false and no later list
            // is tried.
            while (std::getline(sums, line))
                if (line.size() > 34 && line.substr(34) == rel) return !actual.empty() && line.substr(0, 32) == actual;
        }
    }
    return false;
}

// Gives the first value of the key, or an empty string when the file or the key is missing.
std::string os_release_value(const fs::path& file, std::string_view key) {
    auto text = platform::read_regular_file(file, kMaxListingBytes, platform::LastLink::Follow);
    std::istringstream in(text.value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
        // The key must start the line and be followed by "=", so asking for ID skips both
        // ID_LIKE=debian and VERSION_ID="13".
        if (!line.starts_with(std::string(key) + "=")) continue;
        std::string v = line.substr(key.size() + 1);
        // Drops the first and last character of a quoted value: "13" in quotes, four characters,
        // becomes the two characters 13.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// Compared as whole text with the policy's compact JSON, so member order and spacing count. A
// change to this part of the policy needs the same change here.
constexpr std::string_view kMacosSelection =
    R"({"ambient_developer_dir":"DENY","choices":["SYSTEM_ACTIVE","COMMAND_LINE_TOOLS"],"command_line_tools_root":"/Library/Developer/CommandLineTools","default":"SYSTEM_ACTIVE","fallback":"DENY","native_trust":"UNCHANGED_PATH_ACL_APPLE_SIGNATURE_IDENTITY_HASH_RECHECK","non_macos":"DENY","resolver_environment":"ENV_CLEAR_WITH_FIXED_SELECTED_DEVELOPER_DIR","schema":"vandr.macos-developer-selection.v1","system_active":"REGISTERED_DEVELOPER_ROOTS","unknown":"DENY"})";
constexpr std::string_view kLoaderEvidence =
    R"({"domain":"vandr.offline-rust.windows-version-evidence.v1","meaning":"TOOLSET_PROVENANCE_NOT_INTRINSIC_FILE_VERSION","other_roles":"DENY","other_statuses":"DENY","required_predecessors":["EXACT_REGISTERED_ROUTE","CANONICAL_APPROVED_ROOT","ACL_APPROVED","NON_REPARSE","MICROSOFT_AUTHENTICODE_VERIFIED","EXACT_REGISTERED_LEAF_SUBJECT_ORGANIZATION"],"role":"MSVC_LOADER_DLL","schema":"vandr.windows-loader-version-evidence.v1","status_kind":"WIN32","status_value":1813,"toolset_binding":"EXACT_ROUTE_MSVC_VERSION","unknown":"DENY","witness":"REGISTERED_MSVC_TOOLSET_VERSION"})";

// Gives an empty string when the record cannot be turned into JSON; that equals neither constant,
// so the policy is refused.
template <class T>
std::string sorted(const T& record) {
    auto v = json::to_value(record);
    return v ? v->to_compact() : std::string{};
}

// The policy's fixed values, checked before any route is used: 0, or the
// resolution step whose check failed (3 the policy, 4 Windows, 5 macOS).
std::uint32_t policy_unusable_at(const NativePolicy& p) {
    if (p.schema != "vandr.offline-native-execution.v1" || p.canonical_owner != "VANDR_ENGINE_RUST" ||
        p.inherited_environment != "DENY" || p.platforms.size() != 3)
        return 3;
    auto win = p.platforms.find("WINDOWS_AMD64");
    if (win == p.platforms.end()) return 4;
    // get_if gives null when the entry holds another kind of route, so a Debian record under the
    // Windows key is refused too.
    const auto* w = std::get_if<WindowsRoute>(&win->second.v);
    if (!w || sorted(w->loader_version_evidence) != kLoaderEvidence || w->msvc_version != "14.44.35207") return 4;
    const auto& a = w->authenticode_identity;
    if (a.schema != "vandr.windows-authenticode-identity.v1" ||
        a.certificate_role != "LEAF_SIGNER_CERTIFICATE_FROM_VERIFIED_PROVIDER_CHAIN" || a.name_side != "SUBJECT" ||
        a.attribute_name != "ORGANIZATION_NAME" || a.attribute_oid != "2.5.4.10" ||
        a.win32_selector != "CERT_NAME_ATTR_TYPE" || a.win32_flags != 0 || a.exact_value != "Microsoft Corporation" ||
        a.match != "EXACT_CASE_SENSITIVE_STRING_AFTER_WIN32_ATTRIBUTE_DECODING" || a.unknown_or_missing != "DENY" ||
        a.substitutions != "DENY")
        return 4;
    auto mac = p.platforms.find("MACOS_ARM64");
    if (mac == p.platforms.end()) return 5;
    const auto* m = std::get_if<AppleRoute>(&mac->second.v);
    if (!m || sorted(m->developer_selection) != kMacosSelection) return 5;
    const auto& roots = m->developer_roots;
    // resolve_apple approves xcrun's answers against developer_roots, so a command line tools root
    // absent from that list could not yield an approved tool.
    return std::find(roots.begin(), roots.end(), m->developer_selection.command_line_tools_root) != roots.end() ? 0
                                                                                                                : 5;
}

// The Debian route: the system compiler driver and the tools it runs. Why
// a check failed goes to `why`, where the caller asks.
std::expected<void, Code> resolve_debian(const DebianRoute& d, const Host& host, NativeRoute& route, std::string* why) {
    // Builds the refusal for this route and writes the reason when asked. These failures are not
    // told to the observer of resolve_route.
    auto denied = [&](std::string text, Code code = PREREQUISITE_DENIED) {
        if (why) *why = std::move(text);
        return Fail(code);
    };
    const std::string system_file = " is not a root-owned file in a system folder that no other user may write";
    std::string major = os_release_value(host.os_release, "VERSION_ID");
    // Keeps the part before the first dot: "13.1" becomes "13", and "13" stays whole because find
    // then gives npos.
    major = major.substr(0, major.find('.'));
    const std::string id = os_release_value(host.os_release, "ID");
    if (id != d.os_id || major != d.os_version)
        return denied(host.os_release.string() + " names " + (id.empty() ? std::string("no system") : id) + " " +
                      major + ", and this build's route is for " + d.os_id + " " + d.os_version +
                      ": run the engine built for this system");
    auto driver = approve_tool_path(d.driver, d.system_roots);
    if (!driver) return denied("the C compiler driver " + d.driver + system_file, driver.error());
    // Search path for the driver's own lookups while resolving, with the folders joined by ":". It
    // has to stand before the first run, since route_command copies the environment then; it is
    // replaced near the end.
    route.environment["PATH"] = d.tool_directories.empty() ? "" : [&] {
        std::string p;
        for (const auto& t : d.tool_directories) p += (p.empty() ? "" : ":") + t;
        return p;
    }();
    auto version = run_route_tool(route, *driver, {"--version"});
    if (!version)
        return denied(driver->string() + " --version did not answer as a compiler driver that stays unchanged",
                      version.error());
    // The driver comes first, then as, ld and collect2, the order of the Debian profile's roles,
    // which the receipt check compares by position.
    std::vector<std::pair<std::string, fs::path>> tools{{"SYSTEM_LINKER_DRIVER", *driver}};
    for (const char* name : {"as", "ld", "collect2"}) {
        const std::string asked = driver->string() + " -print-prog-name=" + name;
        // The driver prints the full path of the program it would run, or just the name when it
        // finds none in its own folders.
        auto answer = run_route_tool(route, *driver, {std::string("-print-prog-name=") + name});
        if (!answer) return denied(asked + " did not answer", answer.error());
        std::string text = answer->out;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (text.empty() || text.find('\0') != std::string::npos) return denied(asked + " named no tool");
        fs::path found;
        if (text.front() == '/') {
            found = text;
        } else {
            // A bare name: only the policy's tool directories, never the caller's PATH.
            if (text.find('/') != std::string::npos) return denied(asked + " named a relative path");
            // The first folder that holds the name wins, so the order of tool_directories matters.
            for (const auto& dir : d.tool_directories)
                if (found.empty() && fs::exists(fs::path(dir) / text)) found = fs::path(dir) / text;
            if (found.empty()) return denied(asked + " named " + text + ", which none of the route's tool folders holds");
        }
        // The result is canonical. On a system where ld is a link, the package check and the
        // identity below concern the file it leads to.
        auto approved = approve_tool_path(found, d.system_roots);
        if (!approved) return denied(found.string() + ", the " + name + " the driver runs," + system_file, approved.error());
        tools.emplace_back(name, *approved);
    }
    for (const auto& [role, path] : tools) {
        if (!os_package_file(host, path))
            return denied(path.string() + " is not as its Debian package installed it (no package owns it, or its "
                                          "md5sum differs from the package's): reinstall that package");
        // Records the driver's version output as evidence; the other three record their role name,
        // and their content is covered by the file digest.
        auto t = tool_identity(path, role, role == "SYSTEM_LINKER_DRIVER" ? version->out : role,
                               "ROOT_OWNED_OS_PACKAGE");
        if (!t) return denied(path.string() + " could not be read to record what it is", t.error());
        route.tools.push_back(std::move(*t));
    }
    // The one directory of this route, so it becomes @NATIVE_DIRECTORY_0 when paths are
    // symbolized.
    auto dir = directory_digest(driver->parent_path());
    if (!dir) return denied(driver->parent_path().string() + " could not be looked at", dir.error());
    // Must read as the profile's PATH after symbolize: a driver in /usr/bin gives "/usr/bin:/bin",
    // which becomes "@NATIVE_DIRECTORY_0:/bin".
    route.environment["PATH"] = lossy(dir->path) + ":/bin";
    route.directories.push_back(std::move(*dir));
    route.linker_driver = *driver;
    return {};
}

}  // namespace

// The fixed expectation for each platform, with tokens in place of real paths. Route ids, roles,
// signature and environment here are what receipts and child records are compared with, so a
// change in a resolver usually needs one here. An unknown platform is denied.
std::expected<ChildCommandProfile, Code> child_command(std::string_view platform) {
    if (platform == "MACOS_ARM64")
        return ChildCommandProfile{"APPLE_SYSTEM_DEVELOPER_TOOLS_V1",
                       "@OFFLINE_DEPENDENCIES/toolchain/bin/rustc",
                       "@CANDIDATE/sdk-fixture-test",
                       "@APPLE_CLANG_LINKER_DRIVER",
                       {"APPLE_SIGNATURE_VERIFIER", "APPLE_XCRUN_RESOLVER", "APPLE_CLANG_LINKER_DRIVER", "APPLE_LD"},
                       "APPLE_ANCHOR_VERIFIED",
                       true,
                       {{"HOME", "@PRIVATE_STAGE"},
                        {"LANG", "C"},
                        {"LC_ALL", "C"},
                        {"PATH", "@NATIVE_DIRECTORY_0:/usr/bin:/bin"},
                        {"SDKROOT", "@NATIVE_DIRECTORY_2"},
                        {"TMPDIR", "@PRIVATE_STAGE/temporary"}}};
    if (platform == "DEBIAN_13_AMD64")
        return ChildCommandProfile{"DEBIAN_13_SYSTEM_COMPILER_V1",
                       "@OFFLINE_DEPENDENCIES/toolchain/bin/rustc",
                       "@CANDIDATE/sdk-fixture-test",
                       "@SYSTEM_LINKER_DRIVER",
                       {"SYSTEM_LINKER_DRIVER", "as", "ld", "collect2"},
                       "ROOT_OWNED_OS_PACKAGE",
                       false,
                       {{"HOME", "@PRIVATE_STAGE"},
                        {"LANG", "C"},
                        {"LC_ALL", "C"},
                        {"PATH", "@NATIVE_DIRECTORY_0:/bin"},
                        {"TMPDIR", "@PRIVATE_STAGE/temporary"}}};
    // The two roles are just the start of a Windows receipt; validate_native_receipt lets
    // MSVC_LOADER_DLL entries follow them.
    if (platform == "WINDOWS_AMD64")
        return ChildCommandProfile{"WINDOWS_VS2022_BUILDTOOLS_V1",
                       "@OFFLINE_DEPENDENCIES/toolchain/bin/rustc.exe",
                       "@CANDIDATE/sdk-fixture-test.exe",
                       "@MSVC_LINKER",
                       {"MICROSOFT_SETUP_CONFIGURATION", "MSVC_LINKER"},
                       "MICROSOFT_AUTHENTICODE_CACHED_NO_FRESH_REVOCATION",
                       true,
                       {{"LIB", "@NATIVE_DIRECTORY_0;@NATIVE_DIRECTORY_1;@NATIVE_DIRECTORY_2"},
                        {"PATH", "@NATIVE_DIRECTORY_3;@NATIVE_DIRECTORY_4"},
                        {"SystemRoot", "@WINDOWS_ROOT"},
                        {"TEMP", "@PRIVATE_STAGE/temporary"},
                        {"TMP", "@PRIVATE_STAGE/temporary"},
                        {"VSLANG", "1033"},
                        {"WINDIR", "@WINDOWS_ROOT"}}};
    return kDenied;
}

// Copies the route's environment as it is at the call, so the resolvers must set PATH and the rest
// beforehand. Programs start in the private stage.
platform::process::RunRequest route_command(const NativeRoute& route, const fs::path& program) {
    platform::process::RunRequest req;
    req.program = program;
    req.working_directory = route.private_stage;
    for (const auto& [k, v] : route.environment) req.environment.push_back(k + "=" + v);
    return req;
}

namespace {

// Maps one byte to one byte, so an offset in folded text is also the offset in the original.
char fold(char c) {
    if (c == '\\') return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of a verbatim prefix ("//?/" or "//?/unc/", either slash, any case)
// at `at`, and whether it was the UNC form.
std::pair<std::size_t, bool> verbatim_prefix(std::string_view text, std::size_t at) {
    auto rest = text.substr(at);
    // "\\?\C:\x" gives a length of 4 and false; "\\?\UNC\srv\share" gives 8 and true.
    if (rest.size() < 4 || fold(rest[0]) != '/' || fold(rest[1]) != '/' || rest[2] != '?' || fold(rest[3]) != '/')
        return {0, false};
    if (rest.size() >= 8 && fold(rest[4]) == 'u' && fold(rest[5]) == 'n' && fold(rest[6]) == 'c' &&
        fold(rest[7]) == '/')
        return {8, true};
    return {4, false};
}

}  // namespace

// Replaces a Windows path by its token whatever the case, the kind of slash or a verbatim prefix.
// The path is brought to one folded form first, while the text keeps its own spelling outside the
// replaced parts.
std::string symbolize_windows_path(std::string text, std::string_view path, std::string_view token) {
    std::string norm;
    for (char c : path) norm.push_back(fold(c));
    if (norm.starts_with("//?/unc/"))
        norm = "//" + norm.substr(8);
    else if (norm.starts_with("//?/"))
        norm = norm.substr(4);
    // Takes only a full path, one with a drive such as "c:/" or a share such as "//srv". For
    // anything else the text comes back unchanged.
    const bool drive = norm.size() >= 3 && norm[0] >= 'a' && norm[0] <= 'z' && norm[1] == ':' && norm[2] == '/';
    if ((!drive && !norm.starts_with("//")) || norm.find('\0') != std::string::npos) return text;
    while (norm.size() > 3 && norm.back() == '/') norm.pop_back();
    auto matches_at = [&](std::size_t at, std::string_view want) {
        if (at + want.size() > text.size()) return false;
        for (std::size_t k = 0; k < want.size(); ++k)
            if (fold(text[at + k]) != want[k]) return false;
        // The match must end at a separator or at the end of the text, so "C:\work" is not found
        // inside "C:\work2".
        std::size_t end = at + want.size();
        return end == text.size() || text[end] == '/' || text[end] == '\\' || text[end] == ';' || text[end] == '=';
    };
    for (std::size_t i = 0; i < text.size();) {
        // A path can begin only at the start of the text or after "=" or ";", which covers options
        // such as "linker=C:\..." and lists such as LIB.
        if (i != 0 && text[i - 1] != '=' && text[i - 1] != ';') {
            ++i;
            continue;
        }
        auto [skip, unc] = verbatim_prefix(text, i);
        // After "//?/UNC/" the server name follows directly: compare without the path's own "//".
        std::string_view want = norm;
        // For the path "\\srv\share", the text "\\?\UNC\srv\share\x" has 8 characters skipped and
        // "srv/share" compared. A drive path gives an empty `want`, which counts as no match.
        if (unc) want = norm.starts_with("//") ? want.substr(2) : std::string_view{};
        if (want.empty() || !matches_at(i + skip, want)) {
            ++i;
            continue;
        }
        // The verbatim prefix goes with the path, so both "C:\Kits;D:\x" and "\\?\C:\Kits;D:\x"
        // become "@T;D:\x" for the token @T.
        text.replace(i, skip + want.size(), token);
        // Goes on behind the token, so inserted text is not searched again.
        i += token.size();
    }
    return text;
}

std::expected<fs::path, Code> approve_tool_path(const fs::path& path, const std::vector<std::string>& roots) {
    return detail::approve_tool_path_under(path, roots, "/", 0);
}

std::expected<fs::path, Code> detail::approve_tool_path_under(const fs::path& path, const std::vector<std::string>& roots,
                                                              const fs::path& base, uid_t owner) {
    // System calls stop at a NUL, so they would look at a shorter path than the one compared here.
    if (path.string().find('\0') != std::string::npos) return kDenied;
    std::error_code ec;
    // Resolves all links and fails when the path does not exist.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return kDenied;
    bool inside = false;
    // One matching root is enough; an empty list refuses everything.
    for (const auto& r : roots) inside |= within(canonical, r);
    // Both spellings are walked. The given path covers the folders that hold links, the canonical
    // one the folders of the real file, so a link placed in a folder others may write is refused
    // even when its target is fine.
    if (!inside || !trusted_prefixes(path, base, owner) || !trusted_prefixes(canonical, base, owner)) return kDenied;
    return canonical;
}

// Does not follow a final link and refuses an empty file, so callers pass the canonical path. A
// file that cannot be opened this way gives DISTRIBUTION_DENIED, later failures kDenied.
std::expected<std::string, Code> file_sha256(const fs::path& path) {
    auto f = open_verified_file(path, kMaxToolBytes);
    if (!f) return Fail(DISTRIBUTION_DENIED);
    struct stat before {}, after {};
    std::string hex;
    std::uint64_t bytes = 0;
    // Both stats use the open descriptor, so a file written to while it is being hashed is
    // refused.
    if (!f->stat(before) || !f->sha256(hex, bytes, kMaxToolBytes) || !f->stat(after) || !same_identity(before, after))
        return kDenied;
    return hex;
}

// Hashes the size, times, owner, mode, device and inode, not the content. Even a touched file
// therefore gets a new identity while its file_sha256 stays the same.
std::expected<std::string, Code> filesystem_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kDenied;
    return digest_of_string(filesystem_identity_text(st));
}

// Hashes the pair of path and identity digest. Entries are not read, but adding, removing or
// renaming one directly in the folder moves the folder's own times and so changes the digest.
std::expected<NativeDirectory, Code> directory_digest(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDenied;
    json::Array pair{json::Value(lossy(path)), json::Value(digest_of_string(filesystem_identity_text(st)))};
    return NativeDirectory{path, canonical_sha256(json::Value(std::move(pair)))};
}

std::expected<fs::path, int> create_private_temporary(const fs::path& stage) {
    fs::path temporary = stage / "temporary";
    // Made in the stage held, never in a folder put at its path meanwhile.
    auto made = platform::contract::make_folder_held(temporary, 0700, 0700, platform::contract::Parents::Required);
    if (!made) return std::unexpected(made.error().code.value());
    // A folder that was already there is refused, so a second resolve_route with the same stage
    // fails with EEXIST.
    if (!made->made) return std::unexpected(EEXIST);
    return temporary;
}

std::expected<NativePolicy, Code> load_native_policy(std::string_view platform_id, Documents docs) {
    auto contract = verify_contract(platform_id, docs);
    // Whatever made the contract fail, the caller sees this one code.
    if (!contract) return Fail(DISTRIBUTION_DENIED);
    return std::move(contract->policy.native_execution);
}

std::string policy_sha256(const NativePolicy& policy) {
    auto v = json::to_value(policy);
    return v ? canonical_sha256(*v) : std::string{};
}

// Nothing of a half-filled route leaves this function: an error returns the code alone. The
// environment starts with the common values, and the resolver adds PATH and, on macOS, SDKROOT.
std::expected<NativeRoute, Code> resolve_route(std::string_view platform_id, const fs::path& stage,
                                               std::string_view selection, const Host& host, Documents docs,
                                               first_failure::Recorder& observer, std::string* why) {
    if (!selection.empty() && platform_id != "MACOS_ARM64") {
        if (why) *why = "a developer selection is only for the macOS route, not " + std::string(platform_id);
        return kDenied;
    }
    // A denial of the steps that report: told to the observer, then returned.
    auto deny = [&](std::uint32_t step, std::string check, Code code, fs::path subject = {},
                    std::optional<int> os_error = std::nullopt) -> std::unexpected<Code> {
        // The text is built before the report, because check and subject are moved into the report
        // and are empty afterwards.
        if (why) {
            *why = check + " was refused";
            if (!subject.empty()) *why += " at " + subject.string();
            if (os_error) *why += ": " + std::string(std::strerror(*os_error)) + " (os error " + std::to_string(*os_error) + ")";
        }
        first_failure::Report report{std::string(code), std::move(check), std::move(subject), os_error, std::nullopt,
                                     step};
        observer.failure(report);
        return Fail(code);
    };
    // The numbers given to deny name the step in the report; failures inside the two resolvers
    // return their code without a report.
    auto policy = load_native_policy(platform_id, docs);
    if (!policy) return deny(2, "native policy", policy.error());
    if (auto step = policy_unusable_at(*policy); step != 0)
        return deny(step, "native policy platforms", PREREQUISITE_DENIED);
    NativeRoute route;
    route.platform_id = std::string(platform_id);
    route.private_stage = stage;
    route.receipt.policy_sha256 = policy_sha256(*policy);
    auto entry = policy->platforms.find(std::string(platform_id));
    if (entry == policy->platforms.end()) return deny(7, "platform entry", PREREQUISITE_DENIED);
    // Made before any tool runs, since TMPDIR in the environment below points to it.
    if (auto made = create_private_temporary(stage); !made)
        return deny(8, "private temporary directory", PREREQUISITE_DENIED, stage / "temporary", made.error());
    route.environment = {{"HOME", lossy(stage)}, {"LANG", "C"}, {"LC_ALL", "C"}, {"TMPDIR", lossy(stage / "temporary")}};
    // HOME was written from the lossy text, so for a stage path that is not UTF-8 it would name
    // another folder than the one used.
    if (lossy(stage) != stage.string()) return deny(9, "private stage path", PREREQUISITE_DENIED, stage);
    if (const auto* debian = std::get_if<DebianRoute>(&entry->second.v)) {
        if (auto r = resolve_debian(*debian, host, route, why); !r) return Fail(r.error());
        route.receipt.route_id = std::string(DEBIAN_ROUTE_ID);
    } else if (const auto* apple = std::get_if<AppleRoute>(&entry->second.v)) {
        if (auto r = detail::resolve_apple(*apple, selection, host, route); !r) return Fail(r.error());
        route.receipt.route_id = std::string(APPLE_ROUTE_ID);
    } else {
        // Reached by the Windows kind of route, which has no resolver in this chain.
        return kDenied;
    }
    for (const auto& t : route.tools) route.receipt.tools.push_back(t.identity);
    json::Array dirs;
    for (const auto& d : route.directories) dirs.emplace_back(d.digest);
    // Hashes the list of digests in order, so the same folders in another order give another
    // value.
    route.receipt.directory_set_sha256 = canonical_sha256(json::Value(std::move(dirs)));
    route.receipt.trust_class = std::string(TRUST_CLASS);
    route.receipt.privileged_or_same_user_writer_resistance = false;
    // The route's own receipt goes through the same check as a stored one, so a resolver that
    // disagrees with its profile fails here and not later.
    if (auto r = validate_native_receipt(platform_id, route.receipt, docs); !r)
        return deny(27, "native receipt", r.error());
    // Comes last because resolving runs several programs, and a tool or folder may have changed
    // since it was measured.
    if (auto r = recheck_route(route); !r) return deny(28, "route re-check", r.error());
    return route;
}

NativeReceipt native_receipt(const NativeRoute& route) { return route.receipt; }

// Measures with the same functions that made the record and stops at the first difference. Callers
// can repeat it, as it changes nothing in the route.
std::expected<void, Code> recheck_route(const NativeRoute& route) {
    for (const auto& t : route.tools) {
        auto f = file_sha256(t.canonical);
        if (!f) return Fail(f.error());
        auto id = filesystem_identity(t.canonical);
        if (!id) return Fail(id.error());
        if (*f != t.identity.file_sha256 || *id != t.identity.filesystem_identity_sha256) return kDenied;
    }
    for (const auto& d : route.directories) {
        auto now = directory_digest(d.path);
        if (!now) return Fail(now.error());
        if (now->digest != d.digest) return kDenied;
    }
    return {};
}

// Turns real paths into tokens so that records from different machines compare equal. The
// replacements build on one another, and their order decides which token wins.
std::string symbolize(const NativeRoute& route, std::string text, const fs::path& dependency_root,
                      const fs::path& candidate) {
    const bool windows = route.platform_id == "WINDOWS_AMD64";
    auto replace = [&text, windows](const std::string& from, const std::string& to) {
        // An empty path would match at each position of the text without end, so it is passed
        // over.
        if (from.empty() || lossy(from) != from) return;
        if (windows) {
            text = symbolize_windows_path(std::move(text), from, to);
            return;
        }
        // The search resumes behind the inserted token, so a replacement that contains the
        // searched text cannot loop.
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    // Before the stage, because for a candidate folder inside the stage the shorter path would
    // match first and leave "@PRIVATE_STAGE/..." where the profile expects "@CANDIDATE".
    replace(candidate.string(), "@CANDIDATE");
    replace(route.private_stage.string(), "@PRIVATE_STAGE");
    replace(dependency_root.string(), "@OFFLINE_DEPENDENCIES");
    // Tools go before directories: "linker=/usr/bin/gcc" has to become
    // "linker=@SYSTEM_LINKER_DRIVER". With the folders first it would read
    // "linker=@NATIVE_DIRECTORY_0/gcc", and rustc_commands would refuse it.
    for (const auto& t : route.tools) replace(t.canonical.string(), "@" + t.identity.role);
    for (std::size_t i = 0; i < route.directories.size(); ++i)
        replace(route.directories[i].path.string(), "@NATIVE_DIRECTORY_" + std::to_string(i));
    if (windows)
        if (auto root = route.environment.find("SystemRoot"); root != route.environment.end())
            replace(root->second, "@WINDOWS_ROOT");
    // Applies on each platform and to the whole text, so what follows a token also has the forward
    // slashes of the profiles.
    for (auto& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Describes a command in token form and returns it only if it equals the fixed profile, so a wrong
// argument or variable is refused here.
std::expected<ChildRecord, Code> child_record(const NativeRoute& route, std::string_view role, const fs::path& program,
                                              const std::vector<std::string>& args, const fs::path& dependency_root,
                                              const fs::path& candidate) {
    ChildRecord r;
    r.role = std::string(role);
    // The program is the first element of argv, matching expected_argv, which starts with the
    // compiler or fixture token.
    r.argv.push_back(symbolize(route, lossy(program), dependency_root, candidate));
    for (const auto& a : args) r.argv.push_back(symbolize(route, a, dependency_root, candidate));
    json::Array argv;
    for (const auto& a : r.argv) argv.emplace_back(a);
    r.argv_sha256 = canonical_sha256(json::Value(std::move(argv)));
    json::Object env;
    for (const auto& [k, v] : route.environment) {
        r.environment[k] = symbolize(route, v, dependency_root, candidate);
        env.insert_or_assign(k, json::Value(r.environment[k]));
    }
    r.environment_sha256 = canonical_sha256(json::Value(std::move(env)));
    // Written as a constant because route_command starts the programs in the private stage.
    r.working_directory = "@PRIVATE_STAGE";
    if (auto ok = rustc_commands(route.platform_id, r); !ok) return Fail(ok.error());
    return r;
}

std::expected<void, Code> rustc_commands(std::string_view platform_id, const ChildRecord& r) {
    auto p = child_command(platform_id);
    if (!p || r.working_directory != "@PRIVATE_STAGE") return kDenied;
    // Needed ahead of expected_argv, which would take an unknown role for the fixture build.
    if (r.role != "COMPILER_VERSION" && r.role != "ADAPTER_BUILD" && r.role != "FIXTURE_BUILD" &&
        r.role != "FIXTURE_EXECUTION")
        return kDenied;
    // Exact equality: an extra argument, another order or one more variable is refused.
    if (r.argv != expected_argv(*p, r.role, platform_id == "WINDOWS_AMD64") || r.environment != p->environment)
        return kDenied;
    // The digests are computed again from the record's own fields, so a record whose text and
    // digests disagree does not pass.
    json::Array argv;
    for (const auto& a : r.argv) argv.emplace_back(a);
    json::Object env;
    for (const auto& [k, v] : r.environment) env.insert_or_assign(k, json::Value(v));
    if (r.argv_sha256 != canonical_sha256(json::Value(std::move(argv))) ||
        r.environment_sha256 != canonical_sha256(json::Value(std::move(env))))
        return kDenied;
    return {};
}

// Checks the receipt against the profile and the policy and touches no tool file; whether the
// files still match is the task of recheck_route.
std::expected<void, Code> validate_native_receipt(std::string_view platform_id, const NativeReceipt& r,
                                                  Documents docs) {
    auto p = child_command(platform_id);
    if (!p) return kDenied;
    auto policy = load_native_policy(platform_id, docs);
    if (!policy) return Fail(policy.error());
    if (r.route_id != p->route_id || r.policy_sha256 != policy_sha256(*policy) || !hex64_(r.directory_set_sha256) ||
        r.privileged_or_same_user_writer_resistance || r.trust_class != TRUST_CLASS)
        return kDenied;
    // Presence must agree with the profile: macOS and Windows need an SDK digest, and a Debian
    // receipt that carries one is refused.
    if (r.sdk_identity_sha256.has_value() != p->sdk_identity ||
        (r.sdk_identity_sha256 && !hex64_(*r.sdk_identity_sha256)))
        return kDenied;
    // Bounds the count before the loop. Windows may list more tools than the profile has roles;
    // the next line demands the exact number elsewhere.
    if (r.tools.size() < p->roles.size() || r.tools.size() > 4096) return kDenied;
    if (platform_id != "WINDOWS_AMD64" && r.tools.size() != p->roles.size()) return kDenied;
    std::set<std::string> paths;
    for (std::size_t i = 0; i < r.tools.size(); ++i) {
        const auto& t = r.tools[i];
        // The first entries follow the profile's roles in order. In a Windows receipt of five
        // tools, 0 and 1 are the two named roles, and 2 to 4 must be MSVC_LOADER_DLL.
        if (i < p->roles.size() ? t.role != p->roles[i] : t.role != "MSVC_LOADER_DLL") return kDenied;
        // insert reports false for a path digest seen before, so two roles cannot be filled by one
        // file.
        if (t.signature != p->signature || !paths.insert(t.canonical_path_sha256).second) return kDenied;
        if (!hex64_(t.canonical_path_sha256) || !hex64_(t.file_sha256) || !hex64_(t.filesystem_identity_sha256) ||
            !hex64_(t.version_sha256))
            return kDenied;
    }
    return {};
}

// Expects one record for each step, in the order the steps are listed here; a missing, repeated or
// swapped step is refused.
std::expected<void, Code> validate_children(std::string_view platform_id, const NativeReceipt& receipt,
                                            const std::vector<ChildRecord>& children, Documents docs) {
    if (auto r = validate_native_receipt(platform_id, receipt, docs); !r) return r;
    static constexpr std::string_view roles[] = {"COMPILER_VERSION", "ADAPTER_BUILD", "FIXTURE_BUILD",
                                                 "FIXTURE_EXECUTION"};
    // Comes before the loop, which indexes four records without a further check.
    if (children.size() != 4) return kDenied;
    for (std::size_t i = 0; i < 4; ++i) {
        if (children[i].role != roles[i]) return kDenied;
        if (auto r = rustc_commands(platform_id, children[i]); !r) return kDenied;
    }
    return {};
}

}  // namespace offline_rust::native_tools
