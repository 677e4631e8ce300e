// Written forms of the desktop's own answers and the readers of the two small
// requests that come with them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "desktop_model/answers.hpp"

namespace {

using namespace desktop_model;

// Turns one record into compact JSON for comparison. A writer failure is recorded with EXPECT, so
// the test carries on, and the empty string returned instead then fails any comparison against
// expected JSON too, without dereferencing an empty result.
template <class T>
std::string compact(const T& record) {
    auto text = json::to_compact(record);
    EXPECT_TRUE(text.has_value());
    return text ? *text : std::string();
}

template <class T>
std::string text_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

// Reads T in two steps, text to value and value to record, under the Desktop dialect. The parse
// result is dereferenced unchecked, so the text must be valid JSON; only its shape may be wrong.
// Success comes back as "<ok>", which lets accepted and rejected inputs share one table column.
template <class T>
std::string value_error(std::string_view text) {
    auto r = json::from_value<T>(*json::parse(text), json::Dialect::Desktop);
    return r ? std::string("<ok>") : r.error().message;
}

TEST(DesktopAnswers, ExportAnswerKeepsEveryFieldAndWritesNullsForWhatWasNotSaved) {
    NativeArtifactSaveResult r;
    r.status = "CANCELLED";
    // Zero is a set value here and has to appear as 0, unlike the destination and path fields left
    // unset, which appear as null.
    r.unknown_export_path_classification = 0;
    r.authority_boundary.haa = "NOT_CLAIMED";
    std::string text = compact(r);
    // The three keys are matched as one run, which pins their order as well as their nulls.
    EXPECT_NE(text.find(R"("selected_destination":null,"saved_artifact_path":null,"saved_artifact_hash_sha256":null)"),
              std::string::npos);
    EXPECT_NE(text.find(R"("unknown_export_path_classification":0,"authority_boundary":{"haa":"NOT_CLAIMED",)"),
              std::string::npos);
    auto value = json::parse(text);
    ASSERT_TRUE(value);
    // The substring searches see only part of the text; the key counts catch a field added or
    // dropped elsewhere, in the outer record or the nested one.
    EXPECT_EQ(value->as_object().size(), 22u);
    EXPECT_EQ(value->get("authority_boundary")->as_object().size(), 7u);
    r.unknown_export_path_classification = 255;
    EXPECT_NE(compact(r).find(R"("unknown_export_path_classification":255,)"), std::string::npos);
}

TEST(DesktopAnswers, WrittenForms) {
    // Initialisation is by position. The three trailing empty braces come out differently: null
    // for the id, [] for the list and null for the document.
    AuditReportProjectionResponse none{"vuzedudu.audit-report-projection.v1", "VIEWER", "NO_AUDIT", "empty", {}, {}, {}};
    EXPECT_EQ(compact(none),
              R"({"schema_version":"vuzedudu.audit-report-projection.v1","projection_role":"VIEWER","state":"NO_AUDIT",)"
              R"("reason":"empty","selected_audit_id":null,"reports":[],"document":null})");

    AuditReportDocument doc;
    doc.audit_id = "a";
    doc.pdf_media_type = "application/pdf";
    doc.pdf_sha256 = "d";
    doc.pdf_byte_length = 4;
    // The bytes sit in a member of their own, but that layer doesn't show in the JSON: pdf_bytes
    // is directly an array of decimal numbers.
    doc.pdf_bytes.bytes = {37, 80, 68, 70};
    EXPECT_EQ(compact(doc),
              R"({"audit_id":"a","work_id":null,"execution_id":null,"responsibility_notice_id":null,)"
              R"("responsibility_notice_revision":null,"responsibility_notice_digest":null,"html_document":null,)"
              R"("pdf_media_type":"application/pdf","pdf_sha256":"d","pdf_byte_length":4,"pdf_bytes":[37,80,68,70]})");

    AuditReportListEntry entry{"a", {}, "CURRENT_OPERATIONAL", "VALID", "2026", "w", {}};
    EXPECT_EQ(compact(entry),
              R"({"audit_id":"a","audit_type":null,"selection_class":"CURRENT_OPERATIONAL","validity":"VALID",)"
              R"("created_at":"2026","work_id":"w","execution_id":null})");

    DistributionProfileLookup lookup{false, {}, {}, {"/etc/a.json", "/home/b.json"}};
    EXPECT_EQ(compact(lookup),
              R"({"found":false,"source_path":null,"profile":null,"checked_paths":["/etc/a.json","/home/b.json"]})");
    // The profile is free-form JSON whose keys come out sorted: b then a going in, a then b coming
    // out. Record fields keep a fixed order instead.
    lookup.profile = *json::parse(R"({"b":1,"a":[true]})");
    EXPECT_NE(compact(lookup).find(R"("profile":{"a":[true],"b":1})"), std::string::npos);

    // No bytes gives an empty array and a length of 0, not null.
    RuntimeReportDocument empty{"r", "/x", "application/pdf", 0, {}};
    EXPECT_EQ(compact(empty), R"({"report_id":"r","route":"/x","media_type":"application/pdf","byte_length":0,"bytes":[]})");

    ApplianceTlsTrustObservation tls{"UNVERIFIED", "https://127.0.0.1:1", {}, {}, "openssl", {}, "TLS", "NOT_PROVEN",
                                     "NONE"};
    EXPECT_EQ(compact(tls),
              R"({"validation_status":"UNVERIFIED","endpoint":"https://127.0.0.1:1","server_cert_fingerprint_sha256":null,)"
              R"("expected_server_cert_fingerprint_sha256":null,"verification_command":"openssl","verification_error":null,)"
              R"("transport_security_state":"TLS","production_tls_state":"NOT_PROVEN","trust_source":"NONE"})");
}

TEST(DesktopAnswers, SyncCursorStateWritesNullsAndReadsLeniently) {
    RuntimeSyncCursorState zero{{}, 0, {}, "NATIVE_CURSOR_FILE_ABSENT_DEFAULT_ZERO"};
    EXPECT_EQ(compact(zero),
              R"({"endpoint":null,"cursor":0,"updated_at_ms":null,"source":"NATIVE_CURSOR_FILE_ABSENT_DEFAULT_ZERO"})");
    // The cast must come before the shift, since shifting a plain int by 100 is undefined. The
    // value, 2 to the power 100, is far beyond 64 bits, so a round trip through a narrower integer
    // or a double's rounded digits would show up here.
    RuntimeSyncCursorState big{"https://e", 7, (unsigned __int128)1 << 100, "NATIVE_CURSOR_FILE"};
    std::string text = compact(big);
    EXPECT_NE(text.find(R"("updated_at_ms":1267650600228229401496703205376,)"), std::string::npos);
    auto back = json::from_text<RuntimeSyncCursorState>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back->updated_at_ms, (unsigned __int128)1 << 100);

