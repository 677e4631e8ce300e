// The macOS route. Every path the policy fixes is taken under the host's
// Apple root, which stands for "/" (the system's own root on macOS; a stand-in
// tree in tests). A host without one refuses the route.
#include <sys/stat.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route_detail.hpp"

namespace offline_rust::native_tools::detail {
namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<Code>;
// Written into all four tool identities below. validate_native_receipt compares it with the
// signature of the MACOS_ARM64 profile in child_command, so the two texts must change together.
constexpr std::string_view kSignature = "APPLE_ANCHOR_VERIFIED";

// Carries the root and the uid that approval needs. With root "/tmp/t", the policy path
// "/usr/bin/xcrun" becomes "/tmp/t/usr/bin/xcrun", while with "/" it stays as it is.
struct AppleHost {
    fs::path root;
    uid_t owner = 0;

    // A fixed absolute path of the policy, under the root.
    fs::path at(std::string_view fixed) const { return root == "/" ? fs::path(fixed) : fs::path(root.string() + std::string(fixed)); }
    std::vector<std::string> roots(const std::vector<std::string>& fixed) const {
        std::vector<std::string> out;
        for (const auto& f : fixed) out.push_back(at(f).string());
        return out;
    }
    std::expected<fs::path, Code> approve(const fs::path& path, const std::vector<std::string>& fixed_roots) const {
        return approve_tool_path_under(path, roots(fixed_roots), root, owner);
    }
};

// The verdict is codesign's exit status: run_route_tool turns a failed run into an error, and the
// output is dropped.
std::expected<void, Code> codesign_verify(const NativeRoute& route, const fs::path& codesign, const fs::path& target) {
    // lossy changes text that is not valid UTF-8, so a difference means the path cannot be
    // recorded as it is spelled.
    if (lossy(target) != target.string()) return kDenied;
    // The requirement "anchor apple" accepts code signed by Apple itself, not code signed with a
    // certificate Apple issued to a developer.
    auto r = run_route_tool(route, codesign,
                            {"--verify", "--strict", "--all-architectures", "-R=anchor apple", target.string()});
    if (!r) return Fail(r.error());
    return {};
}

std::string trimmed(std::string s) {
    auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && space(s[i])) ++i;
    return s.substr(i);
}

// xcrun with the route's environment of the moment, plus DEVELOPER_DIR for a
// selected root; its answer is the trimmed standard output.
std::expected<std::string, Code> run_xcrun(const NativeRoute& route, const fs::path& xcrun,
                                           const std::optional<fs::path>& selected, std::vector<std::string> query) {
    std::vector<std::string> args{"--no-cache", "--sdk", "macosx"};
    args.insert(args.end(), query.begin(), query.end());
    auto req = route_request(route, xcrun, std::move(args));
    // Added to this one request and not to route.environment, so codesign, clang and the recorded
    // child environment do not carry it.
    if (selected) req.environment.push_back("DEVELOPER_DIR=" + selected->string());
    auto r = run_checked_tool(xcrun, std::move(req));
    if (!r) return Fail(r.error());
    if (!valid_utf8(r->out)) return kDenied;
    return trimmed(std::move(r->out));
}

bool inside(const fs::path& p, const fs::path& root) { return within(p, root.string()); }

}  // namespace

