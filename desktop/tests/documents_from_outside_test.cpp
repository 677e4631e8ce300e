// What the system reads from outside, each through the entry point it comes
// in by (the real programs against real peers where a program reads it): a
// byte that is not UTF-8 is refused by every one, and a member nested past
// the document's nesting limit is refused where that limit holds for the
// whole document, skipped members included, and read where the document's
// reader lets a skipped value pass at any depth.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_settings_runtime/portable_store.hpp"
#include "app/commands.hpp"
#include "control_plane_program.hpp"
#include "control_plane_test_server.hpp"
#include "customer_access/client_config.hpp"
#include "customer_access/tests/peers.hpp"
#include "customer_access/tests/request_fixtures.hpp"
#include "enterprise_binding/policy.hpp"
#include "integration_helper/r2/architecture/planning.hpp"
#include "integration_helper/r2/definition.hpp"
#include "integration_helper/tests/ih_fixture.hpp"
#include "json/record.hpp"
#include "remote_admin/client.hpp"
#include "shell/chosen_files.hpp"
#include "vede_request.hpp"

namespace {

namespace fs = std::filesystem;
namespace ca = customer_access;
namespace shell = desktop::shell;
using desktop_test::VEDE_REQUEST;

// Arrays nested `depth` deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `text` with `insert` placed right after the first `after` in it.
std::string with(std::string text, std::string_view after, std::string_view insert) {
    // A missing marker fails the running test but doesn't stop it: the text comes back unchanged,
    // so the caller goes on with an unedited document. Only the first match counts. With text
    // {"a":1}, after { and insert "n":2, the result is {"n":2,"a":1}; the inserted text must bring
    // its own comma.
    const auto at = text.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return at == std::string::npos ? text : text.insert(at + after.size(), insert);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // As in with(), a missing `from` is reported as a failure and the text is returned as it was.
    // `from` and `to` may differ in length, and later occurrences stay untouched.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The tests insert a member right after the leading {"result":"SUCCESS", of this text, so that
// opening must keep its exact spelling, without blanks, and stay first.
const std::string SUCCESS_ANSWER =
    R"({"result":"SUCCESS","response":{"protocol_version":"VANDR_CUSTOMER_ACCESS_V1","request_id":"{request_id}",)"
    R"("status":"READY","reason_code":"OK","result":null,"transport_is_authority":false,"authority_added":false}})";
// The exact run "reason_code":"OK" is what the UTF-8 test replaces to plant its bad byte;
// respelling it here makes replaced() fail there.
const std::string APPLIANCE_ANSWER =
    R"({"wire_status":"SUCCESS","response":{"protocol_version":"vandr.remote-admin.v1","request_id":"health",)"
    R"("operation_id":null,"status":"HEALTHY","reason_code":"OK","current_revision":7,"result":null,"state":null,)"
    R"("audit_reference":null,"evidence_reference":null}})";
// Built once and shared by both tests as the request that must succeed. Its text has to contain
// VANDR_CUSTOMER_ACCESS_V1, which one row looks up to corrupt.
const std::string HEALTH_REQUEST = ca::testing::envelope_text("req-1", R"({"type":"HEALTH"})");

// Directory, certificates and file counter belong to the whole suite, while the peers and the
// command registry are made anew for each test. The helpers each push one document through one
// entry point and boil the outcome down to a short string, "ok" or the refusal, so that rows can
// compare them alike.
class DocumentsFromOutside : public ::testing::Test {
protected:
    // The outcome of making the certificates is kept rather than asserted here; SetUp turns a
    // false into a fatal failure, which keeps the test body from running without them.
    static void SetUpTestSuite() {
        tmp_ = new test_support::TempDir("vandr-outside");
        pki_ok_ = ca::testing::TestPki{tmp_->path()}.make();
    }
    // Runs after the last test's fixture is gone, so the peers using files in this directory have
    // been destroyed by then.
    static void TearDownTestSuite() { delete tmp_; }
    void SetUp() override { ASSERT_TRUE(pki_ok_); }

    fs::path dir() const { return tmp_->path(); }
    // A new name on each call: the counter is static, so documents of both tests can share the
    // directory without overwriting one another, and a peer's answer file stays as written while
    // later documents are added.
    fs::path file(const std::string& bytes) {
        const fs::path p = dir() / ("doc-" + std::to_string(++files_) + ".json");
        ca::testing::spit(p, bytes);
        return p;
    }
    // Exit code 0 is "ok" whatever was printed. Otherwise the reason is looked up under the key
    // the program in question uses. Exit 2 with {"reason":"X"} and key "reason" gives "X"; exit 2
    // with output that isn't JSON, or without a string under that key, gives "exit 2".
    static std::string verdict(const vede_test::Run& run, std::string_view reason_key) {
        if (run.exit_code == 0) return "ok";
        // Standard error is consulted only when standard output is empty, so a refusal may be
        // printed on either stream.
        auto doc = json::parse(run.out.empty() ? run.err : run.out);
        const json::Value* code = doc ? doc->get(reason_key) : nullptr;
        return code && code->is_string() ? code->as_string() : "exit " + std::to_string(run.exit_code);
    }

    // The scripted peer answering every request with the body given, on the
    // protocol named; its port.
    int answering_peer(const std::string& body, const std::string& alpn = "vandr-customer-access/1") {
        const fs::path answer = file(body);
        peers_.push_back(std::make_unique<ca::testing::Peer>(
            ca::testing::python_program(),
            std::vector<std::string>{ca::testing::peer_script(), "--cert", (dir() / "server.pem").string(), "--key",
                                     (dir() / "server.key").string(), "--ca", (dir() / "ca.pem").string(), "--alpn",
                                     alpn, "--mode", "body", answer.string()},
            dir() / ("peer-" + std::to_string(++files_))));
        // The peer's first line tells that it is up and carries the port after its first blank: a
        // line such as "READY 4433" gives 4433. Without a blank, find returns npos, adding 1 wraps
        // it to 0, and the whole line is parsed. No output gives port 0.
        const std::string out = peers_.back()->wait_for("\n");
        return out.empty() ? 0 : std::atoi(out.substr(out.find(' ') + 1).c_str());
    }
    // The address is numeric while the server name is a separate value, so a row can put a bad
    // byte into the name and leave the endpoint and the certificate paths good.
    std::string client_config(int port, const std::string& server_name = "localhost") {
        ca::CustomerAccessClientConfig c{.schema_version = std::string(ca::CLIENT_CONFIG_SCHEMA),
                                         .endpoint = "127.0.0.1:" + std::to_string(port),
                                         .server_name = server_name,
                                         .ca_certificate_der_path = dir() / "ca.der",
                                         .client_certificate_der_path = dir() / "client-ec.der",
                                         .client_private_key_der_path = dir() / "client-ec.p8",
                                         .connect_timeout_seconds = 5,
                                         .response_timeout_seconds = 5,
                                         .maximum_response_bytes = {1'048'576}};
        return json::to_compact(c).value();
    }
    // vandr-customer-access-client with this configuration and request file.
    std::string customer_access(const std::string& config, const std::string& request) {
        // Both documents are written to fresh files, and the reason code alone tells which was
        // refused: CONFIG_NOT_READY for the configuration, SERVICE_NOT_READY for the request or
        // the answer.
        return verdict(vede_test::run_program(fs::path(VANDR_BIN_DIR) / "vandr-customer-access-client",
                                              {"--config", file(config).string(), "--request-file",
                                               file(request).string()},
                                              dir()),
                       "reason_code");
    }
    // One HEALTH exchange of the appliance administration client.
    std::string appliance(int port) {
        // These values are given by position, so their order has to follow the configuration's
        // fields; the three paths in particular have the same type, and swapping them would still
        // compile.
        remote_admin::RemoteAdminClientConfig c{std::string(remote_admin::CLIENT_CONFIG_SCHEMA),
                                                "127.0.0.1:" + std::to_string(port),
                                                "localhost",
                                                dir() / "ca.der",
                                                dir() / "client-ec.der",
                                                dir() / "client-ec.p8",
                                                5,
                                                5,
                                                json::Usize{65536}};
        // A failure to create the client and a failed exchange both come back as their message. A
        // setup problem therefore shows up as an unexpected string in the comparison, not as a
        // refusal of the answer.
        auto client = remote_admin::RemoteAdminTlsClient::create(c);
        if (!client) return client.error().message;
        auto answer = client->send({std::string(remote_admin::PROTOCOL_VERSION), "session:1", 1'700'000'000,
                                    remote_admin::RemoteAdminCommand{remote_admin::RemoteAdminHealth{}}});
        return answer ? "ok" : answer.error().message;
    }
    // The administrative console's architecture projection of this request file.
    std::string console_projection(const std::string& request) {
        // The same window label is used to issue the chosen file and to call the command. The
        // command receives what issue() returned for that label, not the bare path.
        const shell::CallingWindow console{"vandr-administrative-console", "vandr://app/administrative-console.html"};
        json::Object args;
        args.insert_or_assign("requestPath",
                              shell::ChosenFiles::process().issue(console.label, shell::FileChoice::Open, file(request)));
        auto answer = commands_.call("admin_console_vede_project", json::Value(std::move(args)), &console);
        return answer ? "ok" : answer.error();
    }
    std::string vede_validate(const std::string& request) {
        return verdict(vede_test::run_vede({"validate", file(request).string()}, dir()), "error_code");
    }
    // The desktop's portable runtime store as first written, and its load
    // once `edit` has changed its bytes.
    std::string portable_store(const std::function<std::string(std::string)>& edit) {
        // Each call gets its own application directory. The first load below has to create the
        // store, and a directory used before would still hold the bytes of an earlier edit.
        const fs::path app_data = dir() / ("app-" + std::to_string(++files_));
        if (auto created = ai_settings_runtime::portable_runtime_load(app_data); !created) return created.error();
        const fs::path store = ai_settings_runtime::portable_runtime_store_path(app_data);
        // The edit works on the exact bytes the store was written with, so the markers given by
        // the rows must match its layout, line breaks and indentation included.
        ca::testing::spit(store, edit(ca::testing::slurp(store)));
        // This second load is the one under test. Success gives the persistence state, "RESTORED"
        // for an unedited store, and not "ok" as in the other helpers.
        auto loaded = ai_settings_runtime::portable_runtime_load(app_data);
        return loaded ? loaded->persistence_state : loaded.error();
    }
    // A bundle that validates: no plans, one capability, its identifiers as
    // the planner makes them.
    static std::string architecture_bundle() {
        namespace arch = integration_helper::r2::architecture;
        // The single capability gives the compact text a "capability_map":[{ to insert after; with
        // an empty map that marker would be missing.
        arch::ArchitectureBundle b;
        b.schema_version = std::string(arch::BUNDLE_SCHEMA);
        b.capability_map.push_back({.capability_id = "notes.save"});
        b.public_guide = arch::render_public_guide({}).value();
        // The identifier is computed from the bundle's content, so it has to come last; a field
        // changed afterwards would no longer match it. A skipped member added to the text later
        // isn't part of this calculation, yet the bundle is still expected to pass.
        b.bundle_id = arch::bundle_content_id(b);
        return json::to_compact(b).value();
    }
    // The helper's verdict is taken from its printed document: "PASS" becomes "ok", another result
    // gives its reason. The exit code is used just when there is no document with a result.
    std::string bundle_check(const std::string& bundle) {
        auto run = ih_test::run_helper({"r2-validate-architecture-bundle", file(bundle).string()}, dir());
        auto doc = json::parse(run.out);
        if (!doc || !doc->get("result")) return "exit " + std::to_string(run.exit_code);
        return ih_test::field(*doc, "result") == "PASS" ? "ok" : ih_test::field(*doc, "reason");
    }
    // vandrctl's raw command against a stand-in service answering `answer`
    // (a response line built for the request, then changed by `edit`).
    std::string vandrctl(const std::function<std::string(std::string)>& edit, const std::string& payload = "{}") {
        // The service lives until this function returns, so it is there to answer while
        // run_program waits for vandrctl. The lambda holds `edit` by reference, which is valid for
        // the same span.
        test_support::ScriptedControlPlane service([&](const std::string& line) {
            return test_support::Reply{edit(test_support::answer_line(line, "OK", json::parse(R"({"a":"b"})").value()))};
        });
        // Only the exit code is judged. It separates the two refusals the UTF-8 test expects: 2
        // for a bad payload argument and 3 for a bad answer line.
        auto run = vede_test::run_program(fs::path(VANDR_BIN_DIR) / "vandrctl",
                                          {"--socket", service.socket_path().string(), "--command", "operator.custom",
                                           "--payload-json", payload},
                                          dir());
        return run.exit_code == 0 ? "ok" : "exit " + std::to_string(run.exit_code);
    }

    // Shared by the suite's tests; a plain member would be lost with each test's fixture object.
    static inline test_support::TempDir* tmp_ = nullptr;
    static inline bool pki_ok_ = false;
    static inline int files_ = 0;
    // Owning the peers here keeps them running until the test ends, so a port returned by
    // answering_peer stays usable in rows that are read later.
    std::vector<std::unique_ptr<ca::testing::Peer>> peers_;
    shell::CommandRegistry commands_ = desktop::app::desktop_commands();
};

// `read` is a function so that building the table runs nothing; the exchange takes place when the
// loop reaches the row.
struct Row {
    std::string entry_point;
    std::function<std::string()> read;
    std::string expected;
};

TEST_F(DocumentsFromOutside, AByteThatIsNotUtf8IsRefusedByEveryReader) {
    // The byte 0xff can't occur anywhere in UTF-8. A hex escape swallows every hex digit after it,
    // so the character following \xff in these literals must not be 0-9 or a-f; here it is a dot.
    // Raw strings don't interpret escapes, which is why the bad byte stands in ordinary literals.
    const std::string bad_request = replaced(VEDE_REQUEST, "src/api.rs", "src/api\xff.rs");
    const int answer_port = answering_peer(SUCCESS_ANSWER);
    const int bad_answer_port = answering_peer(with(SUCCESS_ANSWER, R"({"result":"SUCCESS",)", "\"note\":\"\xff\","));
    const int appliance_port =
        answering_peer(replaced(APPLIANCE_ANSWER, R"("reason_code":"OK")", "\"reason_code\":\"O\xffK\""),
                       "vandr-remote-admin/1");
    // The real program runs with its state, socket and HOME inside the suite's directory, so it
    // doesn't touch those of the user running the tests.
    test_support::ControlPlaneProgram service{{.state_root = dir() / "state",
                                               .socket = dir() / "cp.sock",
                                               .environment = {"HOME=" + dir().string()}}};
    ASSERT_TRUE(service.start());
    // Speaks to the socket directly so that the bad byte reaches the service exactly as given,
    // with no client in between that might refuse it first.
    const auto service_answer = [&](const std::string& line) {
        const int fd = test_support::connect_unix(service.socket());
        std::string answer;
        // A write that takes fewer bytes than the line counts as no exchange, since a cut-off
        // request would be refused for another reason than the one tested.
        if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) return std::string("no exchange");
        char buf[4096];
        // Collects chunks until read returns 0 or an error, so it ends when the service closes the
        // connection, not at the line's end.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        // The line end is removed before parsing. An answer without one is reported by replaced()
        // as a failure.
        auto read = headless::ipc::read_control_plane_response(replaced(answer, "\n", ""));
        if (!read) return "unreadable answer: " + read.error().to_string();
        return read->error ? read->error->code : read->status;
    };
    const json::Value source = ih_test::passing_source();

    // The lambdas capture the ports, the service and the source by reference, so the rows can be
    // read only within this test.
    const Row rows[] = {
        {"the desktop's portable runtime store, in a runtime definition",
         [&] { return portable_store([](std::string s) { return replaced(s, "\"ollama.local\"", "\"ollama.\xfflocal\""); }); },
         "PORTABLE_RUNTIME_STORE_INVALID"},
        {"the administrative console's architecture request", [&] { return console_projection(bad_request); },
         "ADMIN_INPUT_CONTRACT_INVALID"},
        {"vandr-vede's architecture request", [&] { return vede_validate(bad_request); }, "PROJECTION_FAILURE"},
        {"an appliance administration answer frame, in its reason code", [&] { return appliance(appliance_port); },
         "remote Admin frame is malformed"},
        {"a customer-access answer frame, in a member the answer skips",
         [&] { return customer_access(client_config(bad_answer_port), HEALTH_REQUEST); }, "SERVICE_NOT_READY"},
        {"a customer-access request file, in its protocol version",
         [&] {
             // Configuration and port are the ones that succeed in the check further down, which
             // leaves the byte in the protocol version as the difference.
             return customer_access(client_config(answer_port),
                                    replaced(HEALTH_REQUEST, "VANDR_CUSTOMER_ACCESS_V1", "VANDR\xff_CUSTOMER_ACCESS_V1"));
         },
         "SERVICE_NOT_READY"},
        {"a customer-access client configuration",
         [&] { return customer_access(client_config(answer_port, "local\xffhost"), HEALTH_REQUEST); },
         "CONFIG_NOT_READY"},
        {"an integration source read by vandr-integration-helper",
         [&] {
             // The source is turned into text first and spoiled afterwards, so the bad byte is
             // planted in the bytes of the file itself.
             const std::string text = replaced(source.to_compact(), "weather.json", "weather\xff.json");
             return verdict(ih_test::run_helper({"inspect", file(text).string()}, dir()), "reason");
         },
         "INVALID_SCHEMA"},
        {"a control-plane request line read by vandr-control-plane",
         [&] {
             // The raw part ends inside the string value of "x"; the ordinary part adds the byte
             // 0xff, closes the string and both objects, and ends the request line with \n.
             return service_answer(
                 R"({"schema_version":"vandr.control-plane-request.v1","request_id":"r-1","command":"health.get","payload":{"x":")"
                 "\xff\"}}\n");
         },
         "VANDR_IPC_MALFORMED_REQUEST"},
        {"a control-plane answer line read by vandrctl",
         [&] { return vandrctl([](std::string line) { return replaced(line, R"("a":"b")", "\"a\":\"b\xff\""); }); },
         "exit 3"},
        {"vandrctl's --payload-json argument",
         [&] { return vandrctl([](std::string line) { return line; }, "{\"k\":\"\xff\"}"); }, "exit 2"},
    };
    // The same entry points take the same documents when they are UTF-8.
    EXPECT_EQ(portable_store([](std::string s) { return s; }), "RESTORED");
    EXPECT_EQ(console_projection(VEDE_REQUEST), "ok");
    // Needs a peer of its own, because the one started above serves the spoiled answer.
    EXPECT_EQ(appliance(answering_peer(APPLIANCE_ANSWER, "vandr-remote-admin/1")), "ok");
    EXPECT_EQ(customer_access(client_config(answer_port), HEALTH_REQUEST), "ok");
    EXPECT_EQ(vandrctl([](std::string line) { return line; }), "ok");
    for (const auto& row : rows) EXPECT_EQ(row.read(), row.expected) << row.entry_point;
}

