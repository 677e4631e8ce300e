// Every desktop reader handed a value of the wrong JSON type names the record
// it expected; the page sees that text in the argument error.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ai_detect_v2/commands.hpp"
#include "code_assistant/records.hpp"
#include "desktop_model/answers.hpp"
#include "desktop_model/documents.hpp"
#include "headless/public_projection/records.hpp"
#include "network_runtime_discovery/records.hpp"
#include "recovery_trust_primitive/source_revision.hpp"
#include "settings_trace/events.hpp"
#include "support_package/support_package.hpp"
#include "ziz/ipc/dispatcher.hpp"

namespace {

// Feeds the bare number 5 to the desktop readers of many record types and checks the error text
// that comes back. The table pairs an instantiation of this helper with the record name its
// message must carry, and one loop runs the whole table. The helper folds success into the text
// "<ok>", so a reader that wrongly accepts the number shows up as a plain string mismatch. A
// second test goes on to how two detection requests report a bad array element and a missing key.
template <class T>
std::string five_as() {
    auto r = json::from_value<T>(json::Value(5), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

// The record type lives only in the function pointer, which lets readers of unrelated records
// share one array. The expected text is just the tail of the message, after "expected ".
struct TypeCase {
    std::string (*read)();
    std::string_view expected;
};

// The type must be given explicitly, as it can't be deduced from the string argument. The view is
// stored as it is, so pass text that outlives the table, such as a literal.
template <class T>
TypeCase c(std::string_view expected) {
    return {&five_as<T>, expected};
}

TEST(ExpectedTypeTexts, NameTheRecord) {
    namespace nrd = network_runtime_discovery;
    namespace pp = public_projection;
    // The names are written out by hand and not derived from the types, so renaming a record
    // breaks its row until the text is changed on purpose.
    const TypeCase cases[] = {
        c<code_assistant::ApplyInput>("struct ApplyInput"),
        c<desktop_model::AuditRegistry>("struct AuditRegistry"),
        c<desktop_model::AuditRegistryEntry>("struct AuditRegistryEntry"),
        c<desktop_model::AuditRegistryPdfReference>("struct AuditRegistryPdfReference"),
        c<desktop_model::AuditRegistryPublicationPreviewReference>("struct AuditRegistryPublicationPreviewReference"),
        c<desktop_model::AuditReportProjectionRequest>("struct AuditReportProjectionRequest"),
        c<desktop_model::PendingMarker>("struct PendingMarker"),
        c<desktop_model::RuntimeEndpointJsonRequest>("struct RuntimeEndpointJsonRequest"),
        c<desktop_model::RuntimeSyncCursorState>("struct RuntimeSyncCursorState"),
        c<settings_trace::SettingsBindDecision>("struct SettingsBindDecision"),
        c<settings_trace::SettingsBindDecisionEvent>("struct SettingsBindDecisionEvent"),
        c<ai_detect_v2::AiDetectV2AssessmentRequest>("struct AiDetectV2AssessmentRequest"),
        c<ai_detect_v2::AiDetectV2BindingRequest>("struct AiDetectV2BindingRequest"),
        c<ai_detect_v2::AiDetectV2EvaluationRequest>("struct AiDetectV2EvaluationRequest"),
        c<ai_detect_v2::AiDetectV2PortableProjectionRequest>("struct AiDetectV2PortableProjectionRequest"),
        c<pp::PublicProjection>("struct PublicProjection"),
        c<pp::PublicRuntimeSelectionRequest>("struct PublicRuntimeSelectionRequest"),
        c<ziz::ipc::ZizIpcRequest>("struct ZizIpcRequest"),
        c<recovery_trust_primitive::RecoverySourceRevision>("struct RecoverySourceRevision"),
        c<support_package::SupportPackageRequest>("struct SupportPackageRequest"),
        c<nrd::NetworkProbeRequest>("struct NetworkProbeRequest"),
        c<nrd::NetworkDiscoveryScope>("struct NetworkDiscoveryScope"),
        c<nrd::NetworkFreshnessInput>("struct NetworkFreshnessInput"),
        c<nrd::NetworkRuntimeEndpoint>("struct NetworkRuntimeEndpoint"),
        c<nrd::AuthenticationReference>("struct AuthenticationReference"),
        c<nrd::NetworkBindingSelection>("struct NetworkBindingSelection"),
        c<nrd::NetworkRuntimeCandidate>("struct NetworkRuntimeCandidate"),
        c<nrd::NetworkRuntimeObservation>("struct NetworkRuntimeObservation"),
        c<nrd::NetworkRuntimeBindingRecord>("struct NetworkRuntimeBindingRecord"),
        c<nrd::NetworkRuntimePersistenceEnvelope>("struct NetworkRuntimePersistenceEnvelope"),
    };
    // For the first row the full text is "invalid type: integer `5`, expected struct ApplyInput".
    // A mismatch doesn't stop the loop, so one run reports all the rows that differ.
    for (const auto& k : cases) {
        EXPECT_EQ(k.read(), "invalid type: integer `5`, expected " + std::string(k.expected));
    }
}

TEST(ExpectedTypeTexts, DetectionRequestsReadInThePagesOrder) {
    // The portable projection's array form: definition, manifest, candidate,
    // binding, observed_at. A short array names the five-element form.
    auto r = json::from_value<ai_detect_v2::AiDetectV2PortableProjectionRequest>(*json::parse("[5]"),
                                                                                json::Dialect::Desktop);
    // The assertion has to come before the error is read. The 5 stands in the definition's place,
    // so the message must name that record; only the name is looked for, not the whole sentence.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("struct RuntimeDefinition"), std::string::npos) << r.error().message;
    auto b = json::from_value<ai_detect_v2::AiDetectV2BindingRequest>(*json::parse(R"({"note":1})"),
                                                                      json::Dialect::Desktop);
    // The key `note` draws no complaint here: the reader passes over it and reports the first key
    // it lacks, `candidate`.
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message, "missing field `candidate`");
}

}  // namespace
