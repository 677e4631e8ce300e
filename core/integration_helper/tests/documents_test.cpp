// The compiled-in documents read by their own loaders, and the loaders'
// refusals of changed documents; the credential reference check.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "enterprise_binding/policy.hpp"
#include "headless/util/util.hpp"
#include "integration_helper/pipeline.hpp"
#include "integration_helper/r2/architecture/records.hpp"
#include "integration_helper/r2/stages.hpp"

namespace embedded {
// Declared by hand so that the tests can reach the raw text, both to check its length and to
// derive changed copies from it.
std::string_view integration_helper_support_matrix();
}

namespace {

using namespace integration_helper;

// Changes only the first occurrence. If the searched text is gone, the expectation fails but the
// unchanged copy is returned, so the case table can still be built; the failure then names the
// text that was not found.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string s(text);
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(CompiledInDocuments, SupportMatrixLoadsAsShipped) {
    auto m = load_support_matrix();
    ASSERT_TRUE(m.has_value()) << m.error().message;
    ASSERT_EQ(m->classes.size(), 10u);
    int supported = 0;
    // Each comparison adds 0 or 1, so the sum counts the supported rows: exactly one in ten, the
    // fifth, checked by position below.
    for (const auto& row : m->classes) supported += row.claim == SupportClaim::Supported;
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(m->classes[4].class_, IntegrationClass::StructuredManifest);
    EXPECT_EQ(m->classes[4].claim, SupportClaim::Supported);
    // The byte length pins the shipped text itself, so even a change of spacing that loads the
    // same way is noticed if it alters the size.
    EXPECT_EQ(embedded::integration_helper_support_matrix().size(), 3919u);
}

// Each body is the shipped matrix with one edit, and the expected message shows which stage caught
// it. A misspelled claim is no known enumeration name and fails while reading. A repeated class, a
// blank revision or a trailing space reads well and fails the later row checks.
TEST(CompiledInDocuments, ChangedSupportMatricesAreRefused) {
    auto text = embedded::integration_helper_support_matrix();
    struct Case {
        std::string body;
        const char* message;
    } cases[] = {
        {replaced(text, R"("authority": "NONE")", R"("authority": "SOME")"),
         "support matrix ownership or schema contract is invalid"},
        {replaced(text, "DISCOVER_NORMALIZE_VALIDATE_PREPARE", "discover_normalize_validate_prepare"),
         "support matrix ownership or schema contract is invalid"},
        {replaced(text, R"("claim": "SUPPORTED")", R"("claim": "supported")"),
         "support matrix is not valid canonical JSON"},
        {replaced(text, R"("class": "CLI")", R"("class": "HTTP_REST")"),
         "support matrix contains a duplicate or invalid class contract"},
        {replaced(text, R"("adapter_revision": "1")", R"("adapter_revision": "  ")"),
         "support matrix contains a duplicate or invalid class contract"},
        {replaced(text, R"("preparation": "REQUEST_ONLY")", R"("preparation": "REQUEST_ONLY ")"),
         "support matrix contains a duplicate or invalid class contract"},
    };
    for (const auto& c : cases) {
        auto m = load_support_matrix(c.body);
        // Must stop the test on failure, because error() may be read only when no value is held.
        ASSERT_FALSE(m.has_value()) << c.message;
        EXPECT_EQ(m.error().message, c.message);
        // Stage and code are the same for every refusal, so the message is the only part that
        // separates the causes.
        EXPECT_EQ(m.error().stage, "SUPPORT_CONTRACT");
        EXPECT_EQ(m.error().code, ReasonCode::InvalidSchema);
    }
}

TEST(CompiledInDocuments, EnterpriseBindingPolicyAndOnboardingPolicyLoad) {
    auto p = enterprise_binding::load_enterprise_binding_policy();
    // For this loader the error is itself the code text, not a record with a message as it is for
    // the support matrix.
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->registries.size(), 8u);
    EXPECT_EQ(p->plaintext_secret_markers.size(), 7u);
    auto onboarding = r2::load_onboarding_policy();
    ASSERT_TRUE(onboarding.has_value());
    EXPECT_EQ(onboarding->contracts.size(), 2u);
    EXPECT_EQ(onboarding->adapters.size(), 2u);
    EXPECT_EQ(onboarding->transforms.size(), 2u);
    // Comparing whole sets means that an extra required item fails the test as much as a missing
    // one.
    EXPECT_EQ(onboarding->required_evidence, std::set<std::string>{"response.digest"});
    EXPECT_EQ(onboarding->contracts[1].output_fields.at("quality_score"), r2_input::PrimitiveType::Integer);
}

