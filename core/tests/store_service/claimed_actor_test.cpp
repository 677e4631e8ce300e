// The real service and the actor a desktop intent names: the work's final
// report names as its principal the caller the service knows where it could
// not vouch for the actor named (so admission denied it), and the actor it
// vouched for otherwise; a report an earlier build made of a claimed actor
// stays as that build made it, and its store opens.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "held_work.hpp"
#include "json/record.hpp"
#include "json_members.hpp"
#include "platform/contract/private_files.hpp"
#include "receipt_checks.hpp"
#include "service_process.hpp"

namespace store_service {
namespace claimed_actor {

using held_work::object;
using held_work::ok;
using held_work::submission;
using store_test::slurp;
using store_test::TempDir;
using test_support::text_at;

// A state root an earlier build's service left after one `intent.submit`
// that named "local-user:4242" as its actor: denied, its report naming that
// actor. The report's PDF is left out; the service writes it again.
const fs::path kStoreWithAClaimedActor =
    fs::path(VANDR_SOURCE_DIR) / "core/tests/fixtures/store-an-earlier-build-left-with-a-claimed-actor";

// The principal the service knows this test's user by, and another user's.
std::string own_principal() { return "local-user:" + std::to_string(::geteuid()); }
std::string other_principal() { return "local-user:" + std::to_string(::geteuid() == 4242 ? 4243 : 4242); }

// This user's account name, which the service also vouches for; none
// where the account database has no entry for the user.
std::optional<std::string> account_name() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return std::string(found->pw_name);
}

// The final report the service holds for a work, read from the file `work
// show` names.
json::Value final_report(const ServiceProcess& s, const std::string& work_id) {
    auto shown = s.ctl({"work", "show", work_id, "--json"});
    EXPECT_EQ(shown.exit_code, 0) << shown.out << shown.err;
    const std::string path = text_at(parsed(shown.out), {"selected_report", "json_path"});
    EXPECT_FALSE(path.empty()) << shown.out;
    return path.empty() ? json::Value() : parsed(slurp(path));
}

// Submitted as the desktop submits it, with `actor` and `runtime`, and, once
// admitted, run on to the report of a passed validation.
std::string submitted_work(const ServiceProcess& s, const std::string& actor, const std::string& runtime,
                           const std::string& decision) {
    const json::Value answer = ok(s, "intent.submit",
                                  submission({{"actor_id", json::Value(actor)}, {"runtime_id", json::Value(runtime)}}));
    EXPECT_EQ(text_at(answer, {"admission_decision"}), decision) << answer.to_compact();
    const std::string work_id = text_at(answer, {"work_id"});
    if (decision == "ALLOW") {
        const json::Value reserved = ok(s, "execution.reserve", object({{"work_id", json::Value(work_id)}}));
        ok(s, "executor.invoke", object({{"execution_id", json::Value(text_at(reserved, {"execution_id"}))}}));
    }
    return work_id;
}

// A request the service cannot vouch for the actor of is reported under the
// caller it knows, whatever else admission denies it for; an actor it
// vouches for (its user's account name here) stays the principal, denied or
// not. The report index says the same.
TEST(StoreServiceClaimedActor, AWorksReportNamesThePrincipalTheServiceKnowsForItsCaller) {
    TempDir dir;
    ServiceProcess service(dir.path() / "state root");
    ASSERT_TRUE(service.start()) << service.log_text();
    const std::optional<std::string> account = account_name();
    struct Case {
        std::string what, actor, runtime, decision, reason, principal;
    };
    std::vector<Case> cases = {
        {"another user's principal", other_principal(), "vandr.local.deterministic", "DENY", "UNKNOWN_ACTOR",
         own_principal()},
        {"another user's principal, on an unknown runtime", other_principal(), "runtime.unknown", "DENY",
         "UNKNOWN_RUNTIME", own_principal()},
        {"its own principal", own_principal(), "vandr.local.deterministic", "ALLOW", "", own_principal()},
    };
    if (account) {
        cases.push_back({"its account name, on an unknown runtime", *account, "runtime.unknown", "DENY",
                         "UNKNOWN_RUNTIME", *account});
        cases.push_back({"its account name", *account, "vandr.local.deterministic", "ALLOW", "", *account});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string work_id = submitted_work(service, c.actor, c.runtime, c.decision);
        const json::Value report = final_report(service, work_id);
        EXPECT_EQ(text_at(report, {"principal"}), c.principal) << report.to_compact();
        if (!c.reason.empty()) {
            EXPECT_EQ(text_at(report, {"first_divergence"}), c.reason);
        }
        // The intent keeps the actor it named.
        const json::Value state = test_support::stored_state(service.root());
        EXPECT_EQ(text_at(state, {"intents", text_at(state, {"works", work_id, "intent_id"}), "actor_id"}), c.actor);
    }
    // Read again from the ledger alone: the same principals.
    ASSERT_EQ(service.stop(), 0);
    fs::remove_all(service.root() / "reports");
    ASSERT_TRUE(service.start()) << service.log_text();
    auto listed = service.ctl({"work", "list", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    std::vector<std::string> principals;
    const json::Value answer = parsed(listed.out);
    for (const auto& item : answer.get("reports")->as_array()) principals.push_back(text_at(item, {"principal"}));
    EXPECT_EQ(std::count(principals.begin(), principals.end(), other_principal()), 0) << listed.out;
    EXPECT_EQ(principals.size(), cases.size()) << listed.out;
    ASSERT_EQ(service.stop(), 0);
}

// The report an earlier build made of a denied claim is the one a rebuild
// makes now: the store opens with it as it is, and it still names the
// actor that build named; a new denial of the same claim names the caller.
TEST(StoreServiceClaimedActor, AnEarlierBuildsReportOfAClaimedActorStaysAsItWasMade) {
    TempDir dir;
    const fs::path root = dir.path() / "state root";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(kStoreWithAClaimedActor))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), kStoreWithAClaimedActor));
    for (const auto& f : files) {
        ASSERT_TRUE(platform::contract::create_private_directory_all((root / f).parent_path()).has_value());
        ASSERT_TRUE(platform::contract::atomic_replace_private_file(root / f, slurp(kStoreWithAClaimedActor / f)).has_value());
    }
    ServiceProcess service(root);
    ASSERT_TRUE(service.start()) << service.log_text();
    for (const auto& f : files)
        EXPECT_EQ(slurp(root / f), slurp(kStoreWithAClaimedActor / f)) << f << " is not as the earlier build left it";

    auto listed = service.ctl({"work", "list", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const json::Value works = *parsed(listed.out).get("works");
    ASSERT_EQ(works.as_array().size(), 1u) << listed.out;
    const std::string earlier = text_at(works.as_array()[0], {"work_id"});
    EXPECT_EQ(text_at(final_report(service, earlier), {"principal"}), "local-user:4242");

    // (Allowed for the one user whose own principal the claim is.)
    const std::string now = submitted_work(service, "local-user:4242", "vandr.local.deterministic",
                                           ::geteuid() == 4242 ? "ALLOW" : "DENY");
    EXPECT_EQ(text_at(final_report(service, now), {"principal"}), own_principal());
    ASSERT_EQ(service.stop(), 0);
}

}  // namespace claimed_actor
}  // namespace store_service
