// The administrator check through polkit: each answer of a stand-in pkcheck
// becomes its outcome text, and the administrator runtime passes that text on.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai_settings/entry_filters.hpp"
#include "ai_settings_runtime/native_admin.hpp"
#include "ai_settings_runtime/portable_store.hpp"
#include "ai_settings_runtime/vertex_resolution.hpp"
#include "contribution/errors.hpp"
#include "contribution/native_verifier.hpp"
#include "json/record.hpp"
#include "portable_runtime_fixtures.hpp"
#include "store_test_support.hpp"
#include "tresmill_admin_runtime/runtime.hpp"
#include "child_process.hpp"
#include "scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = ai_settings_runtime;
using store_test::spit;
using store_test::TempDir;

// Writes an executable shell script that plays pkcheck and ends with the given code. It exits 9
// unless its first argument is --action-id, so a call in another form does not get the planned
// answer.
fs::path pkcheck(const TempDir& dir, const std::string& name, int code) {
    auto p = dir.path() / name;
    spit(p, "#!/bin/sh\n[ \"$1\" = --action-id ] || exit 9\nexit " + std::to_string(code) + "\n");
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

TEST(NativeAdminCheck, EachPolkitAnswerHasItsOutcome) {
    TempDir dir;
    contribution::PolkitCredentialVerifier granted(pkcheck(dir, "granted", 0));
    auto v = rt::verify_native_admin_credential(granted, "challenge:admin-session:1");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->verified);
    EXPECT_EQ(v->challenge, "challenge:admin-session:1");
    EXPECT_TRUE(v->subject.starts_with("native-subject:"));
    EXPECT_EQ(v->subject.size(), std::string("native-subject:").size() + 64);
    // The script prints nothing, so the subject cannot come from pkcheck; it has to equal the one
    // derived for the user running the test.
    EXPECT_EQ(v->subject, contribution::native_subject_of_current_user());
    EXPECT_NE(v->verified_at, 0u);
    // polkit's answer is labelled as polkit's, never as the Mac's check.
    EXPECT_EQ(v->method_class, "LINUX_POLKIT_ADMIN_AUTHORIZATION");
    EXPECT_EQ(v->adapter_id, "native:linux-polkit-pkcheck-v1");
    // The one who issued it confirms it, once.
    EXPECT_TRUE(granted.confirm(*v));
    EXPECT_FALSE(granted.confirm(*v));

    struct Case {
        const char* name;
        int code;
        const char* outcome;
    };
    // Exit codes 1 and 2 both end as denied, 3 as canceled, and 126 and 127 as a check that could
    // not be made. Those last two stay apart from a denial, since they say nothing about the
    // user's rights.
    for (const Case& c : {Case{"not-authorized", 1, "NATIVE_CREDENTIAL_VERIFICATION_DENIED"},
                          Case{"challenge", 2, "NATIVE_CREDENTIAL_VERIFICATION_DENIED"},
                          Case{"dismissed", 3, "NATIVE_CREDENTIAL_VERIFICATION_CANCELED"},
                          Case{"malformed", 126, "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE"},
                          Case{"error", 127, "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE"}}) {
        contribution::PolkitCredentialVerifier verifier(pkcheck(dir, c.name, c.code));
        EXPECT_EQ(rt::verify_native_admin_credential(verifier, "challenge:x:1").error(), c.outcome) << c.name;
        // Contribution accounting sees one code for all of them.
        EXPECT_EQ(verifier.verify("challenge:x:1").error().code,
                  contribution::ContributionErrorCode::CredentialVerificationDenied);
    }
    // Nothing is created at this path: a pkcheck that cannot be started counts like exit 126 or
    // 127, not like a denial.
    contribution::PolkitCredentialVerifier absent(dir.path() / "no-pkcheck-here");
    EXPECT_EQ(rt::verify_native_admin_credential(absent, "challenge:x:1").error(), "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE");
}