    // An unknown key is skipped, and a missing endpoint isn't reported even when another field
    // fails. With only endpoint given, the error names cursor, though source is absent too.
    struct Case {
        std::string_view input;
        std::string_view error;
    } cases[] = {
        {R"({"endpoint":null,"cursor":1,"updated_at_ms":null,"source":"s","extra":[1,{}]})", "<ok>"},
        {R"({"endpoint":"e"})", "missing field `cursor`"},
        {R"({"cursor":1,"updated_at_ms":-5,"source":"s"})", "invalid value: integer `-5`, expected u128"},
        {R"({"cursor":1.5,"source":"s"})", "invalid type: floating point `1.5`, expected u64"},
        {R"("cursor")", "invalid type: string \"cursor\", expected struct RuntimeSyncCursorState"},
    };
    // The cursor file is parsed first, then read from the value.
    for (const auto& c : cases) EXPECT_EQ(value_error<RuntimeSyncCursorState>(c.input), c.error) << c.input;
}

TEST(DesktopAnswers, RequestReaders) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // Null or absent connection_mode is accepted, but a number isn't converted to a string. The
    // array form fills fields by position: endpoint, route, trust status, then connection mode.
    const Case endpoint[] = {
        {R"({"endpoint":"e","route":"r","trust_validation_status":"t"})", "<ok>"},
        {R"({"endpoint":"e","route":"r","trust_validation_status":"t","connection_mode":null,"note":1})", "<ok>"},
        {R"(["e","r","t",null])", "<ok>"},
        {R"({"endpoint":"e","trust_validation_status":"t"})", "missing field `route`"},
        {R"({"endpoint":"e","route":"r","trust_validation_status":"t","connection_mode":3})",
         "invalid type: integer `3`, expected a string"},
        {R"(5)", "invalid type: integer `5`, expected struct RuntimeEndpointJsonRequest"},
    };
    for (const auto& c : endpoint) EXPECT_EQ(value_error<RuntimeEndpointJsonRequest>(c.input), c.error) << c.input;

    // The sole field is optional, so an empty object passes. A bare string is still refused: it
    // isn't shorthand for the id.
    const Case audit[] = {
        {R"({})", "<ok>"},
        {R"({"audit_id":null,"anything":{"deep":[1]}})", "<ok>"},
        {R"([null])", "<ok>"},
        {R"({"audit_id":7})", "invalid type: integer `7`, expected a string"},
        {R"("a")", "invalid type: string \"a\", expected struct AuditReportProjectionRequest"},
    };
    for (const auto& c : audit) EXPECT_EQ(value_error<AuditReportProjectionRequest>(c.input), c.error) << c.input;
    // The table proves only acceptance; this checks that the id is actually stored, and calls the
    // reader without naming a dialect.
    auto chosen = json::from_value<AuditReportProjectionRequest>(*json::parse(R"({"audit_id":"x"})"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->audit_id, "x");
}

}  // namespace
