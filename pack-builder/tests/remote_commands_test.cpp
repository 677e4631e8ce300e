// The remote route against a scripted customer-access service over mutual
// TLS: the exact answer each exchange accepts, the remote session checks,
// the rejection-only decision and credential administration.
#include <gtest/gtest.h>

#include <ctime>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "customer_access/builder_exchange.hpp"
#include "support.hpp"

using namespace pack_builder;
using desktop::shell::Answer;

namespace {

// The result is dereferenced without a check, so this is for text the tests know to be valid JSON.
json::Value parse_json(std::string_view text) { return *json::parse(text); }

// Each scene has its own service and its own command registry, connected by a real TLS client. The
// script maps an operation name to a list of answers, and the default "{}" scripts none. A test
// calls commands by name and then reads from sent() what actually reached the service.
struct RemoteScene {
    explicit RemoteScene(const std::string& script = "{}", bool with_admin = false) : service(dir.path(), script) {
        EXPECT_TRUE(service.ok);
        auto client = customer_access::CustomerAccessTlsClient::create(service.config());
        EXPECT_TRUE(client);
        state.control_plane.store(ControlPlaneEndpoint{RemoteEndpoint{*client}});
        // Both roles get the same client and so the same service, which lets sent() show
        // credential requests too. Without the flag the role stays empty, and the credential
        // commands have nothing to use.
        if (with_admin) state.credential_admin.store(*client);
        // The commands are built last, when the state already holds its endpoints. The opener
        // reports success and opens nothing.
        commands = builder_commands(state, [](const std::string&) -> std::expected<void, std::string> { return {}; });
    }
    Answer call(std::string_view name, std::string_view args) { return commands.call(name, parse_json(args)); }
    std::vector<json::Value> sent() const {
        std::vector<json::Value> out;
        for (const auto& line : service.requests()) out.push_back(parse_json(line));
        return out;
    }

    // Members are built in this order and destroyed in reverse. The service is constructed from
    // dir.path(), so dir must stand above it, and the registry is gone before the state that its
    // commands were built on.
    builder_test::TempDir dir;
    builder_test::RemoteService service;
    EndpointState state;
    desktop::shell::CommandRegistry commands;
};

// Only the origin and the idempotency key vary, as these are what the tests look at. Both go into
// the JSON unescaped.
std::string invocation(std::string origin = "VANDR_BUILDER_REMOTE", std::string key = "builder-approval-1") {
    return R"({"schema_version":"vandr.headless-invocation.v1","request_id":"r","correlation_id":"c","principal":"p",)"
           R"("delegate":null,"origin":")" + origin + R"(","session":"s","operation_id":"VALIDATE_CHANGE",)"
           R"("expected_revision":6,"authority_ref":"a","idempotency_key":")" + key + R"(","requested_at":1,"plan_ref":"plan"})";
}

// The extra text lands inside the request object, right after explicit_action, so it has to bring
// its own leading comma, as in ,"ui_action_id":"ui-7". The origin is passed on to the invocation
// nested inside.
std::string decision(std::string decision, bool explicit_action = true, std::string origin = "VANDR_BUILDER_REMOTE",
                     std::string extra = "") {
    return R"({"request":{"invocation":)" + invocation(origin) +
           R"(,"work_id":"w","approval_id":"a","plan_digest":"d","decision":")" + decision +
           R"(","actor_contract":"INTERACTIVE_VERIFIED_LOCAL_USER","explicit_action":)" +
           (explicit_action ? "true" : "false") + extra + "}}";
}

}  // namespace

