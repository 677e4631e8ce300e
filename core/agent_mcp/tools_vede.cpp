// Snapshot tools: read the registered snapshot, keep validation inside the
// approved repositories, and report the native outcome as a result. No
// repository is read before the scope check has passed.
#include "agent_mcp/tools_vede.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent_mcp/tools.hpp"
#include "error/fail.hpp"
#include "vede/r1/compare.hpp"
#include "vede/r1/records.hpp"

namespace agent_mcp::tools {

namespace {

using Fail = std::unexpected<std::string>;

// Both tools parse their input through here, so a bad snapshot is refused with the same code by
// either. `shown` opens the message and must read as a noun phrase; the reader's own words may
// echo the input, so they are clipped to 240 bytes.
std::expected<vede::r1::ArchitectureSnapshot, std::string> snapshot_input(std::string_view bytes,
                                                                          std::string_view shown) {
    auto s = vede::r1::read_snapshot(bytes);
    if (!s)
        return error::fail("SNAPSHOT_INPUT_SCHEMA_DENY",
                           std::string(shown) + " is not an architecture snapshot: " + clipped(s.error().message) +
                               "; declare one vandr-vede snapshot wrote (its vede-architecture-snapshot.json) and "
                               "register again");
    // Moved explicitly because `*s` is an lvalue of another type than the returned expected: a
    // plain return would copy the whole snapshot.
    return std::move(*s);
}

// Component by component, so "/a/b/" and "/a//b" name the same root as "/a/b".
bool same_path(std::string_view a, std::string_view b) {
    // The iterators below point into these two paths, so both must stay alive through the loop.
    // The comparison is of text alone: neither links nor ".." are resolved, so "/a/x/../b" is not
    // "/a/b".
    std::filesystem::path pa{std::string(a)}, pb{std::string(b)};
    auto ia = pa.begin(), ib = pb.begin();
    // A trailing slash gives an empty last component: "/a/b/" iterates as "/", "a", "b", "".
    // Skipping it lets both sides end together.
    auto skip_empty = [](std::filesystem::path::iterator& it, const std::filesystem::path& p) {
        while (it != p.end() && it->empty()) ++it;
    };
    while (true) {
        skip_empty(ia, pa);
        skip_empty(ib, pb);
        // Has to follow both skips and precede the dereference. With "/a" against "/a/b" the first
        // side ends while "b" remains, so the answer is false: approving a folder does not approve
        // one beneath it.
        if (ia == pa.end() || ib == pb.end()) return ia == pa.end() && ib == pb.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

// What the registration approves, as a refusal names it.
std::string approved_roots(const std::vector<std::filesystem::path>& roots) {
    if (roots.empty()) return "the registration's approved_vede_repositories is empty";
    std::vector<std::string> named;
    for (const auto& root : roots) named.push_back(root.string());
    return "the registration's approved_vede_repositories holds " + listed(named);
}

json::Value native_err() {
    json::Object p;
    p.insert_or_assign("native_return", json::Value("Err"));
    return json::Value(std::move(p));
}

// The result carries the native code only; what the failure says (another
// user's repository, with what to do) goes to the host's log, on one line.
json::Value error_result(std::string_view tool, const vede::model::VedeError& e) {
    tell_host(tool, json::enum_name(e.code), e.message);
    // Returned as a value, not as an unexpected: the native call ran and its failure is the tool's
    // answer, whereas refused input or scope comes back as the error string.
    return tool_result(nullptr, json::Value(json::enum_name(e.code)), native_err(), nullptr, nullptr, nullptr);
}

}  // namespace

std::expected<json::Value, std::string> validate_snapshot(std::string_view bytes, std::string_view shown,
                                                          const server::Registration& registration) {
    auto snapshot = snapshot_input(bytes, shown);
    if (!snapshot) return Fail(snapshot.error());
    const auto& repositories = snapshot->input_manifest.repositories;
    // Every repository needs a matching root, and the first without one ends the call. The index
    // is kept for the message, so the second repository is named as [1].
    for (std::size_t at = 0; at < repositories.size(); ++at) {
        const auto& repo = repositories[at];
        // Stays false when no root is registered, as the inner loop then never runs.
        bool approved = false;
        for (const auto& root : registration.approved_vede_repositories)
            if (same_path(repo.root.native(), root.native())) approved = true;
        if (!approved)
            return error::fail("VEDE_SOURCE_SCOPE_NOT_REGISTERED",
                               "the snapshot's repository root " + repo.root.string() + " (input_manifest.repositories[" +
                                   std::to_string(at) + "]) is not approved: " +
                                   approved_roots(registration.approved_vede_repositories) +
                                   "; approve it: add it to approved_vede_repositories in the setup request, run register "
                                   "again and have the host start the server the new mcp-server.json names");
    }
    auto ok = snapshot->validate();
    if (!ok) return error_result("quenvale.vede.validate_snapshot", ok.error());
    json::Object p;
    p.insert_or_assign("native_return", json::Value("Ok"));
    p.insert_or_assign("snapshot_id", json::Value(snapshot->snapshot_id));
    p.insert_or_assign("validation", json::Value("COMMITTED_SOURCE_RECONSTRUCTION_RETURNED_OK"));
    return tool_result(nullptr, nullptr, json::Value(std::move(p)), nullptr, nullptr, nullptr);
}

std::expected<json::Value, std::string> compare_snapshots(const NamedInput& before,
                                                          const std::optional<NamedInput>& after) {
    auto b = snapshot_input(before.bytes, before.shown);
    if (!b) return Fail(b.error());
    // Tested only now, so a malformed "before" is reported even when "after" is absent too.
    if (!after)
        return error::fail("DECLARED_INPUT_MISSING",
                           "quenvale.vede.compare reads the input its request's after_input_id names, and none was read");
    auto a = snapshot_input(after->bytes, after->shown);
    if (!a) return Fail(a.error());
    // The earlier snapshot goes first; swapping the arguments would turn the comparison round.
    auto drift = vede::r1::compare(*b, *a);
    if (!drift) return error_result("quenvale.vede.compare", drift.error());
    json::Object p;
    p.insert_or_assign("comparison", std::move(*drift));
    // "Ok" says that the comparison ran, not that the snapshots agree: whatever drift was found
    // stands under "comparison".
    p.insert_or_assign("native_return", json::Value("Ok"));
    return tool_result(nullptr, nullptr, json::Value(std::move(p)), nullptr, nullptr, nullptr);
}

}  // namespace agent_mcp::tools