// A system bus of this test's own, with the machine's real polkit daemon on
// it once `start_authority` ran (as root): the polkit a container without a
// running system bus lacks. Root is polkit's administrator and is granted
// without a prompt.
class PrivatePolkit {
public:
    // Checks for the three programs, opens the directory, writes the bus configuration and starts
    // the bus, in that order. A failure is left in why instead of being thrown, so that a test can
    // skip. After an early return the pids are still -1, and the destructor hands them to stop all
    // the same.
    explicit PrivatePolkit(const fs::path& dir) : dir_(dir) {
        for (const char* p : {BUS, DAEMON, PKCHECK})
            if (!fs::exists(p)) {
                why = std::string(p) + " is not installed";
                return;
            }
        // The daemon leaves root for its own user, who must reach the socket.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The policy opens name ownership and the message types explicitly, because polkitd,
        // running as its own user, has to claim its name here and exchange calls, replies and
        // signals with its clients. The socket lies in the test's directory, which keeps this bus
        // apart from the machine's own.
        spit(dir / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>system</type><listen>unix:path=" + (dir / "bus").string() +
                 "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_type=\"method_call\"/><allow send_type=\"method_return\"/><allow send_type=\"error\"/>"
                 "<allow send_type=\"signal\"/><allow receive_type=\"method_call\"/>"
                 "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>"
                 "<allow receive_type=\"signal\"/></policy></busconfig>\n");
        test_support::SpawnOptions quiet{.stdout_file = dir / "bus.log", .stderr_file = dir / "bus.log"};
        // With --nofork the bus stays a direct child, so the pid stored in bus_ is the process to
        // stop later. An empty address is taken as a failed start.
        address = test_support::spawn_reporting_line(
            {BUS, "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=@"}, quiet, bus_);
        if (address.empty()) why = "dbus-daemon did not start a bus";
    }
    ~PrivatePolkit() {
        // The daemon goes first, because it is a client of the bus and would lose its connection
        // if the bus ended before it.
        test_support::stop(daemon_);
        test_support::stop(bus_);
    }

    // Starts polkitd on the bus and waits until it answers.
    bool start_authority() {
        // The environment names the private bus, so the daemon registers there and not on the
        // machine's system bus.
        daemon_ = test_support::spawn({DAEMON, "--no-debug"},
                                      {.environment = {"DBUS_SYSTEM_BUS_ADDRESS=" + address, "PATH=/usr/bin:/bin"},
                                       .stdout_file = dir_ / "polkitd.log",
                                       .stderr_file = dir_ / "polkitd.log"});
        // A steady clock keeps the deadline clear of wall-clock changes. The limit is tested
        // between probes, so a probe begun at second 59 may still use its own 30 seconds and the
        // wait can last about 89.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            // Asks a real question about the test process itself. A running daemon is not enough,
            // since it may not have claimed its name on the bus yet.
            auto probe = test_support::run_program(
                PKCHECK, {"--action-id", "org.freedesktop.policykit.exec", "--process", std::to_string(::getpid())}, {},
                std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + address}, std::chrono::seconds(30));
            // Other codes mean that polkit replied, so even a denial with exit 1 returns true: the
            // method waits for an answer, not for a grant.
            if (probe.exit_code != 126 && probe.exit_code != 127 && probe.exit_code != -1) return true;
            // Does two jobs: it pauses up to 200 ms between probes, and it ends the wait early
            // once the daemon has exited.
            if (test_support::wait_exit(daemon_, std::chrono::milliseconds(200))) return false;
        }
        return false;
    }

    std::string why;  // empty when the bus runs
    std::string address;

private:
    static constexpr const char* BUS = "/usr/bin/dbus-daemon";
    static constexpr const char* DAEMON = "/usr/lib/polkit-1/polkitd";
    static constexpr const char* PKCHECK = "/usr/bin/pkcheck";
    fs::path dir_;
    pid_t bus_ = -1;
    pid_t daemon_ = -1;
};

