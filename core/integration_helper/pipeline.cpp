/*
 * Turns one declared integration source into a request for its canonical owner, stage by stage:
 * discovery, normalization, validation, preparation, handoff. Each stage returns a value or an
 * IntegrationError, except validation, which puts its findings in a report, and inspection, which
 * cannot fail. The stages are linked by identifiers cut from SHA-256 digests of compact JSON, so a
 * later record names the exact earlier content it was built from. Nothing is cached between calls:
 * the support matrix is parsed again by discovery and by validation, and the capability registries
 * are loaded on each validation.
 */
#include "integration_helper/pipeline.hpp"

#include <algorithm>
#include <expected>
#include <string_view>
#include <tuple>
#include <utility>

#include "ai_detect_v2/registry.hpp"
#include "headless/util/util.hpp"
#include "network_runtime_discovery/registry.hpp"
#include "portable_runtime/registry.hpp"
#include "vede/model/text.hpp"
#include "integration_helper/text.hpp"

namespace embedded {
std::string_view integration_helper_support_matrix();
}

namespace integration_helper {

// Unknown::Refuse is set on each of these records, so keys outside a list are not accepted when a
// document is read back. A member added to a struct needs an entry here as well to take part in
// its JSON form.
JSON_RECORD_DEF(DiscoveryProvenance, json::Unknown::Refuse, JSON_F(provenance_id), JSON_F(discovery_id),
    JSON_F(source_id), JSON_F(source_revision), JSON_F(source_digest_prefix), JSON_F(source_reference),
    JSON_F(collection_method), JSON_F(observed_at), JSON_F(helper_version), JSON_F(platform));
JSON_RECORD_DEF(DiscoveryRecord, json::Unknown::Refuse, JSON_F(discovery_id), JSON_F(source), JSON_F(provenance),
    JSON_F(lifecycle_state), JSON_F(claim));
JSON_RECORD_DEF(NormalizedIntegration, json::Unknown::Refuse, JSON_F(candidate_id), JSON_F(source_reference),
    JSON_F(source_revision), JSON_F(source_digest_sha256), JSON_F(schema_revision), JSON_F(capability_revision),
    JSON_F(credential_references), JSON_F(validation_profile), JSON_F(provenance), JSON_F(adapter_id),
    JSON_F(adapter_revision), JSON_F(declared_protocol), JSON_F(declared_endpoint), JSON_F(cache_revision),
    JSON_F(declared_capabilities), JSON_F(required_capabilities), JSON_F(metadata), JSON_F(platforms),
    JSON_F(observed_at), JSON_F(read_only), JSON_F(reachable), JSON_F(security_validated),
    JSON_F(identity_satisfied), JSON_F(lifecycle_state), JSON_F(claim), JSON_F(source_kind),
    JSON_F(integration_class));
JSON_RECORD_DEF(ValidationReport, json::Unknown::Refuse, JSON_F(validation_id), JSON_F(candidate_id),
    JSON_F(validator_version), JSON_F(canonical_owner), JSON_F(reasons), JSON_F(checks), JSON_F(passed),
    JSON_F(lifecycle_state));
JSON_RECORD_DEF(PreparedIntegration, json::Unknown::Refuse, JSON_F(prepared_id), JSON_F(candidate),
    JSON_F(validation_id), JSON_F(preparation_version), JSON_F(canonical_owner), JSON_F(lifecycle_state));
JSON_RECORD_DEF(IntegrationPipelineResult, json::Unknown::Refuse, JSON_F(discovery), JSON_F(candidate),
    JSON_F(validation), JSON_F(prepared), JSON_F(handoff), JSON_F(inspection));

// Runs every stage in order and stops at the first error. A validation that does not pass is no
// error in itself: prepare turns it into HandoffNotReady, and the caller then gets that error
// without the report and its reasons. Call validate directly to see them.
IntegrationResult<IntegrationPipelineResult> process(IntegrationSource source) {
    auto discovery = discover(std::move(source));
    if (!discovery) return std::unexpected(discovery.error());
    IntegrationPipelineResult result;
    // Copied before the next stage moves the record away; the candidate is kept the same way
    // below. Swapping the copy and the move would store a moved-from value.
    result.discovery = *discovery;
    auto candidate = normalize(std::move(*discovery));
    if (!candidate) return std::unexpected(candidate.error());
    result.candidate = *candidate;
    result.validation = validate(*candidate);
    auto prepared = prepare(std::move(*candidate), result.validation);
    if (!prepared) return std::unexpected(prepared.error());
    auto handoff = canonical_handoff_request(*prepared);
    if (!handoff) return std::unexpected(handoff.error());
    // Inspection and handoff both read the prepared value, so they must come before it is moved
    // into the result.
    result.inspection = inspect(*prepared);
    result.prepared = std::move(*prepared);
    result.handoff = std::move(*handoff);
    return result;
}


namespace {

// Compared with the source's schema_version exactly as given: discover does not trim that field,
// so a padded version is refused.
constexpr std::string_view SOURCE_SCHEMA = "vandr.integration-helper.v1";

std::string trimmed(std::string_view s) { return std::string(vede::model::trim_unicode(s)); }
bool blank(std::string_view s) { return vede::model::is_blank(s); }

// The JSON name of an enumerator, not its number, goes into the digests. Reordering an enum leaves
// identifiers alone, while changing a JSON name changes each identifier built from it.
template <class E>
json::Value name_of(E e) {
    return json::Value(std::string(json::enum_name(e)));
}

// An absent value still yields an element, so the positions in a digested array stay fixed.
// Without it, an adapter_id alone and an adapter_revision alone with the same text would give the
// same array.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value opt_bool(const std::optional<bool>& b) { return b ? json::Value(*b) : json::Value(); }

// Keeps the iteration order of the container it is given, and that order becomes part of the
// digest.
json::Value text_array(const auto& items) {
    json::Array a;
    for (const auto& s : items) a.emplace_back(std::string(s));
    return json::Value(std::move(a));
}

// std::map iterates in ascending key order, which is the order push_back_sorted is fed. A
// container without that order must not be passed through here.
json::Value text_object(const std::map<std::string, std::string>& m) {
    json::Object o;
    for (const auto& [k, v] : m) o.push_back_sorted(k, json::Value(v));
    return json::Value(std::move(o));
}

// Prefix, a colon and the first 20 digits of the digest of the canonical text.
std::string short_id(std::string_view prefix, const json::Value& canonical) {
    // The identifier depends only on the prefix and the compact text, so equal content gives equal
    // identifiers on every run. With the prefix "integration-candidate" the result is 21 + 1 + 20
    // = 42 characters. Adding, dropping or reordering digested array elements changes all
    // identifiers of that kind, and those derived from them.
    return std::string(prefix) + ":" + sha256_lower_hex(canonical.to_compact()).substr(0, 20);
}

IntegrationError fail(ReasonCode code, std::string_view stage, std::string_view message) {
    return IntegrationError::make(code, std::string(stage), std::string(message));
}

// Upper-case digits fail here, so the caller has to fold the case first, as discover does.
bool is_lower_hex64(std::string_view s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Returns a pointer into the matrix, valid only while that matrix lives and its classes are
// unchanged, or null when the class has no row. The first match is the only one, since
// load_support_matrix refuses duplicate classes.
const SupportMatrixEntry* row_for(const SupportMatrixContract& m, IntegrationClass c) {
    for (const auto& e : m.classes)
        if (e.class_ == c) return &e;
    return nullptr;
}

// Folds "not given" and "only white space" into one state, so later stages need to test for
// absence alone: "  " becomes nullopt and " a " becomes "a".
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    auto t = trimmed(*s);
    if (t.empty()) return std::nullopt;
    return t;
}

// The capability identifiers the built-in registries name; nothing when one
// of them does not load.
std::optional<std::set<std::string>> known_capabilities() {
    // All three registries must load. A partial set would make valid capabilities look unknown and
    // report CapabilityMismatch, whereas nullopt lets validate report
    // CanonicalRegistryUnavailable.
    auto ai = ai_detect_v2::load_ai_detect_v2_registry();
    if (!ai) return std::nullopt;
    auto portable = portable_runtime::load_portable_runtime_registry();
    if (!portable) return std::nullopt;
    auto network = network_runtime_discovery::load_network_runtime_registry();
    if (!network) return std::nullopt;
    std::set<std::string> known;
    for (const auto& c : ai->capability_contracts) known.insert(c.capability_id);
    for (const auto& d : portable->runtime_definitions) known.insert(d.capabilities.begin(), d.capabilities.end());
    known.insert(network->supported_capability_ids.begin(), network->supported_capability_ids.end());
    return known;
}

// Applies the rule particular to the integration class. Only the HttpRest branch adds reasons of
// its own; for the others a plain false is returned and validate supplies InvalidSchema.
bool class_profile_holds(const NormalizedIntegration& c, std::set<ReasonCode>& reasons) {
    // Only the exact text "true" counts. A missing key, "True" or "1" is taken as false.
    auto meta_true = [&](const char* key) {
        auto it = c.metadata.find(key);
        return it != c.metadata.end() && it->second == "true";
    };
    switch (c.integration_class) {
        case IntegrationClass::HttpRest: {
            const auto& ep = c.declared_endpoint;
            bool scheme = ep && (ep->starts_with("http://") || ep->starts_with("https://"));
            if (!scheme) reasons.insert(ReasonCode::EndpointInvalid);
            bool reachable = c.reachable.value_or(false);
            if (!reachable) reasons.insert(ReasonCode::EndpointUnreachable);
            return scheme && reachable;
        }
        case IntegrationClass::Cli:
        case IntegrationClass::LocalExecutable: return meta_true("machine_readable") && meta_true("executable");
        case IntegrationClass::LocalIpc: {
            auto it = c.metadata.find("endpoint_kind");
            return c.declared_endpoint && !blank(*c.declared_endpoint) && it != c.metadata.end() &&
                   it->second == "DECLARED_NATIVE_IPC";
        }
        case IntegrationClass::StructuredManifest: return meta_true("schema_valid");
        case IntegrationClass::RuntimeProvider: return meta_true("registry_reference_valid");
        // A class without a branch above cannot pass validation, even when the support matrix
        // lists it. Supporting a new class takes both a matrix row and a case here.
        default: return false;
    }
}

}  // namespace

std::string sha256_lower_hex(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

// Accepts or refuses the matrix as a whole: one bad row makes the entire contract unusable.
// Unparsable text, a wrong header and a bad row all carry InvalidSchema and differ only in the
// message.
IntegrationResult<SupportMatrixContract> load_support_matrix(std::string_view text) {
    constexpr std::string_view stage = "SUPPORT_CONTRACT";
    auto m = json::from_bytes<SupportMatrixContract>(text, json::Nesting::ReadValues);
    if (!m) return std::unexpected(fail(ReasonCode::InvalidSchema, stage, "support matrix is not valid canonical JSON"));
    if (m->schema_version != "vandr.integration-helper-support-matrix.v1" ||
        m->canonical_semantic_owner != CANONICAL_OWNER || m->authority != "NONE" ||
        m->helper_role != "DISCOVER_NORMALIZE_VALIDATE_PREPARE")
        return std::unexpected(
            fail(ReasonCode::InvalidSchema, stage, "support matrix ownership or schema contract is invalid"));
    std::set<IntegrationClass> seen;
    for (const auto& row : m->classes) {
        // The second member of insert's result is false when the class was already seen, which
        // marks a repeated row as invalid whatever its other fields hold.
        bool ok = seen.insert(row.class_).second;
        // A deferred row must name no adapter at all. Every other claim, Unproven included, must
        // name a non-blank adapter and revision and be limited to REQUEST_ONLY preparation,
        // although discover later turns Unproven away as well.
        if (row.claim == SupportClaim::Deferred) {
            ok = ok && !row.adapter_id && !row.adapter_revision;
        } else {
            ok = ok && row.adapter_id && !blank(*row.adapter_id) && row.adapter_revision &&
                 !blank(*row.adapter_revision) && row.preparation == "REQUEST_ONLY";
        }
        if (!ok)
            return std::unexpected(
                fail(ReasonCode::InvalidSchema, stage, "support matrix contains a duplicate or invalid class contract"));
    }
    return std::move(*m);
}

IntegrationResult<SupportMatrixContract> load_support_matrix() {
    return load_support_matrix(embedded::integration_helper_support_matrix());
}

// Checks the class against the support matrix before looking at the source's own fields, so an
// unsupported class is reported as such even if its metadata is malformed too. The source is taken
// by value because its text fields are cleaned in place.
IntegrationResult<DiscoveryRecord> discover(IntegrationSource source) {
    constexpr std::string_view stage = "DISCOVERY";
    auto matrix = load_support_matrix();
    if (!matrix) return std::unexpected(matrix.error());
    // Points into the local matrix, which therefore has to stay alive until the claim is copied
    // from the row near the end.
    const auto* row = row_for(*matrix, source.integration_class);
    if (!row)
        return std::unexpected(fail(ReasonCode::UnsupportedIntegrationKind, stage,
                                    "integration class is not declared by the R0 support contract"));
    if (row->claim == SupportClaim::Deferred || row->claim == SupportClaim::Unproven)
        return std::unexpected(
            fail(ReasonCode::UnsupportedIntegrationKind, stage, "integration class is not implemented in R0"));
    if (source.schema_version != SOURCE_SCHEMA)
        return std::unexpected(fail(ReasonCode::InvalidSchema, stage, "integration source schema is unsupported"));

    // Cleaning comes before both the emptiness checks and the digests, so surrounding white space
    // neither passes for content nor changes an identifier through these fields. Adapter fields,
    // capabilities and metadata are left as given until normalize.
    source.source_reference = trimmed(source.source_reference);
    source.source_revision = trimmed(source.source_revision);
    // Lower-casing first lets an upper-case digest through the strict check below and gives both
    // spellings the same identifiers.
    source.source_digest_sha256 = lower_ascii(trimmed(source.source_digest_sha256));
    source.schema_revision = trimmed(source.schema_revision);
    source.capability_revision = trimmed(source.capability_revision);
    source.observed_at = trimmed(source.observed_at);
    source.collection_method = trimmed(source.collection_method);
    if (source.source_reference.empty())
        return std::unexpected(fail(ReasonCode::SourceUnavailable, stage, "source reference is required"));
    if (source.source_revision.empty() || source.schema_revision.empty() || source.capability_revision.empty() ||
        source.observed_at.empty() || source.collection_method.empty() ||
        !is_lower_hex64(source.source_digest_sha256))
        return std::unexpected(fail(ReasonCode::InvalidSchema, stage,
                                    "source revision, digest, collection, or observation metadata is invalid"));

    // The time of observation and the collection method are left out, so seeing the same source
    // again gives the same discovery_id. The platform is included: the same source seen on two
    // platforms gives two discoveries.
    json::Array d;
    d.push_back(name_of(source.integration_class));
    d.push_back(name_of(source.source_kind));
    d.emplace_back(source.source_reference);
    d.emplace_back(source.source_revision);
    d.emplace_back(source.source_digest_sha256);
    d.emplace_back(source.schema_revision);
    d.emplace_back(source.capability_revision);
    d.push_back(opt_text(source.adapter_id));
    d.push_back(opt_text(source.adapter_revision));
    d.push_back(opt_text(source.declared_protocol));
    d.push_back(opt_text(source.declared_endpoint));
    d.push_back(text_array(source.declared_capabilities));
    d.push_back(text_array(source.required_capabilities));
    d.push_back(text_object(source.metadata));
    d.push_back(name_of(source.platform));

    DiscoveryRecord rec;
    rec.discovery_id = short_id("integration-discovery", json::Value(std::move(d)));
    // Provenance digests how and where the source was collected. A different collection_method
    // gives a new provenance_id under the same discovery_id; a different observed_at changes
    // neither.
    json::Array p;
    p.emplace_back(source.source_reference);
    p.emplace_back(source.source_revision);
    p.emplace_back(source.source_digest_sha256);
    p.push_back(name_of(source.platform));
    p.emplace_back(source.collection_method);
    auto& prov = rec.provenance;
    prov.provenance_id = short_id("integration-provenance", json::Value(std::move(p)));
    prov.discovery_id = rec.discovery_id;
    prov.source_id = "integration-source:" + std::string(json::enum_name(source.integration_class));
    prov.source_revision = source.source_revision;
    // The digest is known to have 64 digits by now, so this takes exactly the first 40.
    prov.source_digest_prefix = source.source_digest_sha256.substr(0, 40);
    prov.source_reference = source.source_reference;
    prov.collection_method = source.collection_method;
    prov.observed_at = source.observed_at;
    prov.helper_version = HELPER_VERSION;
    prov.platform = source.platform;
    rec.claim = row->claim;
    // Moved last, since the digests and provenance above still read from the source.
    rec.source = std::move(source);
    return rec;
}

// Brings a discovery into the form validate compares against. It expects a record from discover:
// reference, revisions and digest are copied as they stand, on the footing that they were already
// trimmed and checked there.
IntegrationResult<NormalizedIntegration> normalize(DiscoveryRecord record) {
    constexpr std::string_view stage = "NORMALIZATION";
    auto& s = record.source;
    NormalizedIntegration c;
    // Tokens are trimmed before insertion, so " a" and "a" become one capability. An empty token
    // is refused instead of dropped, with InvalidSchema here and LossyRequiredNormalization in the
    // required list, where dropping it would quietly lose a requirement.
    for (const auto& t : s.declared_capabilities) {
        auto v = trimmed(t);
        if (v.empty())
            return std::unexpected(
                fail(ReasonCode::InvalidSchema, stage, "an empty capability token cannot be normalized"));
        c.declared_capabilities.insert(std::move(v));
    }
    for (const auto& t : s.required_capabilities) {
        auto v = trimmed(t);
        if (v.empty())
            return std::unexpected(fail(ReasonCode::LossyRequiredNormalization, stage,
                                        "an empty capability token cannot be normalized"));
        c.required_capabilities.insert(std::move(v));
    }
    c.credential_references = s.credential_references;
    // std::unique removes only neighbouring equals, so the sort has to come first; it also makes
    // the candidate digest independent of the order in which references were given. Identical
    // entries collapse into one, but two entries with the same reference_id and different classes
    // both survive, and validate then refuses them.
    std::stable_sort(c.credential_references.begin(), c.credential_references.end(), [](const auto& a, const auto& b) {
        return std::tie(a.reference_id, a.credential_class, a.secret_material_included) <
               std::tie(b.reference_id, b.credential_class, b.secret_material_included);
    });
    c.credential_references.erase(std::unique(c.credential_references.begin(), c.credential_references.end()),
                                  c.credential_references.end());
    for (const auto& [k, v] : s.metadata) {
        auto key = trimmed(k);
        if (key.empty())
            return std::unexpected(
                fail(ReasonCode::LossyRequiredNormalization, stage, "metadata key cannot normalize to empty"));
        // Trimming can make distinct keys equal: "a" and " a" both become "a". That is a conflict
        // even when the values agree, as keeping either one would hide the other. Values may be
        // empty; keys may not.
        if (!c.metadata.emplace(std::move(key), trimmed(v)).second)
            return std::unexpected(fail(ReasonCode::SchemaConflict, stage, "normalized metadata keys conflict"));
    }
    c.adapter_id = trimmed_or_absent(s.adapter_id);
    c.adapter_revision = trimmed_or_absent(s.adapter_revision);
    c.declared_protocol = trimmed_or_absent(s.declared_protocol);
    c.declared_endpoint = trimmed_or_absent(s.declared_endpoint);
    c.cache_revision = trimmed_or_absent(s.cache_revision);

    // The candidate's identity covers its declared content, including the reachable, identity and
    // security flags, so a change in one of them yields a new candidate that needs its own
    // validation. Platform, observation time, provenance and claim are left out: the same content
    // found on two platforms shares one candidate_id, though its discovery_id differs.
    json::Object o;
    o.insert_or_assign("adapter_id", opt_text(c.adapter_id));
    o.insert_or_assign("adapter_revision", opt_text(c.adapter_revision));
    o.insert_or_assign("cache_revision", opt_text(c.cache_revision));
    o.insert_or_assign("capability_revision", s.capability_revision);
    json::Array refs;
    for (const auto& r : c.credential_references) {
        json::Object ro;
        ro.insert_or_assign("credential_class", r.credential_class);
        ro.insert_or_assign("reference_id", r.reference_id);
        ro.insert_or_assign("secret_material_included", r.secret_material_included);
        refs.emplace_back(std::move(ro));
    }
    o.insert_or_assign("credential_references", std::move(refs));
    o.insert_or_assign("declared_capabilities", text_array(c.declared_capabilities));
    o.insert_or_assign("declared_endpoint", opt_text(c.declared_endpoint));
    o.insert_or_assign("declared_protocol", opt_text(c.declared_protocol));
    o.insert_or_assign("identity_satisfied", opt_bool(s.identity_satisfied));
    o.insert_or_assign("integration_class", name_of(s.integration_class));
    o.insert_or_assign("metadata", text_object(c.metadata));
    o.insert_or_assign("reachable", opt_bool(s.reachable));
    o.insert_or_assign("read_only", s.read_only);
    o.insert_or_assign("required_capabilities", text_array(c.required_capabilities));
    o.insert_or_assign("schema_revision", s.schema_revision);
    o.insert_or_assign("security_validated", opt_bool(s.security_validated));
    o.insert_or_assign("source_digest_sha256", s.source_digest_sha256);
    o.insert_or_assign("source_kind", name_of(s.source_kind));
    o.insert_or_assign("source_reference", s.source_reference);
    o.insert_or_assign("source_revision", s.source_revision);
    o.insert_or_assign("validation_profile", s.validation_profile);
    c.candidate_id = short_id("integration-candidate", json::Value(std::move(o)));

    c.source_reference = s.source_reference;
    c.source_revision = s.source_revision;
    c.source_digest_sha256 = s.source_digest_sha256;
    c.schema_revision = s.schema_revision;
    c.capability_revision = s.capability_revision;
    c.validation_profile = trimmed(s.validation_profile);
    // Provenance, platforms and observation times are collections, and a candidate made here holds
    // exactly one entry in each.
    c.provenance.push_back(record.provenance);
    c.platforms = {s.platform};
    c.observed_at = {s.observed_at};
    c.read_only = s.read_only;
    c.reachable = s.reachable;
    c.security_validated = s.security_validated;
    c.identity_satisfied = s.identity_satisfied;
    c.claim = record.claim;
    c.source_kind = s.source_kind;
    c.integration_class = s.integration_class;
    return c;
}

// Runs every check instead of stopping at the first failure, so the report lists all the reasons
// at once. It returns no error: a matrix or registry that does not load also appears as failed
// checks.
ValidationReport validate(const NormalizedIntegration& c) {
    ValidationReport r;
    r.candidate_id = c.candidate_id;
    r.validator_version = HELPER_VERSION;
    r.canonical_owner = CANONICAL_OWNER;
    auto matrix = load_support_matrix();
    // A matrix that did not load and a class without a row both leave this null. Later uses must
    // test it first, and the matrix must outlive it.
    const SupportMatrixEntry* row = matrix ? row_for(*matrix, c.integration_class) : nullptr;
    // Records the outcome under the check's name and adds the reason on failure. Reasons form a
    // set, so READ_ONLY and SECURITY failing together leave a single SecurityValidationFailed.
    // Passing no reason is only sound when another entry already explains the failure, because the
    // final verdict looks at reasons alone.
    auto check = [&](const char* name, bool holds, std::optional<ReasonCode> reason) {
        r.checks[name] = holds;
        if (!holds && reason) r.reasons.insert(*reason);
    };

    check("SUPPORT_CONTRACT", row != nullptr, ReasonCode::UnsupportedIntegrationKind);
    // Common is accepted without being listed in the row. The test on row comes first because the
    // lambda dereferences it.
    bool platform = row && std::all_of(c.platforms.begin(), c.platforms.end(), [&](Platform p) {
                        return p == Platform::Common || std::find(row->platform_support.begin(),
                                                                  row->platform_support.end(),
                                                                  p) != row->platform_support.end();
                    });
    check("PLATFORM", platform, ReasonCode::PlatformUnsupported);
    check("READ_ONLY", c.read_only, ReasonCode::SecurityValidationFailed);
    // An unset flag counts as not satisfied; the security check treats its flag the same way.
    check("IDENTITY", c.identity_satisfied.value_or(false), ReasonCode::IdentityRequirementUnsatisfied);
    check("SECURITY", c.security_validated.value_or(false), ReasonCode::SecurityValidationFailed);
    // An optional pin supplied through metadata. With source_revision "r2", an expected value of
    // "r1" fails with RevisionMismatch, "r2" passes, and no such key leaves only the blank tests.
    auto expected = c.metadata.find("expected_source_revision");
    bool revision = !blank(c.source_revision) && !blank(c.schema_revision) && !blank(c.capability_revision) &&
                    (expected == c.metadata.end() || expected->second == c.source_revision);
    check("REVISION", revision, ReasonCode::RevisionMismatch);
    // Having no cache passes; a cache that is declared must come from exactly the current source
    // revision.
    check("CACHE", !c.cache_revision || *c.cache_revision == c.source_revision, ReasonCode::StaleCache);
    bool present = c.adapter_id && !blank(*c.adapter_id) && c.adapter_revision && !blank(*c.adapter_revision);
    check("ADAPTER_PRESENT", present, ReasonCode::AdapterRequired);
    // These compare optionals, so a present value never equals an absent one. The validation
    // profile must match the row too, and a wrong profile is therefore reported as
    // AdapterIncompatible.
    bool compatible = row && c.adapter_id == row->adapter_id && c.adapter_revision == row->adapter_revision &&
                      c.validation_profile == row->validation;
    // When the adapter is missing, AdapterRequired has already been recorded, and calling it
    // incompatible as well would mislead.
    check("ADAPTER_COMPATIBLE", compatible,
          present ? std::optional<ReasonCode>(ReasonCode::AdapterIncompatible) : std::nullopt);
    bool refs_ok = true;
    std::set<std::string> ids;
    for (const auto& ref : c.credential_references) {
        // An entry that carries secret material fails the candidate: only references may travel
        // through the pipeline. An empty list passes, and one bad entry decides the check, so the
        // loop can stop.
        if (ref.secret_material_included || blank(ref.reference_id) || blank(ref.credential_class) ||
            !ids.insert(ref.reference_id).second) {
            refs_ok = false;
            break;
        }
    }
    check("CREDENTIAL_REFERENCES", refs_ok, ReasonCode::CredentialReferenceInvalid);
    auto known = known_capabilities();
    bool caps = false;
    if (!known) {
        check("CAPABILITIES", false, ReasonCode::CanonicalRegistryUnavailable);
    } else {
        // At least one capability must be declared, each declared one must be known to a registry,
        // and each required one must be declared. If a and b are known, declaring {a, b} and
        // requiring {b} passes, while requiring {c} fails. An empty required set passes.
        caps = !c.declared_capabilities.empty() &&
               std::all_of(c.declared_capabilities.begin(), c.declared_capabilities.end(),
                           [&](const std::string& s) { return known->contains(s); }) &&
               std::all_of(c.required_capabilities.begin(), c.required_capabilities.end(),
                           [&](const std::string& s) { return c.declared_capabilities.contains(s); });
        check("CAPABILITIES", caps, ReasonCode::CapabilityMismatch);
    }
    // Must run before the reasons are inspected on the next lines, because it may add endpoint
    // reasons to the report itself.
    bool profile = class_profile_holds(c, r.reasons);
    bool endpoint_reason =
        r.reasons.contains(ReasonCode::EndpointInvalid) || r.reasons.contains(ReasonCode::EndpointUnreachable);
    // InvalidSchema is held back when an endpoint reason already accounts for the failure. For
    // HttpRest a false profile always comes with one, so the failure is never left without a
    // reason.
    check("CLASS_PROFILE", profile, endpoint_reason ? std::nullopt : std::optional(ReasonCode::InvalidSchema));

    // The outcome is digested along with the candidate and helper version, so the same candidate
    // gets a different validation_id when, for example, a registry stops loading and the
    // CAPABILITIES check turns false.
    json::Array d;
    d.emplace_back(r.candidate_id);
    json::Object checks;
    for (const auto& [k, v] : r.checks) checks.push_back_sorted(k, json::Value(v));
    d.emplace_back(std::move(checks));
    json::Array reasons;
    for (auto code : r.reasons) reasons.push_back(name_of(code));
    d.emplace_back(std::move(reasons));
    d.emplace_back(std::string(HELPER_VERSION));
    r.validation_id = short_id("integration-validation", json::Value(std::move(d)));
    // Derived from the reasons and not from the checks map. This holds because each failed check
    // above either adds a reason or fails alongside one that did.
    r.passed = r.reasons.empty();
    return r;
}

// Does not repeat the checks; it relies on the report, which must have passed and must name this
// candidate. Since candidate_id is a content digest, a report for an earlier form of the source
// does not match.
IntegrationResult<PreparedIntegration> prepare(NormalizedIntegration candidate, const ValidationReport& report) {
    constexpr std::string_view stage = "PREPARATION";
    if (report.candidate_id != candidate.candidate_id || !report.passed)
        return std::unexpected(
            fail(ReasonCode::HandoffNotReady, stage, "candidate has no matching successful validation"));
    // Guards the dereference below. A report from validate that passed implies an adapter
    // revision, but the two arguments arrive separately and could have been filled in by the
    // caller.
    if (!candidate.adapter_revision)
        return std::unexpected(fail(ReasonCode::AdapterRequired, stage, "adapter revision is required"));
    json::Array d;
    d.emplace_back(candidate.candidate_id);
    d.emplace_back(candidate.source_revision);
    d.emplace_back(candidate.schema_revision);
    d.emplace_back(candidate.capability_revision);
    d.emplace_back(*candidate.adapter_revision);
    d.emplace_back(report.validation_id);
    d.emplace_back(std::string(HELPER_VERSION));
    PreparedIntegration p;
    p.prepared_id = short_id("prepared-integration", json::Value(std::move(d)));
    // The candidate is moved only after the digest has read its fields.
    p.candidate = std::move(candidate);
    p.validation_id = report.validation_id;
    p.preparation_version = HELPER_VERSION;
    p.canonical_owner = CANONICAL_OWNER;
    return p;
}

// Builds the request and sends nothing. It carries identifiers and revisions in place of the whole
// candidate, so the receiver gets the exact revisions that were validated.
IntegrationResult<CanonicalHandoffRequest> canonical_handoff_request(const PreparedIntegration& prepared) {
    const auto& c = prepared.candidate;
    // Tested again because a PreparedIntegration can be put together without prepare, and the
    // revision is dereferenced below.
    if (!c.adapter_revision)
        return std::unexpected(
            fail(ReasonCode::AdapterRequired, "HANDOFF", "prepared candidate has no adapter revision"));
    json::Array d;
    d.emplace_back(prepared.prepared_id);
    d.emplace_back(c.candidate_id);
    d.emplace_back("REQUEST_FOR_CANONICAL_CONSIDERATION");
    d.emplace_back(std::string(CANONICAL_OWNER));
    CanonicalHandoffRequest h;
    h.request_id = short_id("integration-handoff", json::Value(std::move(d)));
    h.prepared_id = prepared.prepared_id;
    h.candidate_id = c.candidate_id;
    h.target_owner = CANONICAL_OWNER;
    h.source_revision = c.source_revision;
    h.schema_revision = c.schema_revision;
    h.capability_revision = c.capability_revision;
    h.adapter_revision = *c.adapter_revision;
    // Taken from the prepared value and not from HELPER_VERSION, so the request names the version
    // that did the preparation.
    h.preparation_version = prepared.preparation_version;
    return h;
}

IntegrationInspection inspect(const PreparedIntegration& prepared) {
    IntegrationInspection i;
    // The same text load_support_matrix demands as helper_role; the two have to change together.
    i.role = "DISCOVER_NORMALIZE_VALIDATE_PREPARE";
    i.lifecycle_state = prepared.lifecycle_state;
    i.next_owner = CANONICAL_OWNER;
    return i;
}

}  // namespace integration_helper