TEST_F(DocumentsFromOutside, ASkippedMemberNestsOnlyAsDeepAsItsDocumentAllows) {
    const int answer_port = answering_peer(SUCCESS_ANSWER);
    // A peer serves one fixed body, so each depth needs a new one. Depth 2 puts "note":[[]], right
    // after the result member.
    const auto deep_answer_port = [&](int depth) {
        return answering_peer(with(SUCCESS_ANSWER, R"({"result":"SUCCESS",)", "\"note\":" + nested(depth) + ","));
    };
    const std::string policy(enterprise_binding::enterprise_binding_policy_text());
    // Each row reads a document holding a member its reader skips, nested
    // `depth` arrays deep, and gives "ok" when the document reads.
    struct DepthRow {
        // `readable` is a depth that must be read and `refused` one that must not be, with 0
        // meaning that no depth is refused. `refusal` is compared as a prefix, so a longer message
        // with position details would still match.
        std::string entry_point;
        std::function<std::string(int depth)> read;
        int readable, refused;
        std::string refusal;
    };
    // The depths 100 and 200 bracket the limit instead of fixing it. The objects and arrays around
    // the member add a few levels of their own, so a limit of exactly 100 would already fail the
    // readable case.
    const DepthRow rows[] = {
        {"a customer-access request file, in its operation",
         [&](int depth) {
             return customer_access(client_config(answer_port),
                                    ca::testing::envelope_text("req-1", R"({"type":"HEALTH","note":)" + nested(depth) + "}"));
         },
         100, 200, "SERVICE_NOT_READY"},
        {"a customer-access answer frame",
         [&](int depth) { return customer_access(client_config(deep_answer_port(depth)), HEALTH_REQUEST); }, 100, 200,
         "SERVICE_NOT_READY"},
        {"an architecture bundle, in a capability map entry",
         [&](int depth) {
             return bundle_check(with(architecture_bundle(), R"("capability_map":[{)", "\"note\":" + nested(depth) + ","));
         },
         100, 200, "INPUT_INVALID"},
        {"a contract of the onboarding policy",
         [&](int depth) {
             // The marker spans a line break and six blanks, so it depends on how the policy text
             // is laid out; with() reports a failure if that layout changes.
             auto read = json::from_bytes<integration_helper::r2::policy::Root>(
                 with(policy, "\"contracts\": [\n      {", "\"note\": " + nested(depth) + ","));
             return read ? std::string("ok") : read.error().message;
         },
         100, 200, "recursion limit exceeded"},
        {"the administrative console's architecture request, in a predicate",
         [&](int depth) {
             return console_projection(with(VEDE_REQUEST, R"("predicate":{)", "\"note\":" + nested(depth) + ","));
         },
         100, 200, "ADMIN_INPUT_CONTRACT_INVALID"},
        {"the desktop's portable runtime store, in a runtime definition",
         [&](int depth) {
             return portable_store([&](std::string s) {
                 return with(s, "\"runtime_definitions\": [\n    {", "\"note\": " + nested(depth) + ",");
             });
         },
         100, 200, "PORTABLE_RUNTIME_STORE_INVALID"},
        // The control plane's answer is read by the core's codec, whose
        // skipped values pass at any depth.
        {"a control-plane answer line read by vandrctl",
         [&](int depth) {
             // The first { opens the answer line's outermost object, so the extra member becomes
             // its first one.
             return vandrctl([&](std::string line) { return with(line, "{", "\"note\":" + nested(depth) + ","); });
         },
         1000, 0, ""},
    };
    for (const auto& row : rows) {
        std::string read = row.read(row.readable);
        // The portable store reports "RESTORED" on success; it is mapped to "ok" here so that one
        // comparison serves all rows.
        EXPECT_EQ(read == "RESTORED" ? "ok" : read, "ok") << row.entry_point;
        // Skips the row whose refused depth is 0; its empty refusal would match any string and
        // prove nothing.
        if (row.refused) {
            EXPECT_TRUE(row.read(row.refused).starts_with(row.refusal)) << row.entry_point;
        }
    }
}

}  // namespace
