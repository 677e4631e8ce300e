// Restoring the portable runtime store: definition validation, every store
// invariant with its code, and the binding identity the resolver recomputes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "portable_runtime/binding.hpp"
#include "portable_runtime/store.hpp"
#include "portable_runtime_fixtures.hpp"

namespace {

using namespace portable_runtime;
namespace fx = portable_fixture;

// Flattens the result to one string, "valid" or the error code, so the case table can compare
// success and failure with a single EXPECT_EQ.
std::string definition_outcome(const RuntimeDefinition& d) {
    auto r = validate_runtime_definition(d);
    return r ? "valid" : r.error();
}

// Takes the store by value and moves it on, so a caller that passes a named store still has its
// own copy unchanged afterwards.
std::string restore_outcome(PortableRuntimeStore s) {
    auto r = restore_portable_runtime_store(std::move(s));
    return r ? "restored" : r.error();
}

// Fills the envelope by position, so the values must stay in the order of its fields. Only the
// execution, approval, budget and correlation ids depend on n; two envelopes made with "1" and "2"
// therefore clash in none of these, and a test that wants a clash sets it by hand.
PortableExecutionEnvelope execution(std::string n, const std::string& binding_id) {
    return {"execution-" + n, "work-1", "vertex-ai", binding_id, "vertex-ai-portable-adapter", "GENERATE_TEXT",
            "sha256:authority", "approval-" + n, "budget-" + n, "correlation-" + n, std::string(64, 'a'),
            "1767225600"};
}

// A store with one prepared execution and its ledger entries.
PortableRuntimeStore with_execution() {
    // The execution takes its binding id from the fixture's first binding rather than from a
    // literal, so it stays linked if the way ids are derived changes.
    auto s = fx::store();
    s.prepared_executions.push_back(execution("1", s.bindings[0].binding_id));
    // The ledgers must match the executions in both directions: an id an execution uses but the
    // ledger lacks gives the execution code, while a ledger id no execution uses gives the ledger
    // code. Any case that adds an execution has to extend both sets.
    s.consumed_approval_ids = {"approval-1"};
    s.consumed_budget_reservation_ids = {"budget-1"};
    return s;
}

// Bends one valid definition at a time and compares the code that comes back. Cases with two
// faults pin the order of the checks: identity fields first, then display metadata, then
// capabilities.
TEST(PortableRuntimeRestore, DefinitionValidation) {
    using Bend = std::function<void(RuntimeDefinition&)>;
    const std::string invalid = "PORTABLE_RUNTIME_DEFINITION_INVALID";
    const std::string metadata = "PORTABLE_RUNTIME_DISPLAY_METADATA_INVALID";
    const std::string capabilities = "PORTABLE_RUNTIME_CAPABILITIES_INVALID";
    const std::string auth = "PORTABLE_RUNTIME_AUTH_MODES_INVALID";
    struct Case { const char* name; Bend bend; std::string expected; };
    // Blankness goes beyond ASCII: a no-break space (U+00A0) and a line separator (U+2028) count
    // as empty text. Duplicate detection is narrower: it folds ASCII letters only and does not
    // trim, so "GENERATE_TEXT" clashes with "generate_text" but not with "GENERATE_TEXT ", and two
    // accented names differing in case may stand together.
    const std::vector<Case> cases = {
        {"compiled-in form", [](auto&) {}, "valid"},
        {"schema with a trailing space", [](auto& d) { d.schema_version = "1.0.0 "; }, invalid},
        {"family in lower case", [](auto& d) { d.runtime_family = "cloud_provider"; }, invalid},
        {"family with a space", [](auto& d) { d.runtime_family = "CLOUD PROVIDER"; }, invalid},
        {"adapter version a no-break space", [](auto& d) { d.adapter_version = "\xc2\xa0"; }, invalid},
        {"evidence policy a line separator", [](auto& d) { d.evidence_policy_id = "\xe2\x80\xa8"; }, invalid},
        {"blank id wins over empty capabilities",
         [](auto& d) { d.runtime_definition_id = " "; d.capabilities.clear(); }, invalid},
        {"blank display name", [](auto& d) { d.display_metadata.current_display_name = "\t"; }, metadata},
        {"empty vendor product family", [](auto& d) { d.display_metadata.vendor_product_family = ""; }, metadata},
        {"absent optional names",
         [](auto& d) {
             // An absent optional name is accepted, whereas one that is present but empty or blank
             // is refused, so reset() and "" are not interchangeable here.
             d.display_metadata.vendor_product_family.reset();
             d.display_metadata.current_api_display_name.reset();
             d.display_metadata.technical_service_endpoint.reset();
             d.display_metadata.compatibility_display_names.clear();
         },
         "valid"},
        {"compatibility names differing in ASCII case",
         [](auto& d) { d.display_metadata.compatibility_display_names = {"Vertex AI", "VERTEX ai"}; }, metadata},
        {"compatibility names differing in non-ASCII case",
         [](auto& d) { d.display_metadata.compatibility_display_names = {"\xc3\x89tude", "\xc3\xa9tude"}; }, "valid"},
        {"blank endpoint", [](auto& d) { d.display_metadata.technical_service_endpoint = "  "; }, metadata},
        {"metadata wins over capabilities",
         [](auto& d) { d.display_metadata.vendor_name = ""; d.capabilities.clear(); }, metadata},
        {"no capabilities", [](auto& d) { d.capabilities.clear(); }, capabilities},
        {"capability twice by case", [](auto& d) { d.capabilities = {"GENERATE_TEXT", "generate_text"}; },
         capabilities},
        {"capability and its spaced form", [](auto& d) { d.capabilities = {"GENERATE_TEXT", "GENERATE_TEXT "}; },
         "valid"},
        {"blank auth mode", [](auto& d) { d.auth_modes = {"EXISTING_USER_CONTEXT", " "}; }, auth},
        {"no auth modes", [](auto& d) { d.auth_modes.clear(); }, auth},
    };
    for (const auto& c : cases) {
        // A fresh definition for every case keeps one bend from leaking into the next.
        auto d = fx::definition();
        c.bend(d);
        EXPECT_EQ(definition_outcome(d), c.expected) << c.name;
    }
    // Calls the list check directly: "B" and "b" count as the same entry, and the error is the
    // code the caller passed in, which is how one check can serve several fields.
    EXPECT_EQ(validate_required_text_list({"a", "B", "b"}, "CODE").error(), "CODE");
}

// A store in the 1.0.0 form is accepted and comes back as 2.0.0 with its records kept; other
// version strings are refused by exact comparison, so "2.0" and "2.0.0 " fail too.
TEST(PortableRuntimeRestore, SchemaMigration) {
    PortableRuntimeStore empty;
    empty.schema_version = "1.0.0";
    auto restored = restore_portable_runtime_store(empty);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->schema_version, "2.0.0");