// The document holds exactly the members and values its loaders and the
// onboarding pipeline name, pretty with two spaces and a final line feed:
// that text is 7,610 bytes, and no other layout of the same values is kept.
TEST(CompiledInDocuments, EnterpriseBindingPolicyIsItsOwnPrettyText) {
    const std::string_view text = enterprise_binding::enterprise_binding_policy_text();
    EXPECT_EQ(text.size(), 7610u);
    // The loop below depends on this final line feed, so the test must stop if it is missing.
    // Without it the last search would return npos, and npos + 1 wraps to 0, which would start the
    // scan again from the top for ever.
    ASSERT_TRUE(text.ends_with("}\n"));
    const char* members[] = {"schema",           "registry_id",          "canonical_semantic_owner",
                             "registries",       "lifecycle_states",     "scope_precedence",
                             "policy_rules",     "freshness_states",     "projection_kinds",
                             "credential_reference_schemes",             "plaintext_secret_markers",
                             "projection_rules", "fallback_rules",       "integration_onboarding"};
    std::size_t last = 0;
    for (const char* m : members) {
        // A line feed, exactly two spaces and a quote match only top-level members; a nested
        // member of the same name sits deeper and is passed over.
        const auto at = text.find(std::string("\n  \"") + m + "\": ");
        ASSERT_NE(at, std::string_view::npos) << m;
        // Positions must rise strictly, which fixes the order of the members. Starting from 0
        // works because the opening brace comes before the first match.
        EXPECT_GT(at, last) << m;
        last = at;
    }
    // Every line indented by whole steps of two spaces, with nothing trailing.
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        const auto end = text.find('\n', line_start);
        const std::string_view line = text.substr(line_start, end - line_start);
        const auto indent = line.find_first_not_of(' ');
        // A blank line fails here too: find_first_not_of then gives npos, the largest size_t
        // value, which is odd.
        EXPECT_EQ(indent % 2, 0u) << line;
        EXPECT_FALSE(line.ends_with(' ')) << line;
        EXPECT_EQ(line.find('\t'), std::string_view::npos) << line;
        line_start = end + 1;
    }
}

// Two codes are told apart. Renaming a required member breaks the shape and gives the plain
// invalid code. The other edits keep the shape and change a value the contract fixes, such as a
// registry id, the rule order or the owner, and give the contract code.
TEST(CompiledInDocuments, ChangedEnterprisePoliciesAreRefused) {
    auto text = enterprise_binding::enterprise_binding_policy_text();
    struct Case {
        std::string body;
        const char* code;
    } cases[] = {
        {replaced(text, R"("fallback_rules")", R"("fallback_rules_renamed")"), "ENTERPRISE_BINDING_POLICY_INVALID"},
        {replaced(text, R"("registry_id": "evidence_registry")", R"("registry_id": "ninth_registry")"),
         "ENTERPRISE_BINDING_POLICY_CONTRACT_INVALID"},
        {replaced(text, R"("record_type": "ModelDefinition")", R"("record_type": "   ")"),
         "ENTERPRISE_BINDING_POLICY_CONTRACT_INVALID"},
        {replaced(text, R"("DENY_OVERRIDES_ALLOW")", R"("ALLOW_OVERRIDES_DENY")"),
         "ENTERPRISE_BINDING_POLICY_CONTRACT_INVALID"},
        {replaced(text, R"("canonical_semantic_owner": "VANDR_ENGINE_RUST")",
                  R"("canonical_semantic_owner": "SOMEONE")"),
         "ENTERPRISE_BINDING_POLICY_CONTRACT_INVALID"},
    };
    for (const auto& c : cases) {
        auto p = enterprise_binding::load_enterprise_binding_policy(c.body);
        ASSERT_FALSE(p.has_value()) << c.code;
        EXPECT_EQ(p.error(), c.code);
    }
}

