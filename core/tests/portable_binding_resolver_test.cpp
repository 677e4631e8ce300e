// Resolving the managed Vertex executor binding from the portable runtime
// store: the one approved binding, its identity, its candidate and its
// references, each refusal with its exact code and message.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless/portable_binding_resolver/resolver.hpp"
#include "headless/registry/bundle.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "portable_runtime_fixtures.hpp"
#include "store_test_support.hpp"

namespace {

using headless::domain::ControlPlaneErrorKind;
using headless::domain::ExecutorBinding;
using headless::portable_binding_resolver::load_and_resolve_vertex_executor_binding;
using RegistryRuntime = headless::registry::RuntimeDefinition;
using portable_runtime::PortableRuntimeStore;
namespace fx = portable_fixture;

// Looks the runtime up under the registry's id "vertex.ai", with a dot, while the store fixtures
// spell it "vertex-ai", with a hyphen. The two spellings are not interchangeable: a registry
// record carrying the hyphen is refused as a provider mismatch below. The result is a copy, so a
// case can bend it without touching the next case.
RegistryRuntime shipped_vertex() {
    auto bundle = headless::registry::HeadlessRegistryBundle::embedded();
    EXPECT_TRUE(bundle);
    auto vertex = bundle->runtime("vertex.ai");
    EXPECT_TRUE(vertex);
    return *vertex;
}

// GoogleTest builds a new fixture object for each test, so a store file written by one test is not
// seen through dir_ by another. The tests share one path through the fixture: write puts a store
// on disk, and outcome resolves it and folds the result into one string that a case table can
// compare.
class PortableBindingResolver : public ::testing::Test {
protected:
    // The file name is fixed, so a second write in the same test goes to the same path. The loops
    // rely on that and resolve a store before they write the next one; two stores cannot be kept
    // side by side this way. The path starts at the temporary directory because the resolver
    // refuses a relative one.
    std::filesystem::path write(const std::string& bytes) {
        auto path = dir_.path() / "portable-runtime-store.json";
        store_test::spit(path, bytes);
        return path;
    }
    // Goes through JSON text and the overload above, so a bent store reaches the resolver the way
    // raw bytes do, read from disk and not handed over in memory.
    std::filesystem::path write(const PortableRuntimeStore& store) { return write(json::to_compact(store).value()); }

    // "CODE: message" of a security refusal, or "resolved".
    std::string outcome(const std::filesystem::path& path, const RegistryRuntime& runtime = shipped_vertex()) {
        // The input bytes are a fixed word because outcome reports no digest; how the input
        // affects the binding is tested with direct calls instead.
        auto r = load_and_resolve_vertex_executor_binding(path, runtime, std::string_view("request"));
        if (r) return "resolved";
        // Checks the kind here once, so the case tables need to state just the text. A failed
        // EXPECT still lets the function return the detail, and an ASSERT could not stand in a
        // function that returns a value.
        EXPECT_EQ(r.error().kind, ControlPlaneErrorKind::Security) << r.error().to_string();
        return r.error().detail;
    }