TEST(BuilderRemoteCommands, ReadsAndTheOpenedSessionBecomeTheInvocation) {
    RemoteScene s;
    auto health = s.call("headless_control_plane_health", "{}");
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->get("service_state")->as_string(), "RUNNING");
    auto projection = s.call("canonical_public_projection", "{}");
    ASSERT_TRUE(projection) << projection.error();
    EXPECT_EQ(projection->get("schema_version")->as_string(), "vandr.public-projection.v1");

    // The page supplies a single key, and it comes back as request id, correlation id and
    // idempotency key. The revision of 3 is not in the call, so it has to come from the service's
    // answer. No plan exists at this point, hence the null plan_ref.
    auto opened = s.call("local_source_review_open_session", R"({"idempotencyKey":"builder-review-9"})");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->get("origin")->as_string(), "VANDR_BUILDER_REMOTE");
    EXPECT_EQ(opened->get("request_id")->as_string(), "builder-review-9");
    EXPECT_EQ(opened->get("correlation_id")->as_string(), "builder-review-9");
    EXPECT_EQ(opened->get("idempotency_key")->as_string(), "builder-review-9");
    EXPECT_EQ(opened->get("expected_revision")->as_uint(), 3u);
    EXPECT_TRUE(opened->get("plan_ref")->is_null());
    EXPECT_TRUE(opened->get("delegate")->is_null());

    auto sent = s.sent();
    // The three calls must have led to three requests before the third is indexed; an EXPECT would
    // let the test run on past the end of the vector.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].get("operation")->get("type")->as_string(), "BUILDER_OPEN_SESSION");
    // get gives a null pointer for a member that is absent, so this demands that payload is left
    // out, which is stricter than a JSON null.
    EXPECT_EQ(sent[2].get("operation")->get("payload"), nullptr) << "the page's key is not sent";
    // Fresh random ids of 72 characters.
    std::set<std::string> ids;
    for (const auto& r : sent) {
        const std::string& id = r.get("request_id")->as_string();
        // The prefix "request:" takes 8 of the 72 characters and leaves 64 for the random part.
        EXPECT_EQ(id.size(), 72u);
        EXPECT_TRUE(id.starts_with("request:"));
        EXPECT_EQ(r.get("protocol_version")->as_string(), "VANDR_CUSTOMER_ACCESS_V1");
        ids.insert(id);
    }
    // A set drops duplicates, so equal sizes mean that no id was used twice.
    EXPECT_EQ(ids.size(), sent.size());
}

TEST(BuilderRemoteCommands, RemoteSessionsOutsideTheirRulesAreRefusedAfterTheAnswer) {
    // A session member that is absent has its own code. One that is present but null counts as
    // invalid, the same as an empty object.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"session":{}})", "REMOTE_SESSION_INVALID"},
        {R"({"other":1})", "REMOTE_SESSION_MISSING"},
        {R"({"session":null})", "REMOTE_SESSION_INVALID"},
    };
    for (const auto& [result, code] : cases) {
        RemoteScene s(R"({"BUILDER_OPEN_SESSION":[{"response":{"result":)" + result + "}}]}");
        EXPECT_EQ(s.call("local_source_review_open_session", R"({"idempotencyKey":"k"})").error(), code) << result;
    }
    // Mutations of a good session answer, each one rule broken.
    const std::string session =
        R"({"schema_version":"vandr.local-operation-session.v1","session_id":"s","principal":"p","delegate":null,)"
        R"("origin":"VANDR_BUILDER_REMOTE","allowed_operations":["VALIDATE_CHANGE"],"expires_at":EXPIRES,"revoked":false,)"
        R"("authority_ceiling":"EXISTING_REGISTERED_LOW_RISK_CAPABILITY_SET_ONLY","appliance_digest":"d",)"
        R"("peer_process_id":1,"os_identity":"linux"})";
    // Ten minutes ahead is far enough for the good session to stay valid while all the rows run,
    // each with its own service.
    const std::string later = std::to_string(std::time(nullptr) + 600);
    // The tail holds the members that stand beside session in the result, so a row can break
    // either part on its own.
    auto result = [&](std::string s, std::string tail) {
        return R"({"session":)" + s + "," + tail + "}";
    };
    const std::string good_tail = R"("origin_is_authority":false,"customer_delegation":"NOT_GRANTED","current_revision":0,"authority_ref":"a")";
    // This starts from the untouched template and replaces the first match. The text must occur in
    // it, because find would otherwise give npos and replace would throw. EXPIRES stands without
    // quotes there, so a number put in its place is a JSON number.
    auto with = [&](std::string from, std::string to) {
        std::string s = session;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::string base = with("EXPIRES", later);
    const std::string key257(257, 'k');
    // Rows that change base cut it by hand: 20 is the length of VANDR_BUILDER_REMOTE and 15 that
    // of "revoked":false with its quotes. An expiry of the present second is already refused.
    // Types are strict: 0 does not pass for false, nor 3.0 for an integer revision, while revision
    // 0 itself is fine. The revision and the authority reference have codes of their own; the
    // other broken rules share one.
    const std::tuple<std::string, std::string, std::string> rows[] = {
        {result(base, good_tail), "builder-review-1", "ok"},
        {result(with("EXPIRES", std::to_string(std::time(nullptr))), good_tail), "k", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base.substr(0, base.find("VANDR_BUILDER_REMOTE")) + "VANDR_GUI" +
                    base.substr(base.find("VANDR_BUILDER_REMOTE") + 20),
                good_tail),
         "k", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base.substr(0, base.find("\"revoked\":false")) + "\"revoked\":true" +
                    base.substr(base.find("\"revoked\":false") + 15),
                good_tail),
         "k", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, good_tail), key257, "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, good_tail), "has blank", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, good_tail), "has/slash", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, R"("customer_delegation":"NOT_GRANTED","current_revision":0,"authority_ref":"a")"), "k",
         "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, R"("origin_is_authority":0,"customer_delegation":"NOT_GRANTED","current_revision":0,"authority_ref":"a")"),
         "k", "REMOTE_SESSION_CONTEXT_INVALID"},
        {result(base, R"("origin_is_authority":false,"customer_delegation":"NOT_GRANTED","current_revision":3.0,"authority_ref":"a")"),
         "k", "REMOTE_SESSION_REVISION_INVALID"},
        {result(base, R"("origin_is_authority":false,"customer_delegation":"NOT_GRANTED","current_revision":-1,"authority_ref":"a")"),
         "k", "REMOTE_SESSION_REVISION_INVALID"},
        {result(base, R"("origin_is_authority":false,"customer_delegation":"NOT_GRANTED","current_revision":0,"authority_ref":"")"),
         "k", "REMOTE_SESSION_AUTHORITY_REF_INVALID"},
    };
    for (const auto& [res, key, code] : rows) {
        // A fresh service per row keeps the script simple.
        RemoteScene row(R"({"BUILDER_OPEN_SESSION":[{"response":{"result":)" + res + "}}]}");
        auto r = row.call("local_source_review_open_session", R"({"idempotencyKey":")" + key + R"("})");
        // Success is mapped to "ok" so that good and bad rows go through the same comparison. The
        // key's length is printed because the long key would swamp the message.
        EXPECT_EQ(r ? std::string("ok") : r.error(), code) << res << " key " << key.size();
        EXPECT_EQ(row.sent().size(), 1u) << "the key is judged after the service answered";
    }
}

