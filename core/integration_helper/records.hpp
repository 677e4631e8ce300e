// Records of the first-generation onboarding pipeline: the integration source
// a person hands in, the support matrix compiled into the program, and the
// documents the pipeline answers with. None of them grants anything.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.hpp"
#include "portable_runtime/records.hpp"
#include "vede/model/records.hpp"

namespace integration_helper {

// The states end at Prepared: this pipeline has no value for a registered integration, whereas the
// R2 stage list goes on to Registered. The two enums are separate types and do not convert to each
// other.
#define IH_LIFECYCLE_STATE(X) X(Discovered, "DISCOVERED") X(Normalized, "NORMALIZED") X(Validated, "VALIDATED") X(Prepared, "PREPARED")
JSON_ENUM(LifecycleState, IH_LIFECYCLE_STATE)

#define IH_HANDOFF_DISPOSITION(X) X(RequestForCanonicalConsideration, "REQUEST_FOR_CANONICAL_CONSIDERATION")
JSON_ENUM(HandoffDisposition, IH_HANDOFF_DISPOSITION)

#define IH_REASON_CODE(X)                                                                                   \
    X(SourceUnavailable, "SOURCE_UNAVAILABLE") X(UnsupportedIntegrationKind, "UNSUPPORTED_INTEGRATION_KIND") \
    X(InvalidSchema, "INVALID_SCHEMA") X(LossyRequiredNormalization, "LOSSY_REQUIRED_NORMALIZATION")        \
    X(SchemaConflict, "SCHEMA_CONFLICT") X(EndpointInvalid, "ENDPOINT_INVALID")                             \
    X(EndpointUnreachable, "ENDPOINT_UNREACHABLE") X(SecurityValidationFailed, "SECURITY_VALIDATION_FAILED") \
    X(IdentityRequirementUnsatisfied, "IDENTITY_REQUIREMENT_UNSATISFIED")                                   \
    X(CredentialReferenceInvalid, "CREDENTIAL_REFERENCE_INVALID") X(CapabilityMismatch, "CAPABILITY_MISMATCH") \
    X(AdapterRequired, "ADAPTER_REQUIRED") X(AdapterIncompatible, "ADAPTER_INCOMPATIBLE")                   \
    X(PlatformUnsupported, "PLATFORM_UNSUPPORTED") X(RevisionMismatch, "REVISION_MISMATCH")                 \
    X(SourceConflict, "SOURCE_CONFLICT") X(StaleCache, "STALE_CACHE") X(HandoffNotReady, "HANDOFF_NOT_READY") \
    X(IntegrationHelperHasNoAuthority, "INTEGRATION_HELPER_HAS_NO_AUTHORITY")                               \
    X(CanonicalRegistryUnavailable, "CANONICAL_REGISTRY_UNAVAILABLE")
JSON_ENUM(ReasonCode, IH_REASON_CODE)

#define IH_INTEGRATION_CLASS(X)                                                                         \
    X(HttpRest, "HTTP_REST") X(Cli, "CLI") X(LocalExecutable, "LOCAL_EXECUTABLE") X(LocalIpc, "LOCAL_IPC") \
    X(StructuredManifest, "STRUCTURED_MANIFEST") X(RuntimeProvider, "RUNTIME_PROVIDER") X(Grpc, "GRPC")   \
    X(Websocket, "WEBSOCKET") X(Sdk, "SDK") X(RepositoryToolInterface, "REPOSITORY_TOOL_INTERFACE")
JSON_ENUM(IntegrationClass, IH_INTEGRATION_CLASS)

#define IH_SOURCE_KIND(X)                                                                                   \
    X(Configuration, "CONFIGURATION") X(Manifest, "MANIFEST") X(OpenApiLikeSchema, "OPEN_API_LIKE_SCHEMA")   \
    X(ServiceMetadata, "SERVICE_METADATA") X(LocalExecutableMetadata, "LOCAL_EXECUTABLE_METADATA")          \
    X(CliMetadata, "CLI_METADATA") X(RuntimeCapabilityEndpoint, "RUNTIME_CAPABILITY_ENDPOINT")              \
    X(ExistingRegistryReference, "EXISTING_REGISTRY_REFERENCE") X(LocalIpcMetadata, "LOCAL_IPC_METADATA")
JSON_ENUM(IntegrationSourceKind, IH_SOURCE_KIND)

#define IH_SUPPORT_CLAIM(X)                                                                              \
    X(Supported, "SUPPORTED") X(BoundedSupported, "BOUNDED_SUPPORTED") X(StructuralOnly, "STRUCTURAL_ONLY") \
    X(Deferred, "DEFERRED") X(Unproven, "UNPROVEN")
JSON_ENUM(SupportClaim, IH_SUPPORT_CLAIM)

using portable_runtime::CredentialReference;
using vede::model::Platform;

// One outside integration as described by whoever hands it in.
struct IntegrationSource {
    std::string schema_version;
    // The defaults of the class and the kind are ordinary values, not markers for a missing one.
    // Code that builds a source by hand must set both, or it describes an HTTP_REST integration
    // taken from configuration.
    IntegrationClass integration_class = IntegrationClass::HttpRest;
    IntegrationSourceKind source_kind = IntegrationSourceKind::Configuration;
    std::string source_reference;
    std::string source_revision;
    std::string source_digest_sha256;
    std::string schema_revision;
    std::string capability_revision;
    // Absent means that no adapter was named, which differs from an empty name. The id and the
    // revision are separate optionals, so the type also allows one without the other.
    std::optional<std::string> adapter_id;
    std::optional<std::string> adapter_revision;
    std::optional<std::string> declared_protocol;
    std::optional<std::string> declared_endpoint;
    // Declared and required capabilities are kept as handed in, in order and with any duplicates.
    // The record does not compare them: declared {read} with required {read, write} is a valid
    // value, and finding that write is unmet is left to the code that uses it.
    std::vector<std::string> declared_capabilities;
    std::vector<std::string> required_capabilities;
    std::vector<CredentialReference> credential_references;
    // A map holds one value per key and iterates in key order, whatever order the entries were
    // added in.
    std::map<std::string, std::string> metadata;
    Platform platform = Platform::Common;
    std::string observed_at;
    std::string collection_method;
    std::string validation_profile;
    // A plain bool cannot tell "not stated" from false, so a source built without setting it
    // counts as not read-only.
    bool read_only = false;
    // This and the next two have three states: absent for no finding, false for a negative one,
    // true for a positive one. Writing if (reachable) asks whether there is a finding, so it is
    // also true for a stored false; compare with true, or read the inner value, to learn the
    // finding itself.
    std::optional<bool> reachable;
    std::optional<bool> security_validated;
    std::optional<bool> identity_satisfied;
    std::optional<std::string> cache_revision;
};
JSON_RECORD(IntegrationSource);

// One row of the support matrix: how far one integration class is carried through each step, and
// on which platforms.
struct SupportMatrixEntry {
    // The underscore is there because class is a C++ keyword; the field list maps this member to
    // the JSON key "class".
    IntegrationClass class_ = IntegrationClass::HttpRest;
    std::string discovery;
    std::string normalization;
    std::string validation;
    std::string preparation;
    std::vector<Platform> platform_support;
    // Supported comes first in its list, so the default is spelled out: a row whose claim was
    // never set reads as unproven.
    SupportClaim claim = SupportClaim::Unproven;
    // The field list gives both adapter members json::key_required, unlike the optional adapter
    // members of IntegrationSource.
    std::optional<std::string> adapter_id;
    std::optional<std::string> adapter_revision;
};
JSON_RECORD(SupportMatrixEntry);

struct SupportMatrixContract {
    std::string schema_version;
    std::string canonical_semantic_owner;
    std::string helper_role;
    std::string authority;
    // A vector keeps the rows in their written order and does not stop two rows from naming the
    // same class, so a lookup by class cannot rely on the type for uniqueness.
    std::vector<SupportMatrixEntry> classes;
};
JSON_RECORD(SupportMatrixContract);

// Describes where an integration stands. By default it is prepared and nothing more, with every
// later step marked as not done.
struct IntegrationInspection {
    std::string role;
    LifecycleState lifecycle_state = LifecycleState::Prepared;
    std::string next_owner;
    // The seven flags are independent: the type would accept closed without registered, so code
    // that sets one must keep the combination sensible itself.
    bool registered = false;
    bool eligible = false;
    bool bound = false;
    bool authorized = false;
    bool executable = false;
    bool receipt_issued = false;
    bool closed = false;
};
JSON_RECORD(IntegrationInspection);

struct CanonicalHandoffRequest {
    std::string request_id;
    std::string prepared_id;
    std::string candidate_id;
    // The enum has this one value, so a request can ask for consideration and cannot express an
    // approval.
    HandoffDisposition disposition = HandoffDisposition::RequestForCanonicalConsideration;
    std::string target_owner;
    std::string source_revision;
    std::string schema_revision;
    std::string capability_revision;
    // Plain text here but optional in IntegrationSource, so code that copies it over must decide
    // what to write when the source names no adapter.
    std::string adapter_revision;
    std::string preparation_version;
};
JSON_RECORD(CanonicalHandoffRequest);

// The failure of every first-generation stage.
struct IntegrationError {
    std::string stage;
    std::string message;
    ReasonCode code = ReasonCode::InvalidSchema;
    // Takes the code first, although it is the last member, so that a call site leads with the
    // reason.
    static IntegrationError make(ReasonCode code, std::string stage, std::string message) {
        // Aggregate initialisation follows member order: stage, message, code. Stage and message
        // are both strings, so swapping them would still compile and would mislabel the error.
        // They are taken by value and moved to spare a copy.
        return IntegrationError{std::move(stage), std::move(message), code};
    }
};

// Carries an IntegrationError, not the status and reason pair of R2, so a result of one generation
// cannot be returned as the other without converting the failure.
template <class T>
using IntegrationResult = std::expected<T, IntegrationError>;

// The whole source document; only white space may follow it.
json::Result<IntegrationSource> read_integration_source(std::string_view bytes);

}  // namespace integration_helper
