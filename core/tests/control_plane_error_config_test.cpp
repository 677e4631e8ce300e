// Control-plane error text forms, configuration defaults and the appliance
// storage-boundary check.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

#include "headless/domain/config.hpp"
#include "headless/domain/error.hpp"
#include "temp_dir.hpp"
#include "scoped_env.hpp"

namespace {

using headless::domain::ControlPlaneConfig;
using headless::domain::ControlPlaneError;
using headless::domain::EvidenceFailureCode;
using Kind = ControlPlaneError::Kind;
namespace fs = std::filesystem;

// Each row pins the whole text for one kind. The detail "D" shows where the caller's words land:
// after the kind's fixed prefix and ": ".
TEST(ControlPlaneErrorText, EveryKind) {
    struct Case { Kind kind; const char* text; };
    const Case cases[] = {
        {Kind::InvalidRequest, "invalid request: D"},
        {Kind::UnknownRuntime, "unknown runtime: D"},
        {Kind::UnknownWork, "unknown work: D"},
        {Kind::UnknownExecution, "unknown execution: D"},
        {Kind::InvalidTransition, "invalid transition: D"},
        {Kind::Integrity, "integrity failure: D"},
        {Kind::Io, "I/O failure: D"},
        {Kind::Registry, "registry failure: D"},
        {Kind::Protocol, "protocol failure: D"},
        {Kind::Security, "security failure: D"},
        {Kind::Runtime, "runtime failure: D"},
        {Kind::OperatorInvalidArgument, "operator invalid argument: D"},
        {Kind::OperatorWorkNotFound, "operator Work not found: D"},
        {Kind::OperatorAuthorizationDenied, "operator authorization denied: D"},
        {Kind::OperatorStatusUnavailable, "operator status unavailable: D"},
        {Kind::OperatorQueryFailure, "operator query failure: D"},
        {Kind::ProductAsset, "product asset failure: D"},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlPlaneError(c.kind, "D").to_string(), c.text);
    // An empty detail keeps the separator, so the text ends in ": " and the prefix reads the same
    // with or without a detail.
    EXPECT_EQ(ControlPlaneError(Kind::Integrity, "").to_string(), "integrity failure: ");
    // Evidence errors lead with the upper-case name of their failure code in place of a kind
    // prefix such as "integrity failure".
    EXPECT_EQ(ControlPlaneError::evidence(EvidenceFailureCode::EvidenceDigestMismatch, "x").to_string(),
              "EVIDENCE_DIGEST_MISMATCH: x");
    EXPECT_EQ(ControlPlaneError::evidence(EvidenceFailureCode::ClosureNotAuthorized, "").to_string(),
              "CLOSURE_NOT_AUTHORIZED: ");
    // Without a work id the text says work=None, and revision 0 is still printed. The caller's
    // detail comes last, after the fixed warning not to retry.
    EXPECT_EQ(ControlPlaneError::canonical_commit_retained(std::nullopt, 0, "d").to_string(),
              "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=None revision=0; do not retry execution; d");
    // A work id is quoted and escaped: the five characters w, quote, 1, backslash, newline come
    // out as w\"1\\\n, so the newline in the id does not break the message over two lines.
    EXPECT_EQ(ControlPlaneError::canonical_commit_retained("w\"1\\\n", 42, "d").to_string(),
              "CANONICAL_COMMIT_RETAINED_REPORT_PROJECTION_FAILED: work=Some(\"w\\\"1\\\\\\n\") revision=42; do not "
              "retry execution; d");
}

TEST(ControlPlaneErrorText, Conversions) {
    // from_io adds the error number to the system's text, here ENOENT as "(os error 2)";
    // from_io_message below has no number to add and passes its text through.
    auto io = ControlPlaneError::from_io(std::error_code(ENOENT, std::system_category()));
    EXPECT_EQ(io.kind, Kind::Io);
    EXPECT_EQ(io.to_string(), "I/O failure: No such file or directory (os error 2)");
    EXPECT_EQ(ControlPlaneError::from_io_message("short read").to_string(), "I/O failure: short read");
    auto protocol = ControlPlaneError::from_json(json::Error{"expected value", 1, 3});
    EXPECT_EQ(protocol.kind, Kind::Protocol);
    EXPECT_EQ(protocol.to_string(), "protocol failure: expected value at line 1 column 3");
    // An error built without a position gets no "at line ... column ..." suffix.
    EXPECT_EQ(ControlPlaneError::from_json(json::Error{"missing field `x`"}).to_string(),
              "protocol failure: missing field `x`");
}

TEST(ControlPlaneConfigDefaults, UserDefaultAndIsolated) {
    test_support::ScopedEnv home("HOME", "/Users/a");
    // The label holds the process id, so it has to be built at run time; both ways of making a
    // config are expected to give the same one.
    const std::string label = "control-plane-" + std::to_string(::getpid());
    auto c = ControlPlaneConfig::user_default().value();
    EXPECT_EQ(c.state_root, fs::path("/Users/a/Library/Application Support/Quenvale/control-plane"));
    EXPECT_EQ(c.socket_path, fs::path("/Users/a/.vandr/run/control-plane.sock"));
    EXPECT_EQ(c.portable_runtime_store_path,
              fs::path("/Users/a/Library/Application Support/local.vandr.agent.runtime.surface/portable-runtimes/"
                       "portable-runtime-store.json"));
    EXPECT_EQ(c.instance_label, label);
    EXPECT_FALSE(c.appliance_mode);
    EXPECT_FALSE(c.appliance_bootstrap_path || c.appliance_bootstrap_context || c.appliance_binding_ref);

    // HOME is read on each call, so changing it between calls changes the result. An empty HOME
    // counts as set and gives relative paths. These are compared through native(), since path
    // equality goes by components and would overlook a doubled separator.
    home.set("HOME", "");
    c = ControlPlaneConfig::user_default().value();
    EXPECT_EQ(c.state_root.native(), "Library/Application Support/Quenvale/control-plane");
    EXPECT_EQ(c.socket_path.native(), ".vandr/run/control-plane.sock");

    // Only an unset HOME is an error, unlike the empty one above.
    home.unset("HOME");
    auto missing = ControlPlaneConfig::user_default();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(), "invalid request: HOME is unavailable");