// Works as a chain: codesign checks itself, then xcrun; xcrun names clang, ld and the SDK;
// codesign checks clang and ld before clang is run. On an error the route may be half filled, and
// resolve_route drops it.
std::expected<void, Code> resolve_apple(const AppleRoute& apple, std::string_view selection, const Host& host,
                                        NativeRoute& route) {
    if (host.apple_root.empty()) return kDenied;  // no Apple developer tools on this system
    // An empty selection and SYSTEM_ACTIVE act alike: both leave `selected` unset, so xcrun gets
    // no DEVELOPER_DIR.
    if (!selection.empty() && selection != "SYSTEM_ACTIVE" && selection != "COMMAND_LINE_TOOLS") return kDenied;
    // lstat does not follow a final link, so a root that is itself a link to a folder is refused.
    struct stat root_st {};
    if (!host.apple_root.is_absolute() || ::lstat(host.apple_root.c_str(), &root_st) != 0 || !S_ISDIR(root_st.st_mode))
        return kDenied;
    const AppleHost h{host.apple_root, host.apple_root == "/" ? uid_t{0} : root_st.st_uid};
    const bool command_line_tools = selection == "COMMAND_LINE_TOOLS";

    if (apple.resolver != "/usr/bin/xcrun" || apple.codesign != "/usr/bin/codesign") return kDenied;
    const std::vector<std::string> system_bins{"/usr/bin", "/bin"};
    auto codesign = h.approve(h.at(apple.codesign), system_bins);
    if (!codesign) return Fail(codesign.error());
    auto xcrun = h.approve(h.at(apple.resolver), system_bins);
    if (!xcrun) return Fail(xcrun.error());
    // Must be set before the first tool run, as each request copies route.environment at that
    // moment.
    route.environment["PATH"] = "/usr/bin:/bin";
    if (auto r = codesign_verify(route, *codesign, *codesign); !r) return Fail(r.error());
    if (auto r = codesign_verify(route, *codesign, *xcrun); !r) return Fail(r.error());
    auto codesign_id = tool_identity(*codesign, "APPLE_SIGNATURE_VERIFIER", "anchor apple", kSignature);
    if (!codesign_id) return Fail(codesign_id.error());
    auto xcrun_id = tool_identity(*xcrun, "APPLE_XCRUN_RESOLVER", "no-cache macosx", kSignature);
    if (!xcrun_id) return Fail(xcrun_id.error());

    std::optional<fs::path> selected;
    if (command_line_tools) {
        const std::string& clt = apple.developer_selection.command_line_tools_root;
        // The allowed list holds just this one root, and `selected` keeps the canonical path,
        // which the inside checks below compare with canonical tool paths.
        auto root = h.approve(h.at(clt), {clt});
        if (!root) return Fail(root.error());
        selected = *root;
    }

    // Later code reads the answers by position: 0 clang, 1 ld, 2 SDK path, 3 SDK version, 4 SDK
    // build version.
    std::vector<std::string> answers;
    for (std::vector<std::string> query : {std::vector<std::string>{"--find", "clang"},
                                           std::vector<std::string>{"--find", "ld"},
                                           std::vector<std::string>{"--show-sdk-path"},
                                           std::vector<std::string>{"--show-sdk-version"},
                                           std::vector<std::string>{"--show-sdk-build-version"}}) {
        auto answer = run_xcrun(route, *xcrun, selected, std::move(query));
        if (!answer) return Fail(answer.error());
        answers.push_back(std::move(*answer));
    }
    // An answer is used as xcrun printed it, without at(), while the roots it must lie under are
    // moved beneath the host's root.
    auto clang = h.approve(answers[0], apple.developer_roots);
    if (!clang) return Fail(clang.error());
    auto ld = h.approve(answers[1], apple.developer_roots);
    if (!ld) return Fail(ld.error());
    auto sdk = h.approve(answers[2], apple.developer_roots);
    if (!sdk) return Fail(sdk.error());
    // The developer roots may hold more than the selected one, so an answer from another approved
    // root still has to be refused here.
    if (selected && !(inside(*clang, *selected) && inside(*ld, *selected) && inside(*sdk, *selected))) return kDenied;

    if (auto r = codesign_verify(route, *codesign, *clang); !r) return Fail(r.error());
    if (auto r = codesign_verify(route, *codesign, *ld); !r) return Fail(r.error());
    auto version = run_route_tool(route, *clang, {"--version"});
    if (!version) return Fail(version.error());
    auto clang_id = tool_identity(*clang, "APPLE_CLANG_LINKER_DRIVER", version->out, kSignature);
    if (!clang_id) return Fail(clang_id.error());
    auto ld_id = tool_identity(*ld, "APPLE_LD", "APPLE_LINKER", kSignature);
    if (!ld_id) return Fail(ld_id.error());

    // The order is fixed by the child profile, where @NATIVE_DIRECTORY_0 is clang's folder and
    // @NATIVE_DIRECTORY_2 the SDK. When clang and ld share a folder it is listed twice, which
    // keeps the SDK at 2.
    std::vector<fs::path> dirs{clang->parent_path(), ld->parent_path(), *sdk};
    if (selected) dirs.push_back(*selected);
    if (*clang == clang->root_path() || *ld == ld->root_path()) return kDenied;
    for (const auto& d : dirs) {
        auto digest = directory_digest(d);
        if (!digest) return Fail(digest.error());
        route.directories.push_back(std::move(*digest));
    }
    // Version and build are hashed together as one JSON array, so answers "15.1" and "24B75" give
    // the digest of ["15.1","24B75"].
    route.receipt.sdk_identity_sha256 =
        canonical_sha256(json::Value(json::Array{json::Value(answers[3]), json::Value(answers[4])}));
    if (lossy(*sdk) != sdk->string() || lossy(clang->parent_path()) != clang->parent_path().string()) return kDenied;
    route.environment["SDKROOT"] = sdk->string();
    // Replaces the PATH used while resolving. symbolize later turns the first entry into
    // @NATIVE_DIRECTORY_0, giving the PATH that rustc_commands expects.
    route.environment["PATH"] = clang->parent_path().string() + ":/usr/bin:/bin";
    route.linker_driver = *clang;
    // Same order as the roles of the macOS profile, since validate_native_receipt compares them by
    // position.
    for (auto* t : {&*codesign_id, &*xcrun_id, &*clang_id, &*ld_id}) route.tools.push_back(std::move(*t));
    return {};
}

}  // namespace offline_rust::native_tools::detail
