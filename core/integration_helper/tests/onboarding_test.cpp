// The onboarding R2 state machine through the real program: each operation on
// a good draft, then one fault at a time and the (status, reason) it ends in.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "ih_fixture.hpp"
#include "onboarding_draft.hpp"

namespace {

using namespace ih_test;

// The good draft, parsed.
json::Value good_request() { return parse(good_onboarding_request_text()); }

// Walks down from v one object member per key and returns a reference into the document, so that
// callers change it in place. An empty path gives v itself. Each key has to exist already and each
// step has to be an object, because the pointer is followed unchecked.
json::Value& at(json::Value& v, std::initializer_list<const char*> path) {
    json::Value* cur = &v;
    for (auto key : path) cur = cur->as_object().find(key);
    return *cur;
}

// Each test gets its own directory. The envelope calls rewrite one request file there and keep the
// raw output of the latest run, so last_out_ and last_err_ have to be read before the next call.
class Onboarding : public ::testing::Test {
protected:
    // Takes the request as raw text, which lets a test send what no json::Value could hold, such
    // as an empty body or a repeated member.
    json::Value envelope(const std::string& verb, const std::string& text) {
        write_text(dir_.path() / "request.json", text);
        auto r = run_helper({verb, "request.json"}, dir_.path());
        // A refusal is an ordinary answer for the r2 verbs: the exit status stays 0 and the
        // verdict is in the document, so this holds for good and bad requests alike.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        last_out_ = r.out;
        last_err_ = r.err;
        return parse(r.out);
    }
    // The document is sent pretty-printed, so line positions differ from those of the hand-written
    // request text. Tests that expect a position send the text itself.
    json::Value envelope(const std::string& verb, const json::Value& request) {
        return envelope(verb, request.to_pretty());
    }
    TempDir dir_;
    // The unparsed standard output, kept for failure messages, where it shows the whole document
    // rather than the one field that differed.
    std::string last_out_;
    // Standard error of the latest run; some tests require exactly one line here, others require
    // nothing.
    std::string last_err_;
};

// Runs the six verbs on the same good draft. Each run gets the whole request afresh, so the stage
// reached depends on the verb and not on an earlier run.
TEST_F(Onboarding, EachOperationMovesTheGoodDraftOneStageFurther) {
    struct Move {
        const char* verb;
        const char* operation;
        const char* status;
        const char* stage;
        // True for the three verbs that reach the registration candidate. It decides whether a
        // candidate digest and an engine decision are expected.
        bool candidate;
    } moves[] = {
        {"r2-discover", "DISCOVER", "PASSED", "DISCOVERED", false},
        {"r2-normalize", "NORMALIZE", "PASSED", "NORMALIZED", false},
        {"r2-validate", "VALIDATE", "PASSED", "VALIDATED", false},
        {"r2-prepare", "PREPARE", "PASSED", "REGISTRATION_CANDIDATE", true},
        {"r2-status", "GET_CANDIDATE_STATUS", "PASSED", "REGISTRATION_CANDIDATE", true},
        {"r2-submit", "SUBMIT_REGISTRATION_CANDIDATE", "REQUIRES_AUTHORITY", "REGISTRATION_CANDIDATE", true},
    };
    // Filled by the first run that yields a value and compared in the later ones, so the digests
    // have to be stable across operations without being written out here.
    std::string evidence;
    std::string candidate;
    for (const auto& m : moves) {
        auto e = envelope(m.verb, good_request());
        // The member count is the same for all six operations: what does not apply, such as the
        // candidate digest before prepare, is present as null rather than left out.
        EXPECT_EQ(e.as_object().size(), 17u) << m.verb;
        EXPECT_EQ(field(e, "operation"), m.operation);
        EXPECT_EQ(field(e, "status"), m.status) << last_out_;
        EXPECT_EQ(field(e, "lifecycle_stage"), m.stage);
        EXPECT_EQ(field(e, "request_id"), "req-1");
        EXPECT_EQ(field(e, "integration_id"), "quality-feed");
        EXPECT_EQ(field(e, "schema_version"), "vandr.integration-onboarding.r2.v1");
        const auto& refs = e.get("evidence_references")->as_array();
        // This has to be fatal, because the lines below index the first element.
        ASSERT_EQ(refs.size(), 1u);
        if (evidence.empty()) evidence = refs[0].as_string();
        EXPECT_EQ(refs[0].as_string(), evidence);  // the same draft, the same digest
        EXPECT_EQ(*e.get("requires_engine_decision"), json::Value(m.candidate));
        if (m.candidate) {
            auto digest = field(e, "candidate_digest_sha256");
            EXPECT_EQ(digest.size(), 64u);
            // Prepare is the first to set this; status and submit then have to arrive at the same
            // digest from the same draft.
            if (candidate.empty()) candidate = digest;
            EXPECT_EQ(digest, candidate);
            EXPECT_EQ(e.get("next_required_actions")->as_array()[0].as_string(),
                      "SUBMIT_TO_EXISTING_CANONICAL_BINDING_OWNER");
        } else {
            EXPECT_TRUE(e.get("candidate_digest_sha256")->is_null());
        }
    }
    // Submit is the one operation here that does not end in PASSED: it reaches the candidate stage
    // and then stops for a human.
    auto submit = envelope("r2-submit", good_request());
    EXPECT_EQ(field(submit, "reason"), "REQUIRES_AUTHORITY");
    EXPECT_EQ(*submit.get("requires_human_action"), json::Value(true));
    // The mapped quality score became the integer 42 before it was digested.
    auto validated = envelope("r2-validate", good_request());
    const auto& checks = validated.get("result")->get("checks")->as_array();
    // Fatal, because the next line reads index 4, the last of the five checks.
    ASSERT_EQ(checks.size(), 5u);
    EXPECT_EQ(checks[4].as_string(), "mapping_fixture_evidence");
    // Rebuilds the expected output by hand. The fixture's response holds the text "42" and the
    // mapping's STRING_TO_INTEGER makes it the number 42, so a digest taken over the unconverted
    // text would not match.
    json::Object mapped;
    mapped.insert_or_assign("component", "billing");
    mapped.insert_or_assign("quality_score", 42);
    EXPECT_EQ(field(*validated.get("result"), "mapped_output_digest"),
              headless::util::sha256_hex(json::Value(std::move(mapped)).to_compact()));
    // Prepare and status differ only in their operation.
    auto prepare = envelope("r2-prepare", good_request());
    auto status = envelope("r2-status", good_request());
    // With the operation made equal, one comparison covers all the remaining members, so any other
    // difference between the two envelopes fails the test.
    status.as_object().insert_or_assign("operation", "PREPARE");
    EXPECT_EQ(prepare, status);
}

// Each row changes a good request and gives the status and reason that prepare must end in. The
// reasons are not unique: INVALID_MAPPING and SCHEMA_INCOMPATIBLE each come from two different
// faults.
TEST_F(Onboarding, EveryRefusalEndsInItsStatusAndReasonWithNothingElse) {
    struct Fault {
        const char* name;
        // Edits the request in place; the change has to leave it valid JSON, since the request is
        // written out from the parsed value.
        std::function<void(json::Value&)> change;
        const char* status;
        const char* reason;
    };
    std::vector<Fault> faults = {
        {"revision zero", [](json::Value& r) { at(r, {"draft", "definition"}).as_object().insert_or_assign("revision", 0); },
         "DENIED", "INVALID_REQUEST"},
        {"contract revision", [](json::Value& r) {
             // The contract's id stays right and only its revision is off, which is reported as
             // incompatibility and not as an ill-formed request.
             at(r, {"draft", "definition"}).as_object().insert_or_assign("contract_revision", "2"); },
         "DENIED", "CONTRACT_INCOMPATIBLE"},
        {"capability", [](json::Value& r) {
             // A well-formed capability that is not the one the contract goes with, hence a
             // CONFLICT rather than a denial.
             at(r, {"draft", "definition"}).as_object().insert_or_assign("capability_id", "repository.read"); },
         "CONFLICT", "CAPABILITY_DECLARATION_MISMATCH"},
        {"adapter", [](json::Value& r) {
             // This adapter is a real one, used with an MCP transcript source further down; it is
             // wrong here because the source is a CUSTOM_API document.
             at(r, {"draft", "definition"}).as_object().insert_or_assign("adapter_id", "ih.mcp-transcript.v2"); },
         "DENIED", "ADAPTER_MISMATCH"},
        {"operation", [](json::Value& r) {
             // The source's operations hold only get_quality, so the definition now names an
             // operation that is not declared.
             at(r, {"draft", "definition"}).as_object().insert_or_assign("operation_id", "get_other"); },
         "CONFLICT", "CAPABILITY_DECLARATION_MISMATCH"},
        {"protocol revision", [](json::Value& r) {
             // Revisions are not compared as numbers: "1.0" does not pass for "1".
             at(r, {"draft", "source"}).as_object().insert_or_assign("protocol_revision", "1.0"); },
         "DENIED", "PROTOCOL_REVISION_MISMATCH"},
        {"secret operation name", [](json::Value& r) {
             auto& ops = at(r, {"draft", "source", "operations"}).as_object();
             // Takes a copy before the insertion, so that nothing refers into the object while it
             // changes.
             auto op = *ops.find("get_quality");
             // The good operation stays in place beside the new one, so the refusal can only come
             // from the added name, even though the definition does not use that operation.
             ops.insert_or_assign("fetch_APIKey", op); },
         "DENIED", "SECRET_VALUE_PERSISTENCE_ATTEMPT"},
        {"undefined required property", [](json::Value& r) {
             // The input schema defines only component, so the required list now names a property
             // without a definition.
             at(r, {"draft", "source", "operations", "get_quality", "input_schema"}).as_object().insert_or_assign(
                 "required", json::Array{json::Value("missing")}); },
         "DENIED", "SCHEMA_INCOMPATIBLE"},
        {"data boundary", [](json::Value& r) {
             // The definition still says SYNTHETIC_ONLY; only the fixture's side of the pair
             // moves.
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("data_boundary", "PRODUCTION"); },
         "DENIED", "DATA_BOUNDARY_VIOLATION"},
        {"action", [](json::Value& r) { at(r, {"draft", "fixture"}).as_object().insert_or_assign("action", "delete"); },
         "DENIED", "FORBIDDEN_ACTION"},
        {"not implemented", [](json::Value& r) {
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("implemented", false);
             // A second fault on purpose. The same credential requirement alone ends in
             // CREDENTIAL_MISSING, as a later row shows, so this row fixes the order: a missing
             // implementation is reported first.
             at(r, {"draft", "definition"}).as_object().insert_or_assign(
                 "credential_requirements", parse(R"([{"reference_id":"k","source_class":"vault"}])")); },
         "REQUIRES_IMPLEMENTATION", "REQUIRES_IMPLEMENTATION"},
        {"unavailable", [](json::Value& r) {
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("observation_status", "UNAVAILABLE"); },
         "UNAVAILABLE", "ENDPOINT_UNAVAILABLE"},
        {"partial", [](json::Value& r) {
             // A partial observation has a status of its own, with UNKNOWN as its reason, and is
             // not folded into DENIED.
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("observation_status", "PARTIAL"); },
         "PARTIAL", "UNKNOWN"},
        {"permission", [](json::Value& r) {
             // The list stays present but empty, so quality.read is not granted; leaving the
             // member out would test the shape of the request instead.
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("granted_permissions", json::Array{}); },
         "DENIED", "PERMISSION_INSUFFICIENT"},
        {"evidence", [](json::Value& r) {
             at(r, {"draft", "fixture"}).as_object().insert_or_assign("evidence_capabilities", json::Array{}); },
         "DENIED", "EVIDENCE_CAPABILITY_INSUFFICIENT"},
        {"credential", [](json::Value& r) {
             at(r, {"draft", "definition"}).as_object().insert_or_assign(
                 "credential_requirements", parse(R"([{"reference_id":"k","source_class":"vault"}])")); },
         "DENIED", "CREDENTIAL_MISSING"},
        {"stale schema digest", [](json::Value& r) {
             // The value has the length of a SHA-256 digest in hex but is not that of the output
             // schema. It therefore counts as out of date and asks for revalidation instead of
             // being denied.
             at(r, {"draft", "mapping"}).as_object().insert_or_assign("source_schema_digest", std::string(64, 'a')); },
         "REQUIRES_REVALIDATION", "REQUIRES_REVALIDATION"},
        {"score not an integer", [](json::Value& r) {
             // Still a string, as the output schema demands, so the response passes its schema and
             // the refusal comes from STRING_TO_INTEGER, which does not take "4.0".
             at(r, {"draft", "fixture", "response"}).as_object().insert_or_assign("quality_score", "4.0"); },
         "DENIED", "INVALID_MAPPING"},
        {"response member undeclared", [](json::Value& r) {
             // The schema does not mention this member; an undeclared member is refused, not
             // ignored.
             at(r, {"draft", "fixture", "response"}).as_object().insert_or_assign("extra", "x"); },
         "DENIED", "MALFORMED_RESPONSE"},
        {"response type", [](json::Value& r) {
             // A number where the schema declares a string. Compare the undeclared member above
             // and the absent one below, which have reasons of their own.
             at(r, {"draft", "fixture", "response"}).as_object().insert_or_assign("component", 7); },
         "DENIED", "SCHEMA_INCOMPATIBLE"},
        {"required member absent", [](json::Value& r) {
             at(r, {"draft", "fixture", "response"}).as_object().erase("component"); },
         "DENIED", "REQUIRED_FIELD_MISSING"},
        {"same target twice", [](json::Value& r) {
             auto& fm = at(r, {"draft", "mapping", "field_mappings"}).as_array();
             // The second mapping already writes quality_score, so two sources now compete for one
             // target, and component is no longer written at all.
             fm[0].as_object().insert_or_assign("target", "quality_score"); },
         "DENIED", "INVALID_MAPPING"},
    };
    for (const auto& f : faults) {
        // A fresh copy for each row keeps one fault from leaking into the next.
        auto request = good_request();
        f.change(request);
        // Prepare goes as far as the candidate stage, so faults of the stages before it surface
        // here as well.
        auto e = envelope("r2-prepare", request);
        EXPECT_EQ(field(e, "status"), f.status) << f.name << "\n" << last_out_;
        EXPECT_EQ(field(e, "reason"), f.reason) << f.name;
        // A refused request leaves no partial outcome: the result, the stage and the integration
        // id are null and the evidence list is empty, even when the fault is found late, as in the
        // mapping.
        EXPECT_TRUE(e.get("result")->is_null()) << f.name;
        EXPECT_TRUE(e.get("lifecycle_stage")->is_null()) << f.name;
        EXPECT_TRUE(e.get("integration_id")->is_null()) << f.name;
        EXPECT_TRUE(e.get("evidence_references")->as_array().empty()) << f.name;
        // The request itself was readable, so its identifier is echoed; an unreadable one gets
        // UNAVAILABLE instead.
        EXPECT_EQ(field(e, "request_id"), "req-1") << f.name;
    }
}

// Separates two kinds of bad input: a body that cannot be read as a request loses both
// identifiers, while a readable request with one bad identifier loses just that one.
TEST_F(Onboarding, UnreadableRequestsAndIdentifiers) {
    auto text = good_request().to_pretty();
    auto unavailable = [&](const std::string& body, const char* name) {
        auto e = envelope("r2-validate", body);
        EXPECT_EQ(field(e, "request_id"), "UNAVAILABLE") << name;
        EXPECT_EQ(field(e, "correlation_id"), "UNAVAILABLE") << name;
        EXPECT_EQ(field(e, "status"), "DENIED") << name;
        EXPECT_EQ(field(e, "reason"), "INVALID_REQUEST") << name;
        EXPECT_TRUE(e.get("result")->is_null()) << name;
    };
    unavailable("", "empty");
    unavailable(text + " x", "trailing text");
    // Cuts the text at its last closing brace and closes it again after one more member, which
    // gives valid JSON with a top-level member the request does not have.
    unavailable(text.substr(0, text.rfind('}')) + ",\"extra\":1}", "extra member");
    auto dup = good_request().to_compact();
    // Replacing zero characters inserts the text. The duplicate has to be spliced into the string,
    // because insert_or_assign on the parsed object would overwrite the member instead of
    // repeating it.
    dup.replace(dup.find("\"component\":\"billing\""), 0, "\"component\":\"other\",");
    unavailable(dup, "repeated response member");
    auto dup_property = good_request().to_compact();
    const std::string props = R"("properties":{"component":{"type":"string"}})";
    // The search text ends with the brace that closes properties, so it matches the input schema.
    // In the output schema a comma and quality_score follow component, and the text does not fit.
    dup_property.replace(dup_property.find(props), props.size(),
                         R"("properties":{"component":{"type":"string"},"component":{"type":"integer"}})");
    unavailable(dup_property, "repeated schema property");
    // A request exactly at the bound is read; one byte more is refused unread.
    auto padded = text + std::string(262'144 - text.size(), ' ');
    // The padding is spaces after the closing brace, so trailing blanks are accepted and size is
    // the only thing that sets this request apart from the refused one below.
    EXPECT_EQ(field(envelope("r2-validate", padded), "status"), "PASSED");
    unavailable(padded + " ", "over the bound");

    // A missing file is answered like an unreadable body, with an envelope on standard output and
    // exit status 0.
    auto missing = run_helper({"r2-validate", "absent.json"}, dir_.path());
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(field(parse(missing.out), "request_id"), "UNAVAILABLE");

    auto bad_id = good_request();
    bad_id.as_object().insert_or_assign("request_id", "-leading-dash");
    auto e = envelope("r2-discover", bad_id);
    // The bad identifier is not echoed back; the reason's own word stands in its place, and the
    // well-formed correlation id beside it is kept.
    EXPECT_EQ(field(e, "request_id"), "INVALID_REQUEST");
    EXPECT_EQ(field(e, "correlation_id"), "corr-1");
    EXPECT_EQ(field(e, "reason"), "INVALID_REQUEST");
    auto long_id = good_request();
    // Identifiers may have up to 128 characters: 128 passes here and 129 is refused below.
    long_id.as_object().insert_or_assign("request_id", std::string(128, 'a'));
    EXPECT_EQ(field(envelope("r2-discover", long_id), "status"), "PASSED");
    long_id.as_object().insert_or_assign("request_id", std::string(129, 'a'));
    EXPECT_EQ(field(envelope("r2-discover", long_id), "request_id"), "INVALID_REQUEST");
}

// The envelope of an unreadable or ill-formed request names nothing; one line
// on standard error names the member and the rule, and nothing else writes there.
TEST_F(Onboarding, ARefusalThatNamesNoMemberIsExplainedInOneLineOnStandardError) {
    // Two forms of the same request: the pretty one is easy to extend at its end, while the
    // hand-written one has known text to replace and known line positions.
    auto pretty = good_request().to_pretty();
    auto text = good_onboarding_request_text();
    // Replaces the first occurrence. The text looked for has to be there: otherwise find gives
    // npos and replace throws std::out_of_range.
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string body;
        // The start of the expected line. It stops before line or column numbers that would shift
        // with an edit of the draft.
        const char* line;
    } cases[] = {
        {"extra member", pretty.substr(0, pretty.rfind('}')) + ",\"extra\":1}",
         "INVALID_REQUEST: unknown field `extra`, expected one of `request_id`, `correlation_id`, `draft` at line "},
        {"missing member", replaced(text, R"("mapping_id":"quality-map",)", ""),
         "INVALID_REQUEST: missing field `mapping_id` at line "},
        {"revision as text", replaced(text, R"("revision":1,"source_system")", R"("revision":"1","source_system")"),
         "INVALID_REQUEST: invalid type: string \"1\", expected u64 at line 2 column "},
        {"empty", "", "INVALID_REQUEST: EOF while parsing a value at line 1 column 0"},
        {"over the bound", pretty + std::string(262'145 - pretty.size(), ' '),
         "INVALID_REQUEST: the request is longer than 262144 bytes"},
    };
    for (const auto& c : cases) {
        auto e = envelope("r2-validate", c.body);
        EXPECT_EQ(field(e, "request_id"), "UNAVAILABLE") << c.name;
        EXPECT_EQ(field(e, "reason"), "INVALID_REQUEST") << c.name;
        EXPECT_TRUE(last_err_.starts_with(c.line)) << c.name << ": " << last_err_;
        // Exactly one newline in the whole of standard error, so neither a second message nor an
        // unterminated line goes unnoticed.
        EXPECT_EQ(std::count(last_err_.begin(), last_err_.end(), '\n'), 1) << c.name << ": " << last_err_;
    }
    // A request that was read, refused for its identity or for its source
    // document, whose reasons name no member either.
    struct Named {
        const char* name;
        // The path to the object that gets the member. An empty list means the request itself, as
        // for the request id.
        std::initializer_list<const char*> at;
        const char* member;
        json::Value value;
        const char* reason;
        // Rows that end in a newline fix the whole line, given that only one newline is allowed;
        // the others fix just its beginning.
        const char* line;
    } named[] = {
        {"revision zero", {"draft", "definition"}, "revision", json::Value(0), "INVALID_REQUEST",
         "INVALID_REQUEST: `revision` of the definition must not be 0\n"},
        {"contract outside the grammar", {"draft", "definition"}, "contract_id", json::Value("quality adapter"),
         "INVALID_REQUEST", "INVALID_REQUEST: `contract_id` of the definition is outside the identifier grammar"},
        {"request id outside the grammar", {}, "request_id", json::Value("-leading-dash"), "INVALID_REQUEST",
         "INVALID_REQUEST: `request_id` is outside the identifier grammar"},
        {"protocol revision", {"draft", "source"}, "protocol_revision", json::Value("1.0"),
         "PROTOCOL_REVISION_MISMATCH", "PROTOCOL_REVISION_MISMATCH: custom API protocol revision is unsupported\n"},
        {"undefined required property", {"draft", "source", "operations", "get_quality", "input_schema"}, "required",
         json::Array{json::Value("missing")}, "SCHEMA_INCOMPATIBLE",
         "SCHEMA_INCOMPATIBLE: required schema property has no primitive property definition\n"},
        // A property refused as secret material is named, with the text in it
        // that matched, as written; plain words that hold a key's head too.
        {"secret property", {"draft", "source", "operations", "get_quality", "input_schema", "properties"},
         "session_token", parse(R"({"type":"string"})"), "SECRET_VALUE_PERSISTENCE_ATTEMPT",
         "SECRET_VALUE_PERSISTENCE_ATTEMPT: schema property name names credential or secret material: session_token "
         "holds \"token\", which no name may hold anywhere, in any case; rename it\n"},
        {"a word holding an AI key's head", {"draft", "source", "operations", "get_quality", "input_schema", "properties"},
         "risk-level", parse(R"({"type":"string"})"), "SECRET_VALUE_PERSISTENCE_ATTEMPT",
         "SECRET_VALUE_PERSISTENCE_ATTEMPT: schema property name names credential or secret material: risk-level holds "
         "\"sk-\" (the head of one AI service's secret keys), which no name may hold anywhere, in any case; rename it\n"},
        {"a name holding a cloud key's head", {"draft", "source", "operations", "get_quality", "output_schema", "properties"},
         "Wakiaki", parse(R"({"type":"string"})"), "SECRET_VALUE_PERSISTENCE_ATTEMPT",
         "SECRET_VALUE_PERSISTENCE_ATTEMPT: schema property name names credential or secret material: Wakiaki holds "
         "\"akia\" (the head of one cloud provider's access keys), which no name may hold anywhere, in any case; "
         "rename it\n"},
    };
    for (const auto& c : named) {
        auto request = good_request();
        // Sets the member whether or not it exists: some rows replace a value, while the rows on
        // secret names add a new property to a schema.
        at(request, c.at).as_object().insert_or_assign(c.member, c.value);
        auto e = envelope("r2-normalize", request);
        EXPECT_EQ(field(e, "reason"), c.reason) << c.name;
        EXPECT_TRUE(last_err_.starts_with(c.line)) << c.name << ": " << last_err_;
        EXPECT_EQ(std::count(last_err_.begin(), last_err_.end(), '\n'), 1) << c.name << ": " << last_err_;
    }

    // Status is a verb that would otherwise pass on a good draft; without a file it gives the same
    // kind of refusal and one line as cause.
    auto missing = run_helper({"r2-status", "absent.json"}, dir_.path());
    EXPECT_EQ(field(parse(missing.out), "request_id"), "UNAVAILABLE");
    EXPECT_EQ(missing.err, "INVALID_REQUEST: the request file is missing, unreadable or not a regular file\n");

    // A reason that says what is wrong is all there is to say.
    EXPECT_EQ(field(envelope("r2-prepare", good_request()), "status"), "PASSED");
    // Success must leave standard error empty, and so must the authority stop below.
    EXPECT_EQ(last_err_, "");
    EXPECT_EQ(field(envelope("r2-submit", good_request()), "status"), "REQUIRES_AUTHORITY");
    EXPECT_EQ(last_err_, "");
    auto stage_refusal = good_request();
    // This contract id is well formed, unlike "quality adapter" above, so it is refused as
    // incompatible, and that reason needs no extra line.
    at(stage_refusal, {"draft", "definition"}).as_object().insert_or_assign("contract_id", "tickets.adapter.v1");
    EXPECT_EQ(field(envelope("r2-validate", stage_refusal), "reason"), "CONTRACT_INCOMPATIBLE");
    EXPECT_EQ(last_err_, "");
    auto response_type = good_request();
    // The same reason as the undefined required property above, yet without a line on standard
    // error: there the source document was at fault, here the fixture's response. The reason alone
    // does not decide whether a line is written.
    at(response_type, {"draft", "fixture", "response"}).as_object().insert_or_assign("component", 7);
    EXPECT_EQ(field(envelope("r2-validate", response_type), "reason"), "SCHEMA_INCOMPATIBLE");
    EXPECT_EQ(last_err_, "");
}

// The same definition, mapping and fixture with another kind of source: a recorded MCP session in
// place of the custom API document. Only the source and the adapter change.
TEST_F(Onboarding, McpTranscriptDraft) {
    auto request = good_request();
    auto output = parse(QUALITY_OUTPUT_SCHEMA);
    json::Value source = parse(R"({"document_kind":"MCP_TRANSCRIPT",
      "initialize":{"request":{"jsonrpc":"2.0","id":"init-1","method":"initialize",
          "params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"vandr","version":"1.0"}}},
        "response":{"jsonrpc":"2.0","id":"init-1","result":{"protocolVersion":"2025-03-26",
          "capabilities":{"tools":{}},"serverInfo":{"name":"quality-server","version":"2.1"}}}},
      "tools_list":{"request":{"jsonrpc":"2.0","id":"list-1","method":"tools/list","params":[]},
        "response":{"jsonrpc":"2.0","id":"list-1","result":{"tools":[{"name":"get_quality",
          "inputSchema":{"type":"object","properties":{},"required":[]},"outputSchema":{}}]}}}})");
    // Puts in the very schema whose digest the mapping carries; with the empty placeholder above,
    // the source and the mapping would not belong together.
    at(source, {"tools_list", "response", "result", "tools"}).as_array()[0].as_object().insert_or_assign("outputSchema",
                                                                                                         output);
    at(request, {"draft"}).as_object().insert_or_assign("source", source);
    // The adapter has to follow the kind of document, or the draft ends in ADAPTER_MISMATCH.
    at(request, {"draft", "definition"}).as_object().insert_or_assign("adapter_id", "ih.mcp-transcript.v2");
    auto e = envelope("r2-validate", request);
    EXPECT_EQ(field(e, "status"), "PASSED") << last_out_;
    EXPECT_EQ(field(*envelope("r2-discover", request).get("result"), "protocol_id"), "MCP");

    auto revision = request;
    // Changes only the server's answer, so it no longer agrees with the revision the client asked
    // for.
    at(revision, {"draft", "source", "initialize", "response", "result"}).as_object().insert_or_assign(
        "protocolVersion", "2024-11-05");
    EXPECT_EQ(field(envelope("r2-discover", revision), "reason"), "PROTOCOL_REVISION_MISMATCH");
    auto same_ids = request;
    // Request and response get the same new id and still match each other. What is wrong is that
    // init-1 has already been used by the initialize exchange.
    at(same_ids, {"draft", "source", "tools_list", "request"}).as_object().insert_or_assign("id", "init-1");
    at(same_ids, {"draft", "source", "tools_list", "response"}).as_object().insert_or_assign("id", "init-1");
    EXPECT_EQ(field(envelope("r2-discover", same_ids), "reason"), "SCHEMA_INCOMPATIBLE");
    auto numeric_id = request;
    // JSON-RPC itself allows numeric ids, but the helper takes only text here: the whole request
    // counts as unreadable, hence UNAVAILABLE.
    at(numeric_id, {"draft", "source", "initialize", "request"}).as_object().insert_or_assign("id", 1);
    EXPECT_EQ(field(envelope("r2-discover", numeric_id), "request_id"), "UNAVAILABLE");
    auto cursor = request;
    // In MCP a nextCursor means that more tools follow on another page, so a transcript carrying
    // one does not hold the complete list. It is refused as an invalid request, though the request
    // id can still be read.
    at(cursor, {"draft", "source", "tools_list", "response", "result"}).as_object().insert_or_assign("nextCursor", "x");
    EXPECT_EQ(field(envelope("r2-discover", cursor), "reason"), "INVALID_REQUEST");
}

}  // namespace