    // An isolated config keeps its socket under the given root and names no runtime store; the
    // bound appliance test has to fill that in itself.
    auto iso = ControlPlaneConfig::isolated("/tmp/cp");
    EXPECT_EQ(iso.state_root, fs::path("/tmp/cp"));
    EXPECT_EQ(iso.socket_path, fs::path("/tmp/cp/run/control-plane.sock"));
    EXPECT_FALSE(iso.portable_runtime_store_path.has_value());
    EXPECT_EQ(iso.instance_label, label);
}

// Folds the result into one string, so a single comparison checks success, the kind's prefix and
// the code together.
std::string boundary(const ControlPlaneConfig& c) {
    auto r = headless::domain::validate_appliance_storage_boundary(c);
    return r ? std::string("ok") : r.error().to_string();
}

// tmp_ must stay declared before root_: members are initialised in that order, and root_ is taken
// from tmp_.
class StorageBoundary : public ::testing::Test {
protected:
    test_support::TempDir tmp_{"vandr-boundary"};
    fs::path root_ = tmp_.path();
};

// One config is changed step by step, so each expectation depends on the changes, and the files on
// disk, left by the lines before it.
TEST_F(StorageBoundary, UnboundAppliance) {
    // The empty last component leaves a trailing slash on the state root. Its plain parent_path()
    // would then be the control-plane directory itself, yet a bootstrap file beside that directory
    // must still be accepted below.
    ControlPlaneConfig c = ControlPlaneConfig::isolated(root_ / "control-plane" / "");
    EXPECT_EQ(boundary(c), "ok");  // not an appliance: nothing is checked
    c.appliance_mode = true;
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_BOOTSTRAP_PATH_REQUIRED");
    c.appliance_bootstrap_path = root_ / "appliance-bootstrap.json";
    EXPECT_EQ(boundary(c), "ok");
    // The temporary stream closes at the end of this statement, so the file exists before the next
    // check. The same path passed while it was absent: an unbound appliance is refused once its
    // bootstrap file is there.
    std::ofstream(*c.appliance_bootstrap_path) << "{}";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_UNBOUND_STORAGE_BOUNDARY_MISMATCH");
    // The root directory names no file, which is reported as an invalid path rather than a
    // boundary mismatch.
    c.appliance_bootstrap_path = fs::path("/");
    EXPECT_EQ(boundary(c), "integrity failure: APPLIANCE_BOOTSTRAP_PATH_INVALID");
    // Nothing exists at this path, so the refusal comes from its directory, which is not the one
    // holding the state root.
    c.appliance_bootstrap_path = root_ / "elsewhere" / "appliance-bootstrap.json";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_UNBOUND_STORAGE_BOUNDARY_MISMATCH");
    // Repeated separators and "." components make no difference.
    c.state_root = fs::path(root_.native() + "//./control-plane");
    // A new name is needed because appliance-bootstrap.json now exists and would be refused; it
    // also shows that the file name itself is free.
    c.appliance_bootstrap_path = root_ / "other.json";
    EXPECT_EQ(boundary(c), "ok");
}