// The desktop's own check and the real pkcheck without a polkit daemon on the
// system bus: the check cannot be asked at all (what a machine without a
// running system bus answers, "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE", with
// polkit's own reason on stderr), whoever runs it.
TEST(NativeAdminCheck, WithoutAPolkitDaemonOnTheSystemBusTheCheckCannotBeAsked) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the bus stops while the directory with its
    // socket and logs still exists.
    PrivatePolkit polkit(dir.path());
    if (!polkit.why.empty()) GTEST_SKIP() << polkit.why;
    contribution::PolkitCredentialVerifier verifier;  // pkcheck found as the desktop finds it

    // No system bus where the session says, and a bus without a polkit
    // daemon: either way polkit cannot be asked, and pkcheck's words say why.
    for (const auto& [address, words] : std::vector<std::pair<std::string, std::string>>{
             {"unix:path=" + (dir.path() / "no-bus-here").string(), "Could not connect"},
             {polkit.address, "org.freedesktop.PolicyKit1"}}) {
        test_support::ScopedEnv where("DBUS_SYSTEM_BUS_ADDRESS", address);
        ::testing::internal::CaptureStderr();
        // Standard error is captured around this one call and read back before the expectations,
        // so the text holds what the check wrote and not the test's own output.
        auto unasked = rt::verify_native_admin_credential(verifier, "challenge:admin-bootstrap:1");
        const std::string said = ::testing::internal::GetCapturedStderr();
        // A granted result has no error to read, so it is turned into a text that makes the
        // comparison fail readably.
        EXPECT_EQ(unasked ? std::string("granted") : unasked.error(), "NATIVE_CREDENTIAL_CONTEXT_UNAVAILABLE");
        // The prefix stops after 12, so it fits exit 126 and 127 alike and the test does not
        // depend on which of the two pkcheck returns.
        EXPECT_TRUE(said.starts_with("native administrator check: polkit could not be asked (pkcheck exit 12")) << said;
        EXPECT_NE(said.find(words), std::string::npos) << said;
    }
}