// Builds a record whose digest matches its contents, so that a refusal in the tests must come from
// the reference or the revision and not from a bad seal.
enterprise_binding::CredentialReference sealed(std::string opaque, std::uint64_t revision = 1) {
    // The values are given by position, so reordering the members of the struct would silently
    // shift these strings. The digest starts empty and is filled in below.
    enterprise_binding::CredentialReference r{"vandr.credential-reference.v1", "weather-key", revision,
                                              "2026-12-01T00:00:00Z", "2026-12-01T00:00:00Z", "ACTIVE", "",
                                              "weather-key", "vault", std::move(opaque)};
    // Computed last, once the reference and revision are in place; any later change to a covered
    // field leaves the digest stale. The dereference relies on the digest call succeeding.
    r.integrity_digest = *enterprise_binding::credential_reference_digest(r);
    return r;
}

TEST(CredentialReferences, ResolvedByReferenceOnlyAndNeverAsASecret) {
    struct Case {
        enterprise_binding::CredentialReference record;
        bool resolves;
    } cases[] = {
        {sealed("keychain://weather/api"), true},
        {sealed("Keychain://weather/api"), false},             // schemes are compared exactly
        {sealed("vault-ref://kv/PASSWORD=hunter2"), false},     // a marker in any case
        {sealed("vault-ref://kv/weather", 0), false},           // revision 0
        {sealed("plain-text-value"), false},                    // no known scheme
    };
    for (const auto& c : cases) {
        // The store holds just the record of this case, and the lookup below uses the same id and
        // class that sealed() gives every record. A failed lookup is therefore about the record's
        // content, not about a missing entry.
        enterprise_binding::CanonicalBindingRegistryStore store{{c.record}};
        auto r = store.resolve_integration_credential_reference("weather-key", "vault");
        EXPECT_EQ(r.has_value(), c.resolves) << c.record.opaque_reference;
        if (!r) {
            // Every refused record gives this one reason, whether the scheme, the marker or the
            // revision was at fault.
            EXPECT_EQ(r.error().reason, r2::Reason::CredentialReferenceInvalid);
        }
    }
    auto tampered = sealed("keychain://weather/api");
    // The new reference is as well formed as the old one and has the same scheme, so only the
    // digest, still that of the old text, can give the change away.
    tampered.opaque_reference = "keychain://weather/other";
    enterprise_binding::CanonicalBindingRegistryStore store{{tampered}};
    EXPECT_FALSE(store.resolve_integration_credential_reference("weather-key", "vault").has_value());
    EXPECT_FALSE(store.resolve_integration_credential_reference(std::string(129, 'a'), "vault").has_value());
    EXPECT_FALSE(enterprise_binding::unique_nonblank_list({}, "CODE").has_value());
    // The second item is two no-break spaces, which must count as blank although neither is an
    // ASCII space.
    EXPECT_FALSE(enterprise_binding::unique_nonblank_list({"a", "\u00a0\u00a0"}, "CODE").has_value());
    EXPECT_TRUE(enterprise_binding::unique_nonblank_list({"a"}, "CODE").has_value());
}

