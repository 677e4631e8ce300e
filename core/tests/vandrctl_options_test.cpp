#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "headless/registry/bundle.hpp"
#include "headless/service/local_work.hpp"
#include "scoped_env.hpp"
#include "vandrctl/vandrctl.hpp"

using vandrctl::OperatorPayloadKind;

namespace {

using Args = std::vector<std::string>;

// HOME is fixed so that the default socket path is known.
class VandrctlOptions : public ::testing::Test {
protected:
    test_support::ScopedEnv home_{"HOME", "/home/operator"};
};

TEST_F(VandrctlOptions, CommandLineErrors) {
    const std::string kSeconds = "; give the seconds to wait for the service, 1 to 300, in digits";
    const std::string kWholeSocket = "; give the whole path of the socket the service listens on, from /";
    const std::string kCommandName = ": --command names the service command to send, such as operator.status";
    struct Case {
        Args args;
        std::string message;
        bool json = false;
    };
    const Case cases[] = {
        {{}, "a subcommand is required; use --help"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"status", "-"}, "unknown option -"},
        {{"--timeout-seconds", "0", "status"}, "--timeout-seconds must be between 1 and 300"},
        {{"--timeout-seconds", "301", "status"}, "--timeout-seconds must be between 1 and 300"},
        {{"--timeout-seconds", "-1", "status"}, "--timeout-seconds requires an integer: \"-1\" is not one" + kSeconds},
        {{"--timeout-seconds", "+", "status"}, "--timeout-seconds requires an integer: \"+\" is not one" + kSeconds},
        {{"--timeout-seconds", " 5", "status"}, "--timeout-seconds requires an integer: \" 5\" is not one" + kSeconds},
        {{"--timeout-seconds", "18446744073709551616", "status"},
         "--timeout-seconds requires an integer: \"18446744073709551616\" is not one" + kSeconds},
        {{"status", "--timeout-seconds"}, "--timeout-seconds requires an integer"},
        {{"work", "list", "--limit", "0"}, "--limit must be between 1 and 100"},
        {{"work", "list", "--limit", "101"}, "--limit must be between 1 and 100"},
        {{"status", "--limit", "0"}, "--limit is supported only by work list"},
        {{"health", "--limit", "5"}, "--limit is supported only by work list"},
        {{"work", "show", "w1", "--limit", "5"}, "--limit is supported only by work list"},
        {{"work", "list", "--limit", "x"},
         "--limit requires an integer: \"x\" is not one; give the most works to list, 1 to 100, in digits"},
        {{"status", "--socket", "run/control-plane.sock"},
         "operator invalid argument: --socket must be absolute: \"run/control-plane.sock\" is a relative path" +
             kWholeSocket},
        {{"status", "--socket"}, "--socket requires an absolute path"},
        {{"--socket", "--json", "status"},
         "operator invalid argument: --socket must be absolute: \"--json\" is a relative path" + kWholeSocket, true},
        {{"status", "--command", "operator.status"}, "--command cannot be combined with a subcommand"},
        {{"--command", "  "}, "command must not be empty" + kCommandName},
        {{"--command", "\u3000\t"}, "command must not be empty" + kCommandName},
        {{"status", "--payload-json", "{}"}, "--payload-json requires --command"},
        {{"--command", "x", "--payload-json"}, "--payload-json requires a JSON value"},
        {{"--command", "x", "--payload-json", "{} x"},
         "invalid --payload-json: trailing characters at line 1 column 4"},
        {{"health", "--quiet", "--json"}, "--quiet and --json cannot be combined", true},
        {{"status", "--quiet"}, "--quiet is supported only by health"},
        {{"--quiet", "--command", "operator.health"}, "--quiet is supported only by health"},
        {{"work", "show"},
         "unknown command work show: work show takes WORK_ID, 1 word, and 0 were given: WORK_ID (the id of a recorded "
         "work, as vandrctl work list names it) is missing"},
        {{"work", "show", "w1", "w2"},
         "unknown command work show w1 w2: work show takes WORK_ID, 1 word, and 2 were given: give one"},
        {{"work", "run", "a", "b"},
         "unknown command work run a b: work run takes OPERATION_ID INTENT IDEMPOTENCY_KEY, 3 words, and 2 were given: "
         "IDEMPOTENCY_KEY (1 to 256 bytes) is missing"},
        {{"work", "run", "a", "b", "c", "d"},
         "unknown command work run a b c d: work run takes OPERATION_ID INTENT IDEMPOTENCY_KEY, 3 words, and 4 were "
         "given: put a word that holds blanks in quotes, as in vandrctl work run CREATE_AUDIT_ARTIFACT \"Record an "
         "audit artifact\" KEY"},
        {{"work"},
         "unknown command work: work takes one of list, show WORK_ID, run OPERATION_ID INTENT IDEMPOTENCY_KEY"},
        {{"status", "now"},
         "unknown command status now: status takes no further words; vandrctl --help lists the commands"},
        {{"work", "shows"},
         "unknown command work shows: work takes one of list, show WORK_ID, run OPERATION_ID INTENT IDEMPOTENCY_KEY"},
        {{"Status"}, "unknown command Status; vandrctl --help lists the commands"},
        {{""}, "unknown command \"\" (a word of it is empty or white space only; vandrctl --help lists the commands)"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        auto r = vandrctl::parse_options(c.args, out);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().code, "VANDR_OPERATOR_INVALID_ARGUMENT") << c.message;
        EXPECT_EQ(r.error().exit_code, 2u) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().json, c.json) << c.message;
        EXPECT_EQ(out.str(), "");
    }
}