// With the machine's polkit daemon on the bus the session names, the check is
// answered and the bootstrap of the administrator authority goes through.
TEST(NativeAdminCheck, TheMachinesPolkitAnswersOnTheSystemBusTheSessionNames) {
    // polkitd gives up root for its own user, and only root may do that.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the machine's polkit daemon";
    TempDir dir;
    PrivatePolkit polkit(dir.path());
    if (!polkit.why.empty()) GTEST_SKIP() << polkit.why;
    // The verifier is given no address, so the private bus has to be named in the test's own
    // environment before the check runs.
    test_support::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", polkit.address);
    contribution::PolkitCredentialVerifier verifier;  // pkcheck found as the desktop finds it

    ASSERT_TRUE(polkit.start_authority()) << "polkitd did not answer: " << store_test::slurp(dir.path() / "polkitd.log");
    auto v = rt::verify_native_admin_credential(verifier, "challenge:admin-bootstrap:2");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->verified);
    EXPECT_EQ(v->subject, contribution::native_subject_of_current_user());
    EXPECT_EQ(v->method_class, "LINUX_POLKIT_ADMIN_AUTHORIZATION");
    EXPECT_EQ(v->adapter_id, "native:linux-polkit-pkcheck-v1");

    namespace tar = tresmill_admin_runtime;
    // The home callback captures dir by reference, which holds because dir outlives the runtime.
    // The clock is fixed, and the runtime gets a verifier of its own, so the bootstrap does not
    // lean on the credential obtained above.
    tar::TresmillAdminRuntime runtime(tar::TresmillAdminRuntime::Options{
        .home = [&]() -> std::optional<fs::path> { return dir.path() / "home"; },
        .verifier = std::make_shared<contribution::PolkitCredentialVerifier>(),
        .now = [] { return std::uint64_t{1'767'225'600}; },
    });
    auto answer = runtime.admin_bootstrap({std::string(tar::BOOTSTRAP_NATIVE_SCHEMA), true});
    ASSERT_EQ(answer.status, "INITIALIZED") << answer.error_code.value_or("");
    EXPECT_EQ(answer.data.get("native_adapter_id")->as_string(), "native:linux-polkit-pkcheck-v1");
}

TEST(NativeAdminCheck, TheAdministratorRuntimeAnswersACancelledPromptByName) {
    TempDir dir;
    namespace tar = tresmill_admin_runtime;
    // The script ends with 3, the cancelled prompt, so the runtime receives an outcome that it
    // must report by name and not as a general denial.
    tar::TresmillAdminRuntime runtime(tar::TresmillAdminRuntime::Options{
        .home = [&]() -> std::optional<fs::path> { return dir.path(); },
        .verifier = std::make_shared<contribution::PolkitCredentialVerifier>(pkcheck(dir, "dismissed", 3)),
        .now = [] { return std::uint64_t{1'767'225'600}; },
    });
    // The whole answer is turned into JSON text and searched, so the test does not fix which field
    // carries the outcome.
    auto answer = json::to_value(
        runtime.admin_bootstrap({std::string(tar::BOOTSTRAP_NATIVE_SCHEMA), true}));
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->to_compact().find("NATIVE_CREDENTIAL_VERIFICATION_CANCELED"), std::string::npos)
        << answer->to_compact();
    // Nothing was bootstrapped.
    EXPECT_FALSE(fs::exists(dir.path() / "Library"));
}

// Holds just the two fields the audit filters need; the filters are templates, since they accept
// this type local to the test.
struct Entry {
    std::string selection_class;
    std::string validity;
};

TEST(EntryFilters, AuditSelectionIsExactAndKeepsOrder) {
    // Near misses by index: 0 and 4 have another validity, 5 has a space after VALID, 2 has its
    // class in lower case and 3 has none. Exact matching on validity alone leaves 1, 2 and 3.
    const std::vector<Entry> registry = {{"CURRENT_OPERATIONAL", "INVALID"}, {"HISTORICAL_CANDIDATE", "VALID"},
                                         {"historical_candidate", "VALID"}, {"", "VALID"},
                                         {"HISTORICAL_CANDIDATE", "EXPIRED"}, {"CURRENT_OPERATIONAL", "VALID "}};
    auto valid = ai_settings::valid_audit_registry_entries(registry);
    ASSERT_EQ(valid.size(), 3u);
    // The filters return pointers into registry, so registry must outlive the results.
    EXPECT_EQ(valid[0], &registry[1]);
    // The only current entry is not valid.
    EXPECT_TRUE(ai_settings::current_operational_audit_entries(valid).empty());
    auto non_historical = ai_settings::non_historical_audit_entries(valid);
    ASSERT_EQ(non_historical.size(), 2u);
    // Exact comparison makes the lower-case class and the empty one non-historical, so they stay
    // while entry 1 drops out.
    EXPECT_EQ(non_historical[0], &registry[2]);
    EXPECT_EQ(non_historical[1], &registry[3]);
    // Run on the full registry this time: validity plays no part in this filter, so the expired
    // entry 4 is kept next to entry 1.
    auto historical = ai_settings::historical_candidate_audit_entries(registry);
    ASSERT_EQ(historical.size(), 2u);
    EXPECT_EQ(historical[1], &registry[4]);
    EXPECT_TRUE(ai_settings::valid_audit_registry_entries(std::vector<Entry>{}).empty());
}

TEST(EntryFilters, ManifestsAndLookUps) {
    TempDir dir;
    spit(dir.path() / "package.json", "{}");
    // A directory with a manifest's name does not count as a manifest, so Cargo.toml is absent
    // from the expected list.
    fs::create_directory(dir.path() / "Cargo.toml");
    fs::create_directories(dir.path() / "src-tauri");
    // A symlink to a regular file does count. The result follows the order of the names asked for,
    // which puts this entry before package.json.
    fs::create_symlink(dir.path() / "package.json", dir.path() / "src-tauri" / "Cargo.toml");
    EXPECT_EQ(ai_settings::present_manifest_files(dir.path(), {"Cargo.toml", "Cargo.lock", "src-tauri/Cargo.toml",
                                                               "package.json", "package-lock.json"}),
              (std::vector<std::string>{"src-tauri/Cargo.toml", "package.json"}));

    struct Item {
        std::string menu_id, route;
    };
    // Two items share the id and the first in the list wins. In the lookup after this, a trailing
    // space is enough to miss, as ids are compared untrimmed.
    auto found = ai_settings::find_help_navigation_item(std::vector<Item>{{"help.a", "first"}, {"help.a", "second"}}, "help.a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->route, "first");
    EXPECT_FALSE(ai_settings::find_help_navigation_item(std::vector<Item>{{"help.a", "x"}}, "help.a "));

    struct Record {
        std::string id;
        int n;
    };
    // The key field is passed as a member pointer, so the lookup is not tied to one field name. Of
    // the two records with id b, the earlier one, with 2, is returned.
    auto record = ai_settings::find_registry_record(std::vector<Record>{{"a", 1}, {"b", 2}, {"b", 3}}, &Record::id, "b");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->n, 2);
    EXPECT_FALSE(ai_settings::find_registry_record(std::vector<Record>{{"a", 1}}, &Record::id, "A"));
}

TEST(VertexResolution, LocalRuntimeWithoutABoundVertexBinding) {
    TempDir dir;
    // No store exists yet, and that is a normal state: the call succeeds with the local runtime.
    auto none = rt::resolve_user_approved_vertex_binding(dir.path(), "request");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(none->selected_runtime_id, "codex.local");
    EXPECT_EQ(none->reason_code, "NO_VERTEX_BINDING_LOCAL_RUNTIME_PRESERVED");
    EXPECT_FALSE(none->composer_binding);
    // A lookup must not create the store it did not find.
    EXPECT_FALSE(fs::exists(rt::portable_runtime_store_path(dir.path())));

    auto store = portable_fixture::store();
    // A store that exists but holds no binding has to end in the same fallback as no store at all.
    store.bindings.clear();
    const fs::path path = rt::portable_runtime_store_path(dir.path());
    fs::create_directories(path.parent_path());
    spit(path, *json::to_compact(store));
    auto unbound = rt::resolve_user_approved_vertex_binding(dir.path(), "request");
    ASSERT_TRUE(unbound) << unbound.error();
    EXPECT_EQ(unbound->selected_runtime_id, "codex.local");
}

TEST(VertexResolution, TheApprovedBindingGoesToVertex) {
    TempDir dir;
    const fs::path path = rt::portable_runtime_store_path(dir.path());
    fs::create_directories(path.parent_path());
    // The fixture is written with its binding in place this time, and that turns the answer from
    // the local runtime to Vertex.
    spit(path, *json::to_compact(portable_fixture::store()));
    auto resolved = rt::resolve_user_approved_vertex_binding(dir.path(), "summarize");
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(resolved->selected_runtime_id, "vertex.ai");
    EXPECT_EQ(resolved->reason_code, "USER_APPROVED_VERTEX_BINDING_RESOLVED_BY_VANDR_ENGINE_RUST");
    ASSERT_TRUE(resolved->composer_binding);
    EXPECT_FALSE(resolved->composer_binding->model_id.empty());

    // A store that does not read is an error, never the local fallback.
    spit(path, "{ not json");
    // Falling back here would hide a damaged store and silently change where requests go.
    EXPECT_FALSE(rt::resolve_user_approved_vertex_binding(dir.path(), "summarize"));
}

}  // namespace