TEST_F(StorageBoundary, BoundAppliance) {
    ControlPlaneConfig c = ControlPlaneConfig::isolated(root_ / "control-plane");
    // The context alone brings on the bound checks: appliance_mode is not set in this test, yet
    // the next call is refused. The binding reference and the store path must both agree with the
    // context.
    c.appliance_bootstrap_context =
        headless::domain::ApplianceBootstrapContext{"binding-1", root_ / "store.json", root_ / "workspace"};
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_BOOTSTRAP_CONTEXT_OVERRIDE_DENIED");
    c.appliance_binding_ref = "binding-1";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_BOOTSTRAP_CONTEXT_OVERRIDE_DENIED");
    // The "." component makes no difference when the store path is compared with the context's.
    c.portable_runtime_store_path = root_ / "." / "store.json";
    EXPECT_EQ(boundary(c), "ok");  // state root does not exist yet
    fs::create_directories(c.state_root);
    EXPECT_EQ(boundary(c), "ok");
    // The directory has to go first, as a link cannot be created over an existing name. The link
    // leads to a real directory under the same root and is refused all the same.
    fs::remove_all(c.state_root);
    fs::create_directories(root_ / "real");
    fs::create_directory_symlink(root_ / "real", c.state_root);
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_STORAGE_BOUNDARY_MISMATCH");
    // remove() takes away the link and not the directory it points to, freeing the name for a
    // regular file, which is no valid state root either.
    fs::remove(c.state_root);
    std::ofstream(c.state_root) << "x";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_STORAGE_BOUNDARY_MISMATCH");
    // The state root is still a regular file here, so this answer shows that the binding reference
    // is checked before the state root on disk.
    c.appliance_binding_ref = "binding-2";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_BOOTSTRAP_CONTEXT_OVERRIDE_DENIED");
    c.appliance_binding_ref = "binding-1";
    // With the reference right again and the file still in place, a workspace of "/" is reported
    // first, as invalid in itself.
    c.appliance_bootstrap_context->customer_workspace_root = "/";
    EXPECT_EQ(boundary(c), "integrity failure: APPLIANCE_CUSTOMER_WORKSPACE_ROOT_INVALID");
    c.appliance_bootstrap_context->customer_workspace_root = root_ / "sub" / "workspace";
    EXPECT_EQ(boundary(c), "security failure: APPLIANCE_STORAGE_BOUNDARY_MISMATCH");
}

}  // namespace
