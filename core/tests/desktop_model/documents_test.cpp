// Readers of the desktop's own documents: the audit registry, the remote
// audit's pending marker and the settings window's trace and bind decision.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "ai_settings/store_records.hpp"
#include "code_assistant/support.hpp"
#include "recovery_trust_primitive/source_revision.hpp"
#include "desktop_model/documents.hpp"
#include "settings_trace/events.hpp"

namespace {

using namespace desktop_model;

// Gives <ok> for a text that reads as T, otherwise the reader's bare message. The value itself is
// dropped, so tests that need its members call json::from_text themselves.
template <class T>
std::string document_error(std::string_view text) {
    auto r = json::from_text<T>(text);
    return r ? std::string("<ok>") : r.error().message;
}

// Holds views, so the rows must be literals, which live for the whole program. Tables whose inputs
// are joined at run time use std::string instead, as a view of a temporary would dangle.
struct DocumentCase {
    std::string_view input;
    std::string_view error;
};

// A single member without surrounding braces, meant to be placed inside an entry.
constexpr std::string_view PDF = R"("pdf_reference":{"path":"r/a.pdf"})";

TEST(AuditRegistryReader, Table) {
    // The entry has its required members but no closing brace, so a row can add further members
    // before it writes the end.
    const std::string entry = std::string(R"({"audit_id":"a","selection_class":"CURRENT_OPERATIONAL","validity":"VALID",)"
                                          R"("created_at":"2026-12-01",)") +
                              std::string(PDF);
    // Kept as strings because several rows are joined from pieces. Each row belongs to the message
    // at the same index in the array below, so a new row needs its message at the same position.
    const std::string cases_owned[] = {
        R"({"selected_audit_id":"a","audits":[]})",
        R"({"audits":[]})",
        R"({"selected_audit_id":"a","audits":[)" + entry + "}]}",
        R"({"selected_audit_id":"a","audits":[)" + entry + R"(,"note":[1,{"x":null}],"publication_preview_reference":null}]})",
        R"({"selected_audit_id":"a","audits":[{"audit_id":"a","selection_class":"C","validity":"V","created_at":"t"}]})",
        R"({"selected_audit_id":"a","audits":[{"selection_class":"C","created_at":"t",)" + std::string(PDF) + "}]}",
        R"({"selected_audit_id":"a","audits":[)" + entry + R"(,"validity":"VALID"}]})",
        R"({"selected_audit_id":"a","audits":{}})",
        R"("registry")",
    };
    // The sixth input lacks both audit_id and validity and the message names audit_id, so one
    // missing member is reported and not a list. The seventh input repeats validity with the same
    // value and is refused all the same: a repeated known member is an error even when nothing
    // conflicts.
    const std::string_view errors[] = {
        "<ok>",
        "missing field `selected_audit_id`",
        "<ok>",
        "<ok>",
        "missing field `pdf_reference`",
        "missing field `audit_id`",
        "duplicate field `validity`",
        "invalid type: map, expected a sequence",
        "invalid type: string \"registry\", expected struct AuditRegistry",
    };
    // The count comes from the messages, and the same index picks the input.
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(document_error<AuditRegistry>(cases_owned[i]), errors[i]) << cases_owned[i];
    }

    // An empty object is not the same as null here. It yields a reference that is present but has
    // no source_html, whereas the fourth table row passes null for the same member.
    auto read = json::from_text<AuditRegistry>(R"({"selected_audit_id":"a","audits":[)" + entry +
                                               R"(,"publication_preview_reference":{}}]})");
    ASSERT_TRUE(read) << read.error().message;
    // Stops the test before the element access below, which would be undefined on an empty list.
    ASSERT_EQ(read->audits.size(), 1u);
    EXPECT_EQ(read->audits[0].pdf_reference.path, "r/a.pdf");
    ASSERT_TRUE(read->audits[0].publication_preview_reference);
    EXPECT_FALSE(read->audits[0].publication_preview_reference->source_html);
}