    auto older = fx::store();
    // Only the store's version label is set back; the records stay as the fixture made them, so
    // they can be compared field for field after the restore.
    older.schema_version = "1.0.0";
    auto kept = restore_portable_runtime_store(older);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->bindings, older.bindings);
    EXPECT_EQ(kept->discoveries, older.discoveries);

    // The version is judged before any record, even a broken one.
    for (std::string version : {"3.0.0", "2.0", "", "2.0.0 "}) {
        auto s = fx::store();
        s.schema_version = version;
        // This second fault would give the definition's own code if definitions were looked at
        // first, so getting the store's schema code proves the order.
        s.runtime_definitions[0].schema_version = "0";
        EXPECT_EQ(restore_outcome(s), "PORTABLE_RUNTIME_STORE_SCHEMA_UNSUPPORTED") << version;
    }
}

// Starts from a store that restores and breaks one rule per case, so the expected code can come
// from that rule alone. Near misses that must still restore sit beside the failures, to catch a
// check that grows too strict.
TEST(PortableRuntimeRestore, StoreInvariants) {
    using Bend = std::function<void(PortableRuntimeStore&)>;
    const std::string discovery = "PORTABLE_RUNTIME_DISCOVERY_RESTORE_INVALID";
    const std::string binding = "PORTABLE_RUNTIME_DUPLICATE_BINDING_IDENTITY";
    const std::string exec = "PORTABLE_RUNTIME_EXECUTION_RESTORE_INVALID";
    const std::string ledger = "PORTABLE_RUNTIME_CONSUMPTION_LEDGER_INVALID";
    struct Case { const char* name; Bend bend; std::string expected; };
    // Some pairs mark a boundary. A discovery may carry the timed_out flag, but DISCOVERY_TIMEOUT
    // is no valid state. The prefixed digest is 7 + 57 = 64 characters, so its length is right and
    // only its non-hex characters can get it refused.
    const std::vector<Case> cases = {
        {"one prepared execution", [](auto&) {}, "restored"},
        {"invalid definition gives its own code",
         [](auto& s) { s.runtime_definitions[0].auth_modes.clear(); }, "PORTABLE_RUNTIME_AUTH_MODES_INVALID"},
        {"definition twice",
         [](auto& s) { s.runtime_definitions.push_back(s.runtime_definitions[0]); },
         "PORTABLE_RUNTIME_DUPLICATE_DEFINITION"},
        {"discovery state that is a diagnostic",
         [](auto& s) { s.discoveries[0].state = "DISCOVERY_TIMEOUT"; }, discovery},
        {"discovery still scanning", [](auto& s) { s.discoveries[0].state = "SCANNING"; }, "restored"},
        {"discovery state in lower case", [](auto& s) { s.discoveries[0].state = "scanning"; }, discovery},
        {"discovery that recorded credentials", [](auto& s) { s.discoveries[0].credentials_recorded = true; },
         discovery},
        {"discovery timed out", [](auto& s) { s.discoveries[0].timed_out = true; }, "restored"},
        {"discovery of a runtime the store lacks",
         [](auto& s) { s.discoveries[0].runtime_definition_id = "ollama.local"; }, discovery},
        {"discovery id twice", [](auto& s) { s.discoveries.push_back(s.discoveries[0]); }, discovery},
        {"binding revoked", [](auto& s) { s.bindings[0].binding_state = "REVOKED"; }, binding},
        {"binding form 1.0.1", [](auto& s) { s.bindings[0].schema_version = "1.0.1"; }, binding},
        {"binding of a runtime the store lacks",
         [](auto& s) { s.bindings[0].runtime_definition_id = "chatgpt"; }, binding},
        {"binding id twice",
         [](auto& s) {
             auto second = s.bindings[0];
             // A different candidate leaves the repeated binding id as the only clash, apart from
             // the pair of runtime and candidate tested next.
             second.selected_candidate_id = "candidate:other";
             s.bindings.push_back(second);
         },
         binding},
        {"same runtime and candidate under another id",
         [](auto& s) {
             auto second = s.bindings[0];
             // The reverse of the case before: the id is new, but runtime and candidate repeat.
             // Both clashes share one code, so each needs its own case to show that it is checked.
             second.binding_id = "binding:ffffffffffffffffffff";
             s.bindings.push_back(second);
         },
         binding},
        {"pending policy state is not checked here",
         [](auto& s) { s.bindings[0].policy_state = "USER_APPROVAL_PENDING"; }, "restored"},
        {"upper-case input digest", [](auto& s) { s.prepared_executions[0].input_digest = std::string(64, 'F'); },
         "restored"},
        {"input digest of 63 digits",
         [](auto& s) { s.prepared_executions[0].input_digest = std::string(63, 'a'); }, exec},
        {"input digest with a prefix",
         [](auto& s) { s.prepared_executions[0].input_digest = "sha256:" + std::string(57, 'a'); }, exec},
        {"execution of an unknown binding",
         [](auto& s) { s.prepared_executions[0].binding_id = "binding:ffffffffffffffffffff"; }, exec},
        {"execution whose binding is of another runtime",
         [](auto& s) {
             // The second runtime is added to the store first, so the execution names a known
             // runtime and fails only because its binding belongs to a different one.
             s.runtime_definitions.push_back(fx::definition("ollama.local"));
             s.prepared_executions[0].runtime_definition_id = "ollama.local";
         },
         exec},
        {"approval missing from the ledger", [](auto& s) { s.consumed_approval_ids = {"approval-2"}; }, exec},
        {"reservation missing from the ledger", [](auto& s) { s.consumed_budget_reservation_ids.clear(); }, exec},
        {"correlation id repeated",
         [](auto& s) {
             auto second = execution("2", s.bindings[0].binding_id);
             second.correlation_id = "correlation-1";
             s.prepared_executions.push_back(second);
             // Without these two entries the missing ledger ids would already give the same code,
             // and the repeated correlation id would go untested.
             s.consumed_approval_ids.insert("approval-2");
             s.consumed_budget_reservation_ids.insert("budget-2");
         },
         exec},
        {"two executions with their ledger entries",
         [](auto& s) {
             s.prepared_executions.push_back(execution("2", s.bindings[0].binding_id));
             s.consumed_approval_ids.insert("approval-2");
             s.consumed_budget_reservation_ids.insert("budget-2");
         },
         "restored"},
        {"approval nobody used", [](auto& s) { s.consumed_approval_ids.insert("approval-9"); }, ledger},
        {"reservation nobody used", [](auto& s) { s.consumed_budget_reservation_ids.insert("budget-0"); }, ledger},
    };
    for (const auto& c : cases) {
        auto s = with_execution();
        c.bend(s);
        EXPECT_EQ(restore_outcome(s), c.expected) << c.name;
    }
}