TEST(BundleRecords, ReadLenientlyAsToExtraMembersAndStrictlyAsToRequiredOnes) {
    namespace arch = r2::architecture;
    // A record may also be given as an array with its members in declared order; the shorter array
    // below lacks the second one and is refused.
    auto step = json::from_text<arch::ValidationStep>(R"(["TARGET_EXISTS","PASS"])");
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->check, "TARGET_EXISTS");
    EXPECT_FALSE(json::from_text<arch::ValidationStep>(R"(["TARGET_EXISTS"])").has_value());
    // The undeclared note member, nested value included, is skipped without an error.
    auto entry = json::from_text<arch::CapabilityMapEntry>(
        R"({"capability_id":"c","state":"UNSUPPORTED","required_current_r2":false,"request_count":0,
            "ready_count":0,"not_ready_count":0,"note":{"any":[1]}})");
    EXPECT_TRUE(entry.has_value());
    // Counts must be written as plain unsigned integers. 1.0 and 1e2 are whole numbers in value
    // but are refused for how they are written.
    for (const char* count : {"-1", "1.0", "1e2"})
        EXPECT_FALSE(json::from_text<arch::CapabilityMapEntry>(
                         std::string(R"({"capability_id":"c","state":"UNSUPPORTED","required_current_r2":false,)") +
                         R"("request_count":)" + count + R"(,"ready_count":0,"not_ready_count":0})")
                         .has_value())
            << count;
    // Covers two tolerant readings at once: the requirement is given as an object with a null
    // value, and derived_from is left out altogether.
    auto disposition = json::from_text<arch::InputDisposition>(
        R"({"name":"n","requirement":{"REQUIRED":null},"value_kind":"TEXT","supplied":true,"public_description":"d"})");
    ASSERT_TRUE(disposition.has_value());
    EXPECT_FALSE(disposition->derived_from.has_value());
    // Writing does not echo the input: the requirement becomes its bare name, and the absent
    // member appears as null in its declared place.
    EXPECT_EQ(*json::to_compact(*disposition),
              R"({"name":"n","requirement":"REQUIRED","value_kind":"TEXT","supplied":true,"derived_from":null,"public_description":"d"})");
    EXPECT_FALSE(json::from_text<arch::InputDisposition>(
                     R"({"name":"n","requirement":"required","value_kind":"TEXT","supplied":true,"public_description":"d"})")
                     .has_value());
    // Binding records inside a plan refuse what they do not declare.
    EXPECT_FALSE(json::from_text<arch::ContractBinding>(R"({"contract_id":"c","revision":"1","source_id":"s","x":1})")
                     .has_value());
    // Optional members may be missing on input, yet all of them are written out as null, so the
    // output always has the same set of members.
    auto registry = json::from_text<arch::RegistryBinding>(R"({"requirement":"OPTIONAL","aligned":false})");
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(*json::to_compact(*registry),
              R"({"requirement":"OPTIONAL","registry_id":null,"revision":null,"target_id":null,"aligned":false})");
}

}  // namespace

namespace {

TEST(ProtocolDocuments, AnyAcceptedLayoutWritesOneCanonicalText) {
    using integration_helper::r2_input::ProtocolDocument;
    auto array_form = json::from_text<ProtocolDocument>(R"(["CUSTOM_API","1",{}])");
    ASSERT_TRUE(array_form.has_value()) << array_form.error().message;
    EXPECT_EQ(*json::to_compact(*array_form), R"({"document_kind":"CUSTOM_API","protocol_revision":"1","operations":{}})");
    // The kind, which decides how the rest is to be read, comes last here, so the reader cannot
    // rely on seeing it first.
    auto kind_last = json::from_text<ProtocolDocument>(
        R"({"operations":{"b":{"input_schema":{"type":{"object":null},"properties":{},"required":[]},
            "output_schema":{"type":"object","properties":{"z":{"type":{"string":null}},"a":{"type":"boolean"}},
            "required":["z","a","z"]}}},"protocol_revision":"1","document_kind":"CUSTOM_API"})");
    ASSERT_TRUE(kind_last.has_value()) << kind_last.error().message;
    // Properties come out sorted by name, so z, a becomes a, z. The required list is data and
    // keeps both its order and its repeat: z, a, z.
    EXPECT_EQ(*json::to_compact(*kind_last),
              R"({"document_kind":"CUSTOM_API","protocol_revision":"1","operations":{"b":{"input_schema":)"
              R"({"type":"object","properties":{},"required":[]},"output_schema":{"type":"object","properties":)"
              R"({"a":{"type":"boolean"},"z":{"type":"string"}},"required":["z","a","z"]}}}})");
    // In turn: a lower-case kind, a missing revision, a kind without its remaining content, an
    // empty array, and a revision given as a number instead of text.
    for (const char* refused : {R"({"document_kind":"custom_api","protocol_revision":"1","operations":{}})",
                                R"({"document_kind":"CUSTOM_API","operations":{}})",
                                R"({"document_kind":"MCP_TRANSCRIPT","protocol_revision":"1"})", R"([])",
                                R"({"document_kind":"CUSTOM_API","protocol_revision":1,"operations":{}})"})
        EXPECT_FALSE(json::from_text<ProtocolDocument>(refused).has_value()) << refused;

    // An enumeration inside a document: its name, or a one-member object whose
    // value is null or an empty object; nothing else.
    struct Case {
        // A raw piece of JSON pasted into the document below, which is why the plain names carry
        // their own quotes and null has none.
        const char* type;
        bool read;
    } types[] = {{R"("integer")", true},        {R"({"integer":null})", true}, {R"({"integer":{}})", true},
                 {R"({"integer":1})", false},   {R"({"integer":{"a":1}})", false},
                 {R"({"integer":[]})", false},  {R"({})", false},
                 {R"({"integer":null,"string":null})", false}, {R"("Integer")", false}, {"null", false}};
    for (const auto& c : types) {
        std::string text = std::string(R"({"document_kind":"CUSTOM_API","protocol_revision":"1","operations":{"op":)") +
                           R"({"input_schema":{"type":"object","properties":{"n":{"type":)" + c.type +
                           R"(}},"required":[]},"output_schema":{"type":"object","properties":{},"required":[]}}}})";
        auto doc = json::from_text<ProtocolDocument>(text);
        EXPECT_EQ(doc.has_value(), c.read) << c.type;
        if (doc) {
            // All three accepted spellings must end up as the same bare name, so equal documents
            // give equal text.
            EXPECT_NE(json::to_compact(*doc)->find(R"("n":{"type":"integer"})"), std::string::npos) << c.type;
        }
    }
}