TEST(AuditRegistryReader, PdfReferenceForms) {
    // In the array form the place decides the member: path, default_filename, sha256, bytes. The
    // nulls in the middle keep 42 in the fourth place, where it is read as bytes.
    auto arr = json::from_text<AuditRegistryPdfReference>(R"(["r/a.pdf",null,null,42])");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->path, "r/a.pdf");
    EXPECT_FALSE(arr->default_filename);
    EXPECT_FALSE(arr->sha256);
    EXPECT_EQ(arr->bytes->value, 42u);
    // The array form needs all four places, so optional members are written as null and cannot be
    // dropped from the end. The object form may leave them out, as the last row does with the file
    // name and the hash. A size must be a whole number that is not negative.
    const DocumentCase cases[] = {
        {R"(["r/a.pdf",null,null])", "invalid length 3, expected struct AuditRegistryPdfReference with 4 elements"},
        {R"({"path":"p","bytes":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"path":"p","bytes":1.5})", "invalid type: floating point `1.5`, expected usize"},
        {R"({"path":"p","bytes":null})", "<ok>"},
    };
    for (const auto& c : cases) EXPECT_EQ(document_error<AuditRegistryPdfReference>(c.input), c.error) << c.input;
}

TEST(PendingMarkerReader, StrictFourStrings) {
    // Object members may come in any order, while the array form follows schema_version, handle,
    // request_id, action_digest. White space after the document is fine, anything else there is
    // refused. Unknown members are an error even when null, and are reported as they are met: the
    // row with "schema" hears about that name and not about the four missing ones.
    const DocumentCase cases[] = {
        {R"({"action_digest":"d","request_id":"r","handle":"h","schema_version":"s"})", "<ok>"},
        {R"(["s","h","r","d"])", "<ok>"},
        {"{\"schema_version\":\"s\",\"handle\":\"h\",\"request_id\":\"r\",\"action_digest\":\"d\"} \n", "<ok>"},
        {R"({"schema_version":"s","handle":"h","request_id":"r","action_digest":"d"} x)", "trailing characters"},
        {R"(["s","h","r"])", "invalid length 3, expected struct PendingMarker with 4 elements"},
        {R"({"schema":"s"})",
         "unknown field `schema`, expected one of `schema_version`, `handle`, `request_id`, `action_digest`"},
        {R"({"schema_version":"s","handle":"h","request_id":"r","action_digest":"d","note":null})",
         "unknown field `note`, expected one of `schema_version`, `handle`, `request_id`, `action_digest`"},
        {R"({"schema_version":"s","handle":1})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(document_error<PendingMarker>(c.input), c.error) << c.input;
    // The writer uses the declared order, which is also the order of the places in the array form.
    PendingMarker m{"vandr.remote-audit-pending-marker.v1", "h", "request:1", "sha256:0"};
    EXPECT_EQ(*json::to_compact(m),
              R"({"schema_version":"vandr.remote-audit-pending-marker.v1","handle":"h","request_id":"request:1",)"
              R"("action_digest":"sha256:0"})");
}

TEST(SettingsTraceLines, EnvelopeAndBindDecision) {
    using namespace settings_trace;
    // With no events the list is still written, as an empty array.
    SettingsTraceEnvelope empty{"OBSERVATION_ONLY", {}};
    EXPECT_EQ(*json::to_compact(empty), R"({"authority":"OBSERVATION_ONLY","events":[]})");
    // Two different event kinds in one list, so the round trip below also proves that the reader
    // picks the right kind for each element. The inner braces wrap each event in the list's
    // element type.
    SettingsTraceEnvelope pair{"OBSERVATION_ONLY",
                               {{DiscoverRequest{"2026-12-17T00:00:00Z", "ollama.local", false}},
                                {DiscoverResult{"2026-12-17T00:00:01Z", "ollama.local", false, false, false}}}};
    std::string text = *json::to_compact(pair);
    auto back = json::from_text<SettingsTraceEnvelope>(text);
    ASSERT_TRUE(back) << back.error().message;
    // Compares whole values, so a lost member, a swapped event or a wrong kind would each show up.
    EXPECT_EQ(*back, pair);

    // The event is a plain nested record whose action is an ordinary text member, written first.
    SettingsBindDecision decision{"OBSERVATION_ONLY", {"binding_confirmation", "2026-12-17T00:00:00Z", "ollama.local", true}};
    EXPECT_EQ(*json::to_compact(decision),
              R"({"authority":"OBSERVATION_ONLY","event":{"action":"binding_confirmation",)"
              R"("observed_at":"2026-12-17T00:00:00Z","runtime_definition_id":"ollama.local","confirmed":true}})");

    // In the fourth row the list of expected names does not contain action. That member has
    // already been used to choose the event kind, and the remaining names are those of the chosen
    // kind, so another kind would give another list.
    const DocumentCase trace[] = {
        {R"({"authority":"a","events":[]})", "<ok>"},
        {R"(["a",[]])", "<ok>"},
        {R"({"authority":"a","events":[],"note":1})", "unknown field `note`, expected `authority` or `events`"},
        {R"({"authority":"a","events":[{"action":"discover_result","observed_at":"t","runtime_definition_id":"r",)"
         R"("provider_calls_performed":false,"credentials_accessed":false,"environment_mutations_performed":false,"note":1}]})",
         "unknown field `note`, expected one of `observed_at`, `runtime_definition_id`, `provider_calls_performed`, "
         "`credentials_accessed`, `environment_mutations_performed`"},
        {R"({"authority":"a","events":{}})", "invalid type: map, expected a sequence"},
        {R"(3)", "invalid type: integer `3`, expected struct SettingsTraceEnvelope"},
    };
    for (const auto& c : trace) EXPECT_EQ(document_error<SettingsTraceEnvelope>(c.input), c.error) << c.input;

    // Here action is an ordinary member: "x" is accepted as its value, and it appears among the
    // expected names in the fifth row. The first row mixes the forms, an object outside and an
    // array for the event, so each level may choose its own form. The second row has one element
    // where two are needed.
    const DocumentCase bind[] = {
        {R"({"authority":"a","event":["x","t","r",false]})", "<ok>"},
        {R"(["a"])", "invalid length 1, expected struct SettingsBindDecision with 2 elements"},
        {R"({"authority":"a","event":{"action":"x","observed_at":"t","runtime_definition_id":"r","confirmed":true},"note":0})",
         "unknown field `note`, expected `authority` or `event`"},
        {R"({"authority":"a","event":{"action":"x","observed_at":"t","runtime_definition_id":"r","confirmed":"yes"}})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"authority":"a","event":{"action":"x","kind":1}})",
         "unknown field `kind`, expected one of `action`, `observed_at`, `runtime_definition_id`, `confirmed`"},
        {R"({"authority":"a","event":7})", "invalid type: integer `7`, expected struct SettingsBindDecisionEvent"},
        {R"({"authority":"a"})", "missing field `event`"},
    };
    for (const auto& c : bind) EXPECT_EQ(document_error<SettingsBindDecision>(c.input), c.error) << c.input;
}

// The settings store's envelope: `objects` and `last_mutation` may be left
// out, in the object form and at their places in the array form.
TEST(SettingsEnvelopeReader, RegistryAndLastMutationMayBeLeftOut) {
    using ai_settings::AiSettingsEnvelope;
    // All thirteen lists are present and empty. An objects member that is given must be complete:
    // the third row passes an empty object and is refused for its first missing list, although
    // leaving the member out altogether is accepted.
    const std::string registry =
        R"({"identities":[],"models":[],"inference_engines":[],"connections":[],"runtime_routes":[],"capabilities":[],)"
        R"("usage_policies":[],"validations":[],"discovery_observations":[],"bindings":[],)"
        R"("authorization_observations":[],"readiness_observations":[],"execution_proofs":[]})";
    // The object form is split in two so that rows can put objects between the halves or
    // last_mutation after them.
    const std::string head = R"("schema_version":"1.0.0","store_id":"s","revision":1,"updated_at":"u","settings":{"a":1})";
    const std::string tail = R"("content_digest_sha256":"d","migration_status":"CURRENT")";
    // Eight elements with the array still open. Closing it at once leaves out last_mutation, the
    // ninth; adding null fills that place; one more element is too many. The null in the fifth
    // place is settings, which may be null but must be there.
    const std::string with_registry = "[\"1.0.0\",\"s\",1,\"u\",null," + registry + ",\"d\",\"CURRENT\"";
    // The length in the message is the place where reading had to stop, not always the number of
    // elements given. Five elements end before objects, which may be absent and is passed over;
    // the digest in the next place is required, so the message says 6. Six elements stop at that
    // same place. Four elements stop at settings, which is required, so the message says 4.
    const std::string with_elements = "invalid length 6, expected struct AiSettingsEnvelope with 9 elements";
    struct Row {
        std::string input;
        std::string error;
    };
    const Row rows[] = {
        {"{" + head + "," + tail + "}", "<ok>"},
        {"{" + head + ",\"objects\":" + registry + "," + tail + ",\"last_mutation\":null}", "<ok>"},
        {"{" + head + ",\"objects\":{}," + tail + "}", "missing field `identities`"},
        {std::string("{") + R"("schema_version":"1.0.0","store_id":"s","revision":1,"updated_at":"u",)" + tail + "}",
         "missing field `settings`"},
        {with_registry + "]", "<ok>"},
        {with_registry + ",null]", "<ok>"},
        {with_registry + ",null,1]", "trailing characters"},
        {R"(["1.0.0","s",1,"u",null])", with_elements},
        {"[\"1.0.0\",\"s\",1,\"u\",null," + registry + "]", with_elements},
        {"[\"1.0.0\",\"s\",1,\"u\",null," + registry + ",\"d\"]",
         "invalid length 7, expected struct AiSettingsEnvelope with 9 elements"},
        {R"(["1.0.0","s",1,"u"])", "invalid length 4, expected struct AiSettingsEnvelope with 9 elements"},
    };
    // Successes and length errors are compared in full, since the exact number matters there.
    // Other messages are compared by their beginning, which allows the reader to add detail after
    // it.
    for (const auto& row : rows) {
        const std::string got = document_error<AiSettingsEnvelope>(row.input);
        if (row.error == "<ok>" || row.error.starts_with("invalid length"))
            EXPECT_EQ(got, row.error) << row.input;
        else
            EXPECT_TRUE(got.starts_with(row.error)) << row.input << "\n got: " << got;
    }
    // With objects left out the registry is a default one with empty lists, so callers can go
    // through it without asking whether it was in the file.
    auto read = json::from_text<AiSettingsEnvelope>("{" + head + "," + tail + "}");
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->objects.identities.empty() && read->objects.execution_proofs.empty());
    EXPECT_FALSE(read->last_mutation);
}

// A source revision names its three members and nothing else, in both forms.
TEST(SourceRevisionReader, ClosedRecord) {
    using recovery_trust_primitive::RecoverySourceRevision;
    // The array form goes by component, head, tree, while the object form takes its members in any
    // order. Names are matched by exact case, so Component counts as unknown, and it is reported
    // before the lower-case member is found missing.
    const DocumentCase cases[] = {
        {R"({"tree":"t","component":"c","head":"h"})", "<ok>"},
        {R"(["c","h","t"])", "<ok>"},
        {R"({"component":"c","head":"h","tree":"t","branch":"main"})",
         "unknown field `branch`, expected one of `component`, `head`, `tree`"},
        {R"({"Component":"c","head":"h","tree":"t"})",
         "unknown field `Component`, expected one of `component`, `head`, `tree`"},
        {R"({"component":"c","head":"h"})", "missing field `tree`"},
        {R"(["c","h"])", "invalid length 2, expected struct RecoverySourceRevision with 3 elements"},
    };
    for (const auto& c : cases) {
        // Compared by its beginning, so the message may carry more text after the expected part.
        const std::string got = document_error<RecoverySourceRevision>(c.input);
        EXPECT_TRUE(got.starts_with(c.error)) << c.input << "\n got: " << got;
    }
}

TEST(NonBlankLines, Table) {
    // A line counts when it holds at least one character that is not white space. For
    // "a\r\n\r\nb\r\n" the pieces are a, a lone carriage return and b, which gives 2. The last
    // line counts without a line break, so "a" gives 1. The wide spaces are several bytes in
    // UTF-8, so testing single bytes for ASCII blanks would wrongly count those lines.
    const std::pair<std::string_view, std::uint64_t> cases[] = {
        {"", 0},
        {"\n\n\n", 0},
        {" \t\n\t \n", 0},
        {"a", 1},
        {"a\nb", 2},
        {"a\r\n\r\nb\r\n", 2},
        {"\r\n", 0},
        {"\xe3\x80\x80\n", 0},                 // U+3000 alone
        {"\xc2\x85\xc2\xa0\xe2\x80\xaf\n", 0},  // U+0085, U+00A0, U+202F
        {"  x  \n", 1},
        {"\xe3\x80\x80x\xe3\x80\x80", 1},
        {"warning: a\nerror: b\n", 2},
    };
    // The loop variable is printed on failure; for the blank rows the output shows little, so the
    // expected count helps to find the row.
    for (auto [text, expected] : cases) {
        EXPECT_EQ(code_assistant::count_non_blank_lines(text), expected) << text;
    }
}

}  // namespace