TEST(BuilderRemoteCommands, OnlyAnExplicitRemoteRejectionIsSentAsADecision) {
    RemoteScene s;
    // A decision needs all three to be sent: REJECT, an explicit action and the remote origin.
    // Each of these calls breaks one of them, and all get the same code.
    EXPECT_EQ(s.call("local_source_review_approval_decide", decision("GRANT")).error(), "REMOTE_GRANT_NOT_PROVISIONED");
    EXPECT_EQ(s.call("local_source_review_approval_decide", decision("REJECT", false)).error(),
              "REMOTE_GRANT_NOT_PROVISIONED");
    EXPECT_EQ(s.call("local_source_review_approval_decide", decision("REJECT", true, "VANDR_GUI")).error(),
              "REMOTE_GRANT_NOT_PROVISIONED");
    EXPECT_TRUE(s.sent().empty()) << "no connection for a refused decision";

    ASSERT_TRUE(s.call("local_source_review_approval_decide", decision("REJECT")));
    ASSERT_TRUE(s.call("local_source_review_approval_decide", decision("REJECT", true, "VANDR_BUILDER_REMOTE",
                                                                       R"(,"ui_action_id":"ui-7")")));
    auto sent = s.sent();
    ASSERT_EQ(sent.size(), 2u);
    const json::Value* action = sent[0].get("operation")->get("payload");
    EXPECT_EQ(sent[0].get("operation")->get("type")->as_string(), "BUILDER_APPROVAL_ACTION");
    // The first rejection named no ui_action_id, so one is derived from the invocation's
    // idempotency key: "ui-action:" followed by "builder-approval-1". The second call brought
    // "ui-7", which is kept as it is.
    EXPECT_EQ(action->get("ui_action_id")->as_string(), "ui-action:builder-approval-1");
    EXPECT_EQ(action->get("decision")->as_string(), "REJECT");
    // The page's request did contain actor_contract, so this shows that the payload is built
    // member by member and not passed through.
    EXPECT_EQ(action->get("actor_contract"), nullptr);
    EXPECT_EQ(sent[1].get("operation")->get("payload")->get("ui_action_id")->as_string(), "ui-7");
}