// Rebuilds the hashed text by hand, so a change in field order, escaping or the treatment of
// absent values shows up as a different id.
TEST(PortableRuntimeBinding, IdentityIsTheDigestOfTheResolvedChoices) {
    UserApprovedBindingRecord b = fx::binding();
    // A quote and a newline must appear escaped in the hashed text, while the UTF-8 bytes of the
    // accented letter set next must go in unescaped.
    b.organization_reference = "org-ref://\"quoted\"\n";
    b.handoff_transport = "caf\xc3\xa9";
    // A JSON array of 13 values with no spaces, where an absent field is null and keeps its place.
    // Inside the raw strings \" and \n are literal backslash pairs; the accented bytes need an
    // ordinary literal, since a raw one would not decode \xc3\xa9.
    const std::string text =
        R"(["vertex-ai","candidate:0123456789abcdef0123","identity-ref://sha256:5e1f","org-ref://\"quoted\"\n",)"
        R"("project-ref://acme-prod","location-ref://europe-west4","model-ref://gemini-2.5-pro",)"
        R"("credential-ref://gcloud-config:default",null,null,"caf)" "\xc3\xa9" R"(",null,"approval-ref://user/7"])";
    auto id = portable_binding_identity(b);
    ASSERT_TRUE(id) << id.error();
    // The id keeps only the first 20 of the digest's 64 hex digits, after the "binding:" prefix.
    EXPECT_EQ(*id, "binding:" + headless::util::sha256_hex(text).substr(0, 20));

    using Bend = std::function<void(UserApprovedBindingRecord&)>;
    struct Case { const char* name; Bend bend; bool same; };
    // Where same is true the field must stay out of the digest, so changing it keeps the id; where
    // false it must alter it. An empty installation differs from an absent one because "" and null
    // are different text.
    const std::vector<Case> cases = {
        {"session", [](auto& r) { r.session_reference = "session-ref://1"; }, true},
        {"capabilities", [](auto& r) { r.capability_set.clear(); }, true},
        {"adapter version, states and times",
         [](auto& r) {
             // These fields change together because one expectation covers them all: if any
             // entered the digest, the id would differ.
             r.adapter_version = "2.0.0";
             r.binding_state = "REVOKED";
             r.policy_state = "X";
             r.correlation_contract = "Y";
             r.schema_version = "9";
             r.created_at = r.updated_at = "0";
         },
         true},
        {"stored id", [](auto& r) { r.binding_id = "binding:x"; }, true},
        {"approval", [](auto& r) { r.approval_reference = "approval-ref://user/8"; }, false},
        {"absent versus empty installation", [](auto& r) { r.installation_identity = ""; }, false},
        {"result transport", [](auto& r) { r.result_return_transport = "DIRECT_NORMALIZED_RESULT"; }, false},
    };
    for (const auto& c : cases) {
        // Bends a copy, since b must keep matching the id computed above.
        auto changed = b;
        c.bend(changed);
        EXPECT_EQ(portable_binding_identity(changed).value() == *id, c.same) << c.name;
    }
}

}  // namespace