TEST_F(VandrctlOptions, AcceptedCommandLines) {
    struct Case {
        Args args;
        std::string command;
        std::string payload;
        OperatorPayloadKind kind;
    };
    const Case cases[] = {
        {{"status"}, "operator.status", "{}", OperatorPayloadKind::Status},
        {{"health", "--quiet"}, "operator.health", "{}", OperatorPayloadKind::Health},
        {{"tresmill", "status"}, "operator.tresmill.status", "{}", OperatorPayloadKind::TresmillStatus},
        {{"ets", "status", "--json"}, "operator.ets.status", "{}", OperatorPayloadKind::EtsStatus},
        {{"work", "list", "--limit", "100"}, "client.local.query", "{}", OperatorPayloadKind::Generic},
        {{"work", "show", "w-1"}, "client.local.query", R"({"work_id":"w-1"})", OperatorPayloadKind::Generic},
        {{"work", "run", "CREATE_AUDIT_ARTIFACT", "", "k-1"}, "client.local.run",
         R"({"idempotency_key":"k-1","operation_id":"CREATE_AUDIT_ARTIFACT","raw_intent":""})",
         OperatorPayloadKind::Generic},
        {{"machine", "inspect"}, "client.local.machine", "{}", OperatorPayloadKind::Generic},
        {{"status", "--command"}, "operator.status", "{}", OperatorPayloadKind::Status},
        {{"--command", "operator.status"}, "operator.status", "{}", OperatorPayloadKind::Generic},
        {{"--command", "-x", "--payload-json", " [1, 2] "}, "-x", "[1,2]", OperatorPayloadKind::Generic},
        {{"--command", "client.local.query", "--limit", "5"}, "client.local.query", "{}",
         OperatorPayloadKind::Generic},
        {{"--command", "client.local.query", "--limit", "5", "--payload-json", R"({"work_id":null})"},
         "client.local.query", R"({"work_id":null})", OperatorPayloadKind::Generic},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        auto r = vandrctl::parse_options(c.args, out);
        ASSERT_TRUE(r) << c.command << ": " << r.error().message;
        ASSERT_TRUE(r->has_value());
        const auto& o = **r;
        EXPECT_EQ(o.command, c.command);
        EXPECT_EQ(o.payload.to_compact(), c.payload) << c.command;
        EXPECT_EQ(o.kind, c.kind) << c.command;
        EXPECT_EQ(o.socket_path, "/home/operator/.vandr/run/control-plane.sock");
        EXPECT_EQ(o.timeout_seconds, 90u);
    }
}

TEST_F(VandrctlOptions, LaterOptionsReplaceEarlierOnes) {
    std::ostringstream out;
    auto r = vandrctl::parse_options(
        Args{"--socket", "/a.sock", "--timeout-seconds", "+7", "status", "--socket", "/b.sock", "--timeout-seconds",
             "300"},
        out);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->socket_path, "/b.sock");
    EXPECT_EQ((*r)->timeout_seconds, 300u);
}