// Mixes the tolerant and strict sides of the source reader. Extra members in a credential
// reference and repeated metadata keys are accepted, while repeated declared members and inexact
// class names are not.
TEST(IntegrationSources, ArrayFormAndTolerantCredentialReferences) {
    const char* object = R"({"schema_version":"v","integration_class":{"CLI":null},"source_kind":"MANIFEST",
      "source_reference":"r","source_revision":"1","source_digest_sha256":"d","schema_revision":"s",
      "capability_revision":"c","declared_capabilities":[],"required_capabilities":[],
      "credential_references":[{"reference_id":"k","credential_class":"API_KEY","secret_material_included":false,"note":[1]}],
      "metadata":{"a":"1","a":"2"},"platform":"COMMON","observed_at":"t","collection_method":"m",
      "validation_profile":"p","read_only":true})";
    auto source = read_integration_source(object);
    ASSERT_TRUE(source.has_value()) << source.error().message;
    EXPECT_EQ(source->integration_class, IntegrationClass::Cli);
    // Metadata is a free map, so the later of two equal keys replaces the earlier one.
    EXPECT_EQ(source->metadata.at("a"), "2");
    EXPECT_FALSE(source->reachable.has_value());
    // The array form has 25 positions, and optional ones must be present as null; in the object
    // form above they can simply be left out.
    const char* array = R"(["v","CLI","MANIFEST","r","1","d","s","c",null,null,null,null,[],[],[],{},"COMMON","t","m","p",
                            true,null,null,null,null])";
    EXPECT_TRUE(read_integration_source(array).has_value());
    std::string short_array = array;
    // Drops the final null, leaving 24 positions. The refusal shows that even an optional value at
    // the end cannot be omitted here.
    short_array.replace(short_array.rfind(",null]"), 6, "]");
    EXPECT_FALSE(read_integration_source(short_array).has_value());
    std::string twice = object;
    // A length of 0 inserts without removing anything. The first adapter_id is null and the second
    // has a value, and the repeat is still refused.
    twice.replace(twice.find("\"read_only\""), 0, R"("adapter_id":null,"adapter_id":"x",)");
    EXPECT_FALSE(read_integration_source(twice).has_value());
    for (const char* cls : {"http_rest", "HTTP_REST ", "HTTP-REST"}) {
        std::string s = object;
        // The replaced object is 12 characters long, and the quoted name takes its place. The
        // three names differ from the accepted spelling only in letter case, a trailing space or a
        // hyphen, so names are matched exactly.
        s.replace(s.find(R"({"CLI":null})"), 12, std::string("\"") + cls + "\"");
        EXPECT_FALSE(read_integration_source(s).has_value()) << cls;
    }
}

}  // namespace