TEST(BuilderRemoteCommands, AnswersOtherThanTheOperationsOwnAreRefused) {
    // Each row names the operation, its scripted answer, the command that triggers it and the
    // expected code. A well-formed answer with a wrong status, reason or authority flag is
    // invalid. A refusal hands its own reason code to the caller. The last row gets through the
    // exchange and fails only when the command decodes the projection, hence the different code.
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"HEALTH", R"({"response":{"status":"ACCEPTED"}})", "headless_control_plane_health",
         "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"BUILDER_SUBMIT", R"({"response":{"reason_code":"BUILDER_PLAN_PREPARED"}})", "local_source_review_submit",
         "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"BUILDER_SUBMIT", R"({"response":{"transport_is_authority":true}})", "local_source_review_submit",
         "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        {"HEALTH", R"({"response":{"authority_added":true}})", "headless_control_plane_health",
         "CUSTOMER_ACCESS_RESPONSE_INVALID"},
        // The builder's answer has seven members: a `replayed` one, whatever
        // it says, makes the frame unreadable, a transport failure.
        {"BUILDER_SUBMIT", R"({"response":{"replayed":true}})", "local_source_review_submit", "SERVICE_NOT_READY"},
        {"BUILDER_SUBMIT", R"({"response":{"replayed":false}})", "local_source_review_submit", "SERVICE_NOT_READY"},
        {"HEALTH", R"({"response":{"replayed":false}})", "headless_control_plane_health", "SERVICE_NOT_READY"},
        {"BUILDER_SUBMIT", R"({"refusal":{"reason_code":"WORK_CONFLICT"}})", "local_source_review_submit",
         "WORK_CONFLICT"},
        {"BUILDER_PUBLIC_PROJECTION", R"({"response":{"result":{"schema_version":"vandr.public-projection.v1"}}})",
         "canonical_public_projection", "VANDR_PUBLIC_PROJECTION_DECODE_FAILED"},
    };
    for (const auto& [op, entry, command, code] : cases) {
        RemoteScene s(R"({")" + op + R"(":[)" + entry + "]}");
        // Submit needs an invocation in its arguments, or the call could fail before the scripted
        // answer is ever read; the two reading commands take none.
        auto r = s.call(command, command == "local_source_review_submit"
                                     ? R"({"request":{"invocation":)" + invocation() + "}}"
                                     : std::string("{}"));
        // error() may only be read when there is no value, so a row that unexpectedly succeeds has
        // to stop here.
        ASSERT_FALSE(r) << entry;
        EXPECT_EQ(r.error(), code) << entry;
    }
}

TEST(BuilderRemoteCommands, ExchangesRefuseOperationsOutsideTheirSetWithoutConnecting) {
    RemoteScene s;
    const auto& client = std::get<RemoteEndpoint>(s.state.control_plane.get()->v).client;
    // The operations are picked by their position in the variant and left with default contents,
    // which is enough because only the kind is judged here. Adding or moving an alternative shifts
    // these indices: 5 must remain one that the read-only exchange refuses, and 0 and 15 ones that
    // send_accepted refuses.
    customer_access::CustomerAccessOperation submit{
        decltype(customer_access::CustomerAccessOperation::v)(std::in_place_index<5>)};
    customer_access::CustomerAccessOperation health{
        decltype(customer_access::CustomerAccessOperation::v)(std::in_place_index<0>)};
    customer_access::CustomerAccessOperation general{
        decltype(customer_access::CustomerAccessOperation::v)(std::in_place_index<15>)};
    EXPECT_EQ(customer_access::send_read_only(client, submit).error(), "CUSTOMER_ACCESS_READ_ONLY_OPERATION_REQUIRED");
    EXPECT_EQ(customer_access::send_accepted(client, health).error(), "CUSTOMER_ACCESS_BUILDER_OPERATION_REQUIRED");
    EXPECT_EQ(customer_access::send_accepted(client, general).error(), "CUSTOMER_ACCESS_BUILDER_OPERATION_REQUIRED");
    // The remote service keeps its final reports: nothing is asked for one.
    EXPECT_EQ(s.call("local_source_review_open_report", R"({"workId":"work:remote-1","format":"pdf"})").error(),
              "CANONICAL_REPORT_NOT_AVAILABLE");
    EXPECT_EQ(s.call("local_source_review_query", R"({"workId":"work:remote-1"})").error(),
              "REMOTE_WORK_QUERY_NOT_AVAILABLE");
    // A query without a work id gets the same refusal as one that names a work.
    EXPECT_EQ(s.call("local_source_review_query", R"({"workId":null})").error(), "REMOTE_WORK_QUERY_NOT_AVAILABLE");
    // The scene is shared by all the calls above, so a single empty list shows that none of them
    // reached the service.
    EXPECT_TRUE(s.sent().empty());
}