    // Lives as long as the fixture object, so the paths handed out by write stay usable until the
    // test ends.
    store_test::TempDir dir_;
};

TEST_F(PortableBindingResolver, ShippedVertexRuntimeResolvesTheApprovedBinding) {
    // Kept in memory beside the file for two later uses: the binding id, which the fixture
    // computes from the content and which is therefore not written as a literal here, and the
    // comparison of the file's bytes at the end.
    const auto store = fx::store();
    const auto path = write(store);
    auto r = load_and_resolve_vertex_executor_binding(path, shipped_vertex(), std::string_view("abc"));
    ASSERT_TRUE(r) << r.error().to_string();
    // Refers into the store, which is const and outlives the checks that use the id.
    const auto& id = store.bindings[0].binding_id;
    EXPECT_TRUE(id.starts_with("binding:"));
    EXPECT_EQ(r->executor_id, "VERTEX_AI_MANAGED_EXECUTOR");
    EXPECT_EQ(r->executor_type, "REMOTE_PROVIDER_EXECUTOR");
    EXPECT_EQ(r->provider_id, "GOOGLE_VERTEX_AI");
    // The connection is named by the binding's own id, so the resolved executor can be traced back
    // to the stored approval.
    EXPECT_EQ(r->connection_id, id);
    EXPECT_EQ(r->project_id, "acme-prod");
    EXPECT_EQ(r->location, "europe-west4");
    EXPECT_EQ(r->model_id, "gemini-2.5-pro");
    EXPECT_EQ(r->credential_reference, "credential-ref://gcloud-config:default");
    EXPECT_EQ(r->capability_id, "GENERATE_TEXT");
    // A literal, the well-known SHA-256 of "abc", so the check does not lean on the project's own
    // hash helper.
    EXPECT_EQ(r->input_digest, "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The digest covers a version tag, the binding id, project, location and model, joined by "|"
    // in that order and with the prefixes already cut. A change to the order, the separator or the
    // cutting gives another digest for the same binding.
    EXPECT_EQ(r->policy_digest, headless::util::sha256_prefixed("vandr.vertex.composer-binding.v1|" + id +
                                                                "|acme-prod|europe-west4|gemini-2.5-pro"));
    EXPECT_EQ(r->authority_id, "QX_APPROVED_WORK_ORDER");
    EXPECT_EQ(r->acceptance_authority, "QX_REVIEW_REQUIRED");
    EXPECT_EQ(r->authorized_provider_calls, 1u);
    EXPECT_EQ(r->timeout_ms, 60000u);
    EXPECT_EQ(r->retry_limit, 0u);
    EXPECT_EQ(r->claim_boundary, "PROVIDER_EXECUTION_OBSERVED_HUMAN_FINAL_ACCEPTANCE_NOT_CLAIMED");
    EXPECT_EQ(r->cancellation_policy, "FAIL_CLOSED");
    // The store file is only read.
    EXPECT_EQ(store_test::slurp(path), json::to_compact(store).value());
}

TEST_F(PortableBindingResolver, InputBytesChangeOnlyTheInputDigest) {
    const auto path = write(fx::store());
    // Holds a zero byte and 0xff, which cannot occur in UTF-8. The digest must therefore cover the
    // raw bytes by length; code that stopped at the zero or treated the input as text would give
    // another value.
    const std::vector<std::uint8_t> other = {0x00, 0xff, 0x10};
    auto a = load_and_resolve_vertex_executor_binding(path, shipped_vertex(), std::string_view("first request"));
    auto b = load_and_resolve_vertex_executor_binding(path, shipped_vertex(), std::span<const std::uint8_t>(other));
    // Both results are dereferenced below, so the test has to stop here if either call was
    // refused.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->input_digest, "sha256:" + headless::util::sha256_hex(std::span<const std::uint8_t>(other)));
    EXPECT_NE(a->input_digest, b->input_digest);
    // Levels the one member that may differ and then compares the whole serialized bindings.
    // Another member that came to depend on the input would show up without being named here.
    ExecutorBinding same_input = *b;
    same_input.input_digest = a->input_digest;
    EXPECT_EQ(json::to_compact(same_input).value(), json::to_compact(*a).value());
}

TEST_F(PortableBindingResolver, StoreFileRefusals) {
    const std::string invalid = "PORTABLE_BINDING_STORE_INVALID: ";
    // Three refusals share the code PORTABLE_BINDING_STORE_INVALID and differ in their message: a
    // relative path, bytes that cannot be read as a store, and a store that reads but does not
    // pass restoration.
    const std::string restore = invalid + "portable runtime store failed canonical restoration validation";
    const std::string not_json = invalid + "portable runtime store is not valid JSON";
    const std::string unavailable = "PORTABLE_BINDING_STORE_UNAVAILABLE: portable runtime store is unavailable";

    // An empty path counts as relative too. Both are refused for the form of the path, with a
    // message other than that of an absolute path to an absent file.
    EXPECT_EQ(outcome("portable-runtime-store.json"), invalid + "portable runtime store path must be absolute");
    EXPECT_EQ(outcome(""), invalid + "portable runtime store path must be absolute");
    EXPECT_EQ(outcome(dir_.path() / "absent.json"), unavailable);
    // A path that exists but is a directory gets the same answer as an absent file.
    EXPECT_EQ(outcome(dir_.path()), unavailable);

    const std::string valid = json::to_compact(fx::store()).value();
    struct Text { const char* name; std::string bytes; std::string expected; };
    // Bytes that fail while being read. The store without imported results is well-formed JSON,
    // yet a missing member gets the "not valid JSON" message as well. In the UTF-8 case the 0xff
    // byte sits in an ordinary literal between two raw ones, because raw literals do not process
    // escapes. White space after the store is accepted, a second store after it is not.
    const std::vector<Text> texts = {
        {"empty file", "", not_json},
        {"second document", valid + valid, not_json},
        {"trailing white space", valid + " \r\n\t", "resolved"},
        {"store without imported results", R"({"schema_version":"2.0.0","runtime_definitions":[],"discoveries":[],"bindings":[]})", not_json},
        {"invalid UTF-8", R"({"schema_version":"2.0.0)" "\xff" R"(","runtime_definitions":[],"discoveries":[],"bindings":[],"imported_results":[[],[],[]]})", not_json},
    };
    for (const auto& t : texts) EXPECT_EQ(outcome(write(t.bytes)), t.expected) << t.name;

    using Bend = std::function<void(PortableRuntimeStore&)>;
    // Has no expected text, because the cases share the one restoration message.
    struct Case { const char* name; Bend bend; };
    // These stores read without error and are refused by the rules of restoration. The duplicated
    // binding is a pair with the same id; two approved bindings with different ids get past this
    // stage and are refused later as ambiguous.
    const std::vector<Case> refused = {
        {"store schema 3.0.0", [](auto& s) { s.schema_version = "3.0.0"; }},
        {"invalid definition", [](auto& s) { s.runtime_definitions[0].capabilities.clear(); }},
        {"discovery that recorded credentials", [](auto& s) { s.discoveries[0].credentials_recorded = true; }},
        // Restoration admits only form version 1.0.0, so a later one never reaches the approval check.
        {"binding form version 1.0.1", [](auto& s) { s.bindings[0].schema_version = "1.0.1"; }},
        // Two identical approved bindings share an id: restoration refuses before selection.
        {"identical binding twice", [](auto& s) { s.bindings.push_back(s.bindings[0]); }},
    };
    for (const auto& c : refused) {
        // A fresh store for each case, so one bend cannot leak into the next.
        auto s = fx::store();
        c.bend(s);
        EXPECT_EQ(outcome(write(s)), restore) << c.name;
    }

    // Schema 1.0.0 is still accepted beside the fixture's 2.0.0, while 3.0.0 is refused above.
    // Dropping the older version from restoration would break this line.
    auto older = fx::store();
    older.schema_version = "1.0.0";
    EXPECT_EQ(outcome(write(older)), "resolved");
}

TEST_F(PortableBindingResolver, RegisteredRuntimeMustBeTheManagedVertexRuntime) {
    // One valid store serves the whole table, since the cases here bend the registry's runtime and
    // not the store.
    const auto path = write(fx::store());
    const std::string mismatch =
        "PORTABLE_BINDING_PROVIDER_MISMATCH: executor provider does not match the registered Vertex runtime";
    using Bend = std::function<void(RegistryRuntime&)>;
    struct Case { const char* name; Bend bend; std::string expected; };
    // The first case removes the executor and also sets a wrong adapter, and still expects the
    // message about the executor. The missing executor must therefore be noticed before the
    // adapter is compared. The last case shows that the provider id is compared with regard to
    // letter case.
    const std::vector<Case> cases = {
        {"no executor", [](auto& r) { r.executor.reset(); r.adapter_id = "other"; },
         "PORTABLE_BINDING_PROVIDER_MISMATCH: Vertex runtime has no registered executor"},
        {"registry spelling with hyphen", [](auto& r) { r.runtime_definition_id = "vertex-ai"; }, mismatch},
        {"adapter", [](auto& r) { r.adapter_id = "vertex.ai.managed.v2"; }, mismatch},
        {"provider in lower case", [](auto& r) { r.executor->provider_id = "google_vertex_ai"; }, mismatch},
    };
    for (const auto& c : cases) {
        // Looked up again for each case, because the bend changes the record in place.
        auto runtime = shipped_vertex();
        c.bend(runtime);
        EXPECT_EQ(outcome(path, runtime), c.expected) << c.name;
    }
    // A store refusal comes first: the runtime is judged only on a restored store.
    EXPECT_EQ(outcome(dir_.path() / "absent.json", RegistryRuntime{}),
              "PORTABLE_BINDING_STORE_UNAVAILABLE: portable runtime store is unavailable");
}

TEST_F(PortableBindingResolver, BindingSelectionApprovalAndIdentity) {
    using Bend = std::function<void(PortableRuntimeStore&)>;
    // No binding passing the selection gives this one answer, whether the list is empty, the
    // policy state is another one or the binding belongs to another runtime. The refusals below it
    // concern a binding that was selected and then failed a check.
    const std::string unknown = "PORTABLE_BINDING_UNKNOWN: no user-approved Vertex portable binding is available";
    const std::string unauthorized =
        "PORTABLE_BINDING_UNAUTHORIZED: canonical binding is not currently user approved and bound";
    const std::string digest =
        "PORTABLE_BINDING_IDENTITY_INVALID: binding identity does not match its content digest";
    struct Case { const char* name; Bend bend; std::string expected; };
    // Cases that reach a later check while meaning to keep a matching id call seal; two cases
    // leave the old id on purpose and expect the digest message. The blank approval is a no-break
    // space in UTF-8 (c2 a0) and a plain space, so a test for blanks that knew just ASCII would
    // let it through. In the last case "generate_text" does not stand in for GENERATE_TEXT.
    const std::vector<Case> cases = {
        {"no bindings", [](auto& s) { s.bindings.clear(); }, unknown},
        {"bound but pending policy", [](auto& s) { s.bindings[0].policy_state = "USER_APPROVAL_PENDING"; }, unknown},
        {"policy state in lower case", [](auto& s) { s.bindings[0].policy_state = "user_approved_binding"; }, unknown},
        {"binding of another runtime only",
         [](auto& s) {
             // Adds the definition that the bent binding will refer to, so its runtime id still
             // names an entry in the store and the answer comes from selection.
             s.runtime_definitions.push_back(fx::definition("ollama.local"));
             s.bindings[0].runtime_definition_id = "ollama.local";
             // Renews the id after the change, so a stale id cannot be the reason for the refusal.
             fx::seal(s.bindings[0]);
         },
         unknown},
        {"two approved bindings for different candidates",
         [](auto& s) {
             // A copy, so the first binding keeps its candidate and there really are two different
             // records.
             auto second = s.bindings[0];
             // No discovery in the store has this candidate, and still the answer is "ambiguous".
             // The count of approved bindings is thus judged before the candidates are looked up.
             second.selected_candidate_id = "candidate:ffffffffffffffffffff";
             // The new candidate gives the copy an id of its own. With the first binding's id,
             // restoration would refuse the store before selection.
             s.bindings.push_back(fx::seal(second));
         },
         "PORTABLE_BINDING_AMBIGUOUS: more than one user-approved Vertex portable binding is available"},
        {"blank approval reference",
         [](auto& s) { s.bindings[0].approval_reference = "\xc2\xa0 "; fx::seal(s.bindings[0]); }, unauthorized},
        {"other correlation contract",
         [](auto& s) { s.bindings[0].correlation_contract = "PORTABLE_RUNTIME_CORRELATION_V2"; }, unauthorized},
        {"binding id edited by hand", [](auto& s) { s.bindings[0].binding_id = "binding:00000000000000000000"; },
         digest},
        {"model changed without a new id", [](auto& s) { s.bindings[0].model_reference = "model-ref://gemini-pro"; },
         digest},
        {"session, times and adapter outside the identity",
         [](auto& s) {
             // Three members change without a new seal and the binding still resolves, so they
             // must stay out of the identity digest. The adapter version 1.1.0 also differs from
             // the definition's 1.0.0, and that difference is accepted too.
             s.bindings[0].session_reference = "session-ref://2";
             s.bindings[0].updated_at = "1767312000";
             s.bindings[0].adapter_version = "1.1.0";
         },
         "resolved"},
        {"no GENERATE_TEXT in the binding",
         [](auto& s) { s.bindings[0].capability_set = {"generate_text", "EMBED_TEXT"}; },
         "PORTABLE_BINDING_PROVIDER_MISMATCH: Vertex binding does not declare GENERATE_TEXT"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since bends clear lists and change ids in place.
        auto s = fx::store();
        c.bend(s);
        EXPECT_EQ(outcome(write(s)), c.expected) << c.name;
    }
}

TEST_F(PortableBindingResolver, SelectedCandidateAcrossDiscoveries) {
    using Bend = std::function<void(PortableRuntimeStore&)>;
    // Two messages under one code: the first when no usable discovery holds the selected
    // candidate, the second when usable ones hold copies that differ.
    const std::string unavailable = "PORTABLE_BINDING_ENDPOINT_MISMATCH: selected runtime candidate is unavailable";
    const std::string inconsistent =
        "PORTABLE_BINDING_ENDPOINT_MISMATCH: candidate identity is inconsistent across discovery records";
    // The written return type matters: without it the lambda would return a copy, and the bends
    // would change that copy and not the store. The reference is valid until the list of
    // discoveries grows again, so the cases use it at once.
    auto second_discovery = [](PortableRuntimeStore& s) -> portable_runtime::EnvironmentDiscoveryResult& {
        return s.discoveries.emplace_back(fx::discovery("discovery-2"));
    };
    struct Case { const char* name; Bend bend; std::string expected; };
    // Equal copies of the candidate are accepted, across discoveries or inside one, and a copy
    // that differs in a single member is refused. Members that no binding field repeats, such as
    // diagnostics, count in that comparison too.
    const std::vector<Case> cases = {
        {"identical copy in a second discovery", [&](auto& s) { second_discovery(s); }, "resolved"},
        {"identical copy within one discovery",
         [](auto& s) { s.discoveries[0].candidates.push_back(s.discoveries[0].candidates[0]); }, "resolved"},
        {"copy with other model candidates",
         [&](auto& s) { second_discovery(s).candidates[0].model_candidates = {"gemini-2.5-pro"}; }, inconsistent},
        {"copy with other diagnostics within one discovery",
         [](auto& s) {
             // Copied first, so clearing the diagnostics leaves the original as it was and the two
             // entries share an id but not their content.
             auto copy = s.discoveries[0].candidates[0];
             copy.diagnostics.clear();
             s.discoveries[0].candidates.push_back(copy);
         },
         inconsistent},
        {"differing copy in a timed-out discovery is passed over",
         [&](auto& s) {
             // The same kind of bend as in the case with other model candidates, which is refused;
             // here the discovery is also marked as timed out and the store resolves. Discoveries
             // that ended early must be left out before copies are compared, not after.
             auto& d = second_discovery(s);
             d.timed_out = true;
             d.candidates[0].model_candidates = {"x"};
         },
         "resolved"},
        {"only in a timed-out discovery", [](auto& s) { s.discoveries[0].timed_out = true; }, unavailable},
        {"only in a cancelled discovery", [](auto& s) { s.discoveries[0].cancelled = true; }, unavailable},
        {"no discoveries", [](auto& s) { s.discoveries.clear(); }, unavailable},
        {"other candidate ids only",
         [](auto& s) { s.discoveries[0].candidates[0].candidate_id = "candidate:ffffffffffffffffffff"; }, unavailable},
        {"only in a discovery of another runtime",
         [](auto& s) {
             // The candidate inside still names "vertex-ai"; just the discovery around it changes.
             // The discovery's own runtime id must therefore decide whether its candidates are
             // considered.
             s.runtime_definitions.push_back(fx::definition("ollama.local"));
             s.discoveries[0].runtime_definition_id = "ollama.local";
         },
         unavailable},
    };
    for (const auto& c : cases) {
        // Each case needs its own store, because several bends add or mark discoveries.
        auto s = fx::store();
        c.bend(s);
        EXPECT_EQ(outcome(write(s)), c.expected) << c.name;
    }
}

TEST_F(PortableBindingResolver, ReferencesAndCandidateAgreement) {
    using Bend = std::function<void(PortableRuntimeStore&)>;
    // This message is for a project, location or model reference that is absent, has the wrong
    // prefix or is blank after it. The one below is for a binding whose references can be used but
    // which does not fit its candidate.
    const std::string malformed = "PORTABLE_BINDING_ENDPOINT_MISMATCH: portable binding reference is missing or malformed";
    const std::string disagrees =
        "PORTABLE_BINDING_ENDPOINT_MISMATCH: Vertex binding does not match its selected discovery candidate";
    // Project changes go to the binding and its candidate alike, so that only the reference itself is judged.
    auto project = [](std::optional<std::string> reference) {
        // Captures the reference by value, because the inner lambda runs in the loop, long after
        // the parameter of the outer one is gone. An empty optional stands for a store with no
        // project on either side.
        return [reference](PortableRuntimeStore& s) {
            s.bindings[0].project_reference = reference;
            s.discoveries[0].candidates[0].project_reference = reference;
            // Sealed last, so the id matches the changed project and the identity check does not
            // answer first.
            fx::seal(s.bindings[0]);
        };
    };
    // Bends the binding alone and reseals it, which leaves the candidate as the fixture made it.
    auto bind = [](std::function<void(portable_runtime::UserApprovedBindingRecord&)> f) {
        return [f](PortableRuntimeStore& s) { f(s.bindings[0]); fx::seal(s.bindings[0]); };
    };
    // No seal here: the identity is computed from the binding record alone, so a changed candidate
    // leaves the id valid.
    auto candidate = [](std::function<void(portable_runtime::RuntimeCandidate&)> f) {
        return [f](PortableRuntimeStore& s) { f(s.discoveries[0].candidates[0]); };
    };
    struct Case { const char* name; Bend bend; std::string expected; };
    // An absent credential reference has a message of its own, while a blank one is present and so
    // is refused as a disagreement with the candidate. Prefixes are compared by letter case. The
    // candidate with runtime "vertex.ai" carries the registry's spelling and does not match the
    // binding's "vertex-ai".
    const std::vector<Case> cases = {
        {"project prefix alone", project("project-ref://"), malformed},
        {"project prefix and blanks", project("project-ref://   "), malformed},
        {"no project", project(std::nullopt), malformed},
        {"project without prefix", project("acme-prod"), malformed},
        {"project prefix in upper case", project("PROJECT-REF://acme-prod"), malformed},
        {"no location", bind([](auto& b) { b.location_reference.reset(); }), malformed},
        {"location under the model prefix", bind([](auto& b) { b.location_reference = "model-ref://eu"; }), malformed},
        {"model remainder a tab", bind([](auto& b) { b.model_reference = "model-ref://\t"; }), malformed},
        {"no credential reference", bind([](auto& b) { b.credential_reference.reset(); }),
         "PORTABLE_BINDING_ENDPOINT_MISMATCH: Vertex binding has no credential reference"},
        {"blank credential reference", bind([](auto& b) { b.credential_reference = " "; }), disagrees},
        {"candidate of another runtime", candidate([](auto& c) { c.runtime_definition_id = "vertex.ai"; }), disagrees},
        {"candidate without identity", candidate([](auto& c) { c.identity_reference.reset(); }), disagrees},
        {"both without identity",
         [](auto& s) {
             // Absent on both sides counts as agreement, while the case above, absent in the
             // candidate alone, is refused. Treating a missing identity as an error in itself
             // would break this case.
             s.discoveries[0].candidates[0].identity_reference.reset();
             s.bindings[0].identity_reference.reset();
             fx::seal(s.bindings[0]);
         },
         "resolved"},
        {"candidate project one character off",
         candidate([](auto& c) { c.project_reference = "project-ref://acme-prud"; }), disagrees},
        {"candidate project without prefix", candidate([](auto& c) { c.project_reference = "acme-prod"; }), disagrees},
        {"candidate without project", candidate([](auto& c) { c.project_reference.reset(); }), disagrees},
        {"candidate did not observe GENERATE_TEXT", candidate([](auto& c) { c.capability_observations.clear(); }),
         disagrees},
    };
    for (const auto& c : cases) {
        auto s = fx::store();
        c.bend(s);
        EXPECT_EQ(outcome(write(s)), c.expected) << c.name;
    }
}

TEST_F(PortableBindingResolver, ReferenceRemaindersAreKeptAsStored) {
    // Blanks around a remainder are kept when something else is there: " acme prod " stays as it
    // is, whereas a remainder of blanks alone is malformed.
    auto s = fx::store();
    s.bindings[0].project_reference = "project-ref:// acme prod ";
    // The candidate must carry the very same text, blanks included, or the agreement check would
    // refuse the binding.
    s.discoveries[0].candidates[0].project_reference = s.bindings[0].project_reference;
    // Needs no matching change in the candidate: the fixture's candidate lists no locations, and
    // the binding resolves all the same.
    s.bindings[0].location_reference = "location-ref://europe-west4\t";
    fx::seal(s.bindings[0]);
    // An empty input is accepted and digested like other input; the expected value below is the
    // well-known SHA-256 of zero bytes.
    auto r = load_and_resolve_vertex_executor_binding(write(s), shipped_vertex(), std::string_view());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->project_id, " acme prod ");
    EXPECT_EQ(r->location, "europe-west4\t");
    EXPECT_EQ(r->input_digest, "sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The blanks and the tab go into the digest as stored. Trimming in one place, the resolved
    // fields or the digest, would make the two disagree.
    EXPECT_EQ(r->policy_digest, headless::util::sha256_prefixed("vandr.vertex.composer-binding.v1|" +
                                                                s.bindings[0].binding_id +
                                                                "| acme prod |europe-west4\t|gemini-2.5-pro"));
}

TEST_F(PortableBindingResolver, RefusalShowsAsSecurityFailure) {
    // Calls the resolver directly and not through outcome, which returns the detail alone. Here
    // to_string puts the kind in front of it, and that full text is what the test fixes.
    auto r = load_and_resolve_vertex_executor_binding("relative.json", shipped_vertex(), std::string_view());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(),
              "security failure: PORTABLE_BINDING_STORE_INVALID: portable runtime store path must be absolute");
}

}  // namespace