TEST_F(VandrctlOptions, HelpPrintsUsageAndStops) {
    for (const Args& args : {Args{"--help"}, Args{"status", "-h"}, Args{"-h", "--bogus"}}) {
        std::ostringstream out;
        auto r = vandrctl::parse_options(args, out);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->has_value());
        // The usage, then the commands sent by name, which it leaves out.
        EXPECT_EQ(out.str(), std::string(vandrctl::USAGE) + std::string(vandrctl::RAW_MODE_USAGE));
    }
    EXPECT_NE(vandrctl::RAW_MODE_USAGE.find("--command NAME [--payload-json JSON]"), std::string::npos);
    EXPECT_EQ(vandrctl::USAGE.size(), 588u);
    EXPECT_TRUE(vandrctl::USAGE.ends_with("a different plan with the same key is a conflict.\n"));
}

TEST_F(VandrctlOptions, MissingHomeIsReportedBeforeTheCommand) {
    home_.unset("HOME");
    std::ostringstream out;
    auto r = vandrctl::parse_options(Args{}, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "invalid request: HOME is unset, so the default paths under it are unknown; name the service's socket "
              "with --socket ABSOLUTE_PATH (the line vandr-control-plane prints once it listens says socket=PATH), or "
              "set HOME to your home folder");
    EXPECT_EQ(r.error().exit_code, 2u);
}

TEST_F(VandrctlOptions, MainPrintsErrorsAsLineOrDocument) {
    struct Case {
        Args args;
        std::string out, err;
    };
    const Case cases[] = {
        {{"status", "--quiet"}, "", "vandrctl: VANDR_OPERATOR_INVALID_ARGUMENT: --quiet is supported only by health\n"},
        {{"health", "--quiet", "--json"},
         R"({"error":{"code":"VANDR_OPERATOR_INVALID_ARGUMENT","message":"--quiet and --json cannot be combined"},)"
         R"("schema_version":"vandr.headless-operator-error.v1","status":"ERROR"})"
         "\n",
         ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        vandrctl::Io io{0, out, err};
        EXPECT_EQ(vandrctl::main(c.args, io), 2);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

// The guide's table of exit codes says what the program's table says: each
// operator code in the row of its status and in no other, each code of a
// refused answer in the row of its status.
TEST(VandrctlExitCodes, TheGuidesTableIsTheProgramsTable) {
    std::ifstream guide(std::string(VANDR_SOURCE_DIR) + "/docs/programs/vandrctl.md");
    ASSERT_TRUE(guide) << "docs/programs/vandrctl.md";
    std::map<int, std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(guide, line);) {
        if (line.starts_with("## ")) in_table = line == "## Exit codes";
        if (in_table && line.size() > 4 && line.starts_with("| ") && std::isdigit(static_cast<unsigned char>(line[2])))
            rows[line[2] - '0'] = line;
    }
    ASSERT_EQ(rows.size(), 5u) << "rows 0 to 4";
    auto names = [&](int status, std::string_view code) {
        return rows[status].find("`" + std::string(code) + "`") != std::string::npos;
    };
    for (const auto& row : vandrctl::OPERATOR_EXIT_CODES) {
        EXPECT_EQ(vandrctl::exit_status_of(row.code), row.status) << row.code;
        for (int status = 0; status <= 4; ++status)
            EXPECT_EQ(names(status, row.code), status == row.status) << row.code << " in the row of " << status;
    }
    for (const auto& row : vandrctl::REFUSED_ANSWER_EXIT_CODES)
        EXPECT_TRUE(names(row.status, row.code)) << row.code << " in the row of " << row.status;
    EXPECT_TRUE(rows[vandrctl::EXIT_NOT_READY].find("not ready") != std::string::npos);
}

TEST(VandrctlRequestId, FormatAndCounter) {
    std::regex form("vandrctl-[1-9a-f][0-9a-f]*-[0-9a-f]{8}-([0-9a-f]{8})");
    std::smatch a, b;
    std::string first = vandrctl::operator_request_id(), second = vandrctl::operator_request_id();
    ASSERT_TRUE(std::regex_match(first, a, form)) << first;
    ASSERT_TRUE(std::regex_match(second, b, form)) << second;
    EXPECT_EQ(std::stoul(b[1].str(), nullptr, 16), std::stoul(a[1].str(), nullptr, 16) + 1);
}

}  // namespace

// The bound vandrctl keeps for a machine inspection is the service's own.
TEST(VandrctlMachine, TheInspectionBoundIsTheServicesPolicy) {
    auto registries = headless::registry::HeadlessRegistryBundle::embedded();
    ASSERT_TRUE(registries) << registries.error().to_string();
    auto policy = headless::service::local_invocation_policy(*registries);
    ASSERT_TRUE(policy) << policy.error().to_string();
    EXPECT_EQ(policy->maximum_inspection_request_bytes, vandrctl::MACHINE_INPUT_LIMIT);
}