TEST(BuilderRemoteCommands, AnUnreachableServiceIsItsPublicCodeWithOneDiagnosticLine) {
    builder_test::TempDir dir;
    // This service is here for its configuration, which lets the client be created with valid TLS
    // material. Only the endpoint is then changed, so the failure can come from nothing but the
    // connection.
    builder_test::RemoteService service(dir.path());
    auto config = service.config();
    // The object has to stay alive until after the call, since its port number goes into both the
    // endpoint and the expected text.
    const customer_access::testing::RefusingPort refusing;
    config.endpoint = "127.0.0.1:" + std::to_string(refusing.port());
    EndpointState state;
    state.control_plane.store(ControlPlaneEndpoint{RemoteEndpoint{*customer_access::CustomerAccessTlsClient::create(config)}});
    auto commands = builder_commands(state, [](const std::string&) -> std::expected<void, std::string> { return {}; });
    ::testing::internal::CaptureStderr();
    auto r = commands.call("headless_control_plane_health", json::Object{});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error(), "SERVICE_NOT_READY");
    // The transport's line on what became of the connection, then the one diagnostic line.
    EXPECT_EQ(err, "TLS " + config.endpoint + ": the connection could not be made: Connection refused (nothing listens "
                   "there)\ncustomer_access_diagnostic side=client stage=CLIENT_CONNECT cause=TCP_IO "
                   "public_code=SERVICE_NOT_READY\n");
}

TEST(BuilderRemoteCommands, CredentialAdministrationUsesOnlyItsOwnClient) {
    RemoteScene without;
    // The control plane has a working client in this scene, yet the command refuses and sends
    // nothing: there is no falling back from one role to the other.
    EXPECT_EQ(without.call("builder_registration_begin", R"({"targetBindingId":"binding-1"})").error(),
              "CREDENTIAL_ADMIN_CONFIG_REQUIRED");
    EXPECT_TRUE(without.sent().empty());

    RemoteScene s("{}", true);
    auto begun = s.call("builder_registration_begin", R"({"targetBindingId":"binding-1"})");
    ASSERT_TRUE(begun) << begun.error();
    EXPECT_EQ(begun->get("browser_request")->get("operation")->as_string(), "REGISTER");
    // The page passes the browser's response as an array, in the order schema version, operation,
    // credential id, client data, attestation object. The service gets the same five values as
    // named members.
    auto done = s.call("builder_registration_complete",
                       R"({"targetBindingId":"binding-1","challenge":"c","browserResponse":)"
                       R"(["vandr.builder-passkey-browser-response.v1","REGISTER","id","cd","att"]})");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->get("registration_state")->as_string(), "ACTIVE");
    auto revoked = s.call("builder_credential_revoke", R"({"credentialIdSha256":""})");
    ASSERT_TRUE(revoked) << revoked.error();
    auto sent = s.sent();
    ASSERT_EQ(sent.size(), 3u);
    // Comparing the whole compact text also rules out additional members. The names stand in
    // alphabetical order at both levels, so the expected string has to be kept sorted when a
    // member is added.
    EXPECT_EQ(sent[1].get("operation")->get("payload")->to_compact(),
              R"({"browser_response":{"attestation_object":"att","client_data_json":"cd","credential_id":"id",)"
              R"("operation":"REGISTER","schema_version":"vandr.builder-passkey-browser-response.v1"},)"
              R"("challenge":"c","target_binding_id":"binding-1"})");
    EXPECT_EQ(sent[2].get("operation")->get("payload")->get("credential_id_sha256")->as_string(), "");
}
