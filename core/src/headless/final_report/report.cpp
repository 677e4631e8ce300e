/*
 * Turns the records of one work into a JSON report and then into text lines and a PDF. Data flows
 * one way: report() reads records through a ReportSource, gathers them into one object and seals
 * it with report_digest(); human_lines() flattens that object, and pdf() hands the lines and the
 * stored digest to the renderer. No clock is read here: the times printed are copied from the work
 * record. The digest has to come last, because it covers every other member. Absent optional
 * records become nulls, while a missing intent, or a receipt or closure that is named but not
 * found, ends the build with an error.
 */
#include "headless/final_report/report.hpp"

#include <array>
#include <utility>

#include "headless/final_report/pdf.hpp"
#include "headless/util/util.hpp"

namespace headless::final_report {

namespace {

using json::Object;
using json::Value;

// Passes a null pointer through, so lookups can be nested without a check at each level, as in
// payload, then admission, then admission_id.
const Value* member(const Value* v, std::string_view key) { return v ? v->get(key) : nullptr; }
// Keeps a key in the report even when its source is absent, so the set of top-level keys is the
// same for each report.
Value copy_or_null(const Value* v) { return v ? *v : Value(); }
// A member of another type counts as absent: a numeric id, for example, is treated like no id at
// all.
std::optional<std::string> text(const Value* v) {
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
}
// A member that is there but holds JSON null counts as absent, unlike a plain pointer test.
bool present(const Value* v) { return v && !v->is_null(); }

Object object_of(std::initializer_list<std::pair<std::string_view, Value>> members) {
    Object o;
    for (const auto& [k, v] : members) o.insert_or_assign(std::string(k), v);
    return o;
}


// The states that need both a receipt and a closure, and for which the state itself is not a
// divergence.
bool awaits_or_closed(std::string_view state) { return state == "CLOSED" || state == "AWAITING_HUMAN_ACCEPTANCE"; }

// Members printed as "<label>: <value>" after the heading, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kFacts{{
    {"Work", "work_id"},
    {"Canonical state", "canonical_work_state"},
    {"Original intent", "original_intent"},
    {"Principal", "principal"},
    {"Origin", "origin"},
    {"Started", "started_at"},
    {"Ended", "ended_at"},
    {"Execution count", "execution_count"},
    {"Validation", "validation_results"},
    {"First divergence", "first_divergence"},
    {"Report digest", "report_sha256"},
}};

// Sections: heading, then the member pretty-printed.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kSections{{
    {"Authority and admission", "authority"},
    {"Scope and resources", "scope"},
    {"Resources", "resources"},
    {"Execution summary", "execution_summary"},
    {"Mutations", "mutations"},
    {"Evidence references", "evidence_references"},
    {"Receipt", "receipt"},
    {"Closure", "closure"},
    {"Recovery", "recovery"},
    {"Product revision", "product_revision"},
}};

}  // namespace

// Returns a copy of the record. A missing map, a map that is not an object and an unknown id all
// give nothing, so the caller cannot tell them apart. The source holds the snapshot by reference,
// so the snapshot must outlive it.
std::optional<Value> SnapshotValueSource::find(std::string_view map, std::string_view id) const {
    const Value* m = snapshot_.get(map);
    if (!m || !m->is_object()) return std::nullopt;
    if (const Value* record = m->as_object().find(id)) return *record;
    return std::nullopt;
}

// A linear scan, since the map is not keyed by work id. Records without a string work_id are
// passed over.
std::optional<Value> SnapshotValueSource::local_invocation_for(std::string_view work_id) const {
    const Value* m = snapshot_.get("local_invocations");
    if (!m || !m->is_object()) return std::nullopt;
    for (const auto& [key, record] : m->as_object()) {  // members are held in ascending key order
        if (auto w = text(record.get("work_id")); w && *w == work_id) return record;
    }
    return std::nullopt;
}

// Names are matched exactly. The views returned point at string literals, so they stay valid for
// the whole run.
std::optional<std::string_view> result_for(std::string_view s) {
    if (s == "ADMISSION_DENIED" || s == "REJECTED" || s == "REVIEW_REJECTED") return "DENIED";
    if (s == "VALIDATION_FAILED") return "FAILED";
    if (s == "INTENT_INCOMPLETE" || s == "VALIDATION_BLOCKED" || s == "ESCALATED" || s == "UNKNOWN")
        return "STOP_WITH_FINDING";
    if (s == "EXECUTION_INTERRUPTED" || s == "DEFERRED" || s == "ROLLED_BACK") return "PARTIAL";
    if (s == "AWAITING_HUMAN_ACCEPTANCE") return "AUTOMATION_COMPLETED_HUMAN_ACCEPTANCE_PENDING";
    if (s == "CLOSED") return "COMPLETED";
    return std::nullopt;
}

// The optionals below own the fetched records and the raw pointers beside them only borrow, so an
// optional must not be reassigned once its pointer is taken.
std::expected<Value, Error> report(const ReportSource& src, const Value& work, const Value& event) {
    const std::string work_id = text(work.get("work_id")).value_or("");
    const std::string state = text(work.get("state")).value_or("");

    std::optional<Value> intent_record;
    if (auto id = text(work.get("intent_id"))) intent_record = src.intent(*id);
    // An intent_id that is absent or not a string ends here too, just like one the source does not
    // know.
    if (!intent_record) return std::unexpected(integrity("REPORT_INTENT_MISSING"));
    const Value* intent = &*intent_record;

    std::optional<Value> execution_record, receipt_record, closure_record;
    // An execution that cannot be found is no error, unlike a receipt or closure: the members
    // drawn from it become null.
    if (auto id = text(work.get("current_execution_id"))) execution_record = src.execution(*id);
    const auto receipt_id = text(work.get("receipt_id"));
    const auto closure_id = text(work.get("closure_id"));
    if (receipt_id) receipt_record = src.receipt(*receipt_id);
    if (closure_id) closure_record = src.closure(*closure_id);
    const Value* execution = execution_record ? &*execution_record : nullptr;
    const Value* receipt = receipt_record ? &*receipt_record : nullptr;
    const Value* closure = closure_record ? &*closure_record : nullptr;
    // A dangling id is refused in every state, whereas a work with no id at all is refused only in
    // the two states tested below.
    if (receipt_id && !receipt) return std::unexpected(integrity("REPORT_RECEIPT_MISSING"));
    if (closure_id && !closure) return std::unexpected(integrity("REPORT_CLOSURE_MISSING"));
    if (awaits_or_closed(state) && (!receipt || !closure))
        return std::unexpected(integrity("REPORT_SUCCESS_REQUIRES_RECEIPT_AND_CLOSURE"));

    const Value* payload = event.get("payload");
    std::optional<Value> admission_record;
    // The first id that leads to a record wins, in the order execution, receipt, event payload. An
    // id the source does not know falls through to the next, and a work with neither execution nor
    // receipt can still get its admission from the event.
    for (const Value* id : {member(execution, "admission_id"), member(receipt, "admission_id"),
                            member(member(payload, "admission"), "admission_id")}) {
        if (auto s = text(id)) admission_record = src.admission(*s);
        if (admission_record) break;
    }
    const Value* admission = admission_record ? &*admission_record : nullptr;

    const Value* sequence = event.get("sequence");
    // Compact JSON, so a numeric sequence 42 gives "42". It goes into both the ledger reference
    // and the report id.
    const std::string sequence_text = sequence ? sequence->to_compact() : "null";
    const std::string event_digest = text(event.get("event_digest")).value_or("");
    json::Array evidence{Value("vandr-ledger:v1|" + sequence_text + "|" + event_digest)};
    // The ledger reference stays first, and the execution's own references follow in their order,
    // without removing duplicates.
    if (const Value* refs = member(execution, "evidence_references"); refs && refs->is_array())
        for (const auto& r : refs->as_array()) evidence.push_back(r);

    const std::optional<Value> invocation_record = src.local_invocation_for(work_id);
    const Value* invocation = invocation_record ? &*invocation_record : nullptr;

    Value first_divergence;
    // An admission whose decision is anything but "ALLOW", or is missing, gives its reason code,
    // and this goes before the state. With an allowed or absent admission, VALIDATION_FAILED gives
    // "VALIDATION_FAILED", while CLOSED leaves the value unset.
    if (admission && text(admission->get("decision")) != std::optional<std::string>("ALLOW"))
        first_divergence = copy_or_null(admission->get("reason_code"));
    else if (!awaits_or_closed(state))
        first_divergence = Value(state);

    Value execution_summary;
    Value pack;
    if (execution) {
        execution_summary = object_of({
            {"execution_id", copy_or_null(execution->get("execution_id"))},
            {"state", copy_or_null(execution->get("state"))},
            {"result_digest", copy_or_null(execution->get("normalized_result_digest"))},
            {"consumer", copy_or_null(execution->get("execution_intelligence_consumption_record"))},
        });
        // The pack is known only through the execution's plan, so without an execution or a plan
        // it stays unset in "resources".
        if (const Value* plan = execution->get("runtime_neutral_execution_plan"); present(plan))
            pack = object_of({
                {"id", copy_or_null(plan->get("pack_id"))},
                {"revision", copy_or_null(plan->get("pack_revision"))},
                {"digest", copy_or_null(plan->get("pack_payload_digest"))},
            });
    }

    // The intent's source is used only when there is no invocation: an invocation lacking an
    // origin gives null.
    Value origin = invocation ? copy_or_null(invocation->get("origin")) : copy_or_null(intent->get("source"));
    // Only an absent or null summary is replaced by the fixed title; an empty string is kept.
    Value title = present(intent->get("normalized_summary")) ? *intent->get("normalized_summary")
                                                             : Value("Governed Work result");
    Value final_result;
    if (auto r = result_for(state)) final_result = Value(*r);

    Object doc;
    // The order of these calls does not affect the output, as objects sort their keys. Values
    // passed with std::move are spent, so each can be put only once.
    const auto put = [&doc](std::string_view key, Value v) { doc.insert_or_assign(std::string(key), std::move(v)); };
    put("authority", copy_or_null(admission));
    put("canonical_work_state", Value(state));
    put("closure", copy_or_null(closure));
    put("delegate", copy_or_null(member(invocation, "delegate")));
    // "end" is the time of the work's last update, and the same two values fill started_at and
    // ended_at.
    put("duration", object_of({{"start", copy_or_null(work.get("created_at"))},
                               {"end", copy_or_null(work.get("updated_at"))},
                               {"unit", "RFC3339_INTERVAL"}}));
    put("ended_at", copy_or_null(work.get("updated_at")));
    put("evidence_references", Value(std::move(evidence)));
    // Either 0 or 1: only the current execution is looked at, and it counts once it has a start
    // time.
    put("execution_count", Value(execution && present(execution->get("started_at")) ? 1 : 0));
    put("execution_summary", std::move(execution_summary));
    put("final_result", std::move(final_result));
    put("first_divergence", std::move(first_divergence));
    put("hash_scheme", HASH_SCHEME);
    put("invocation", invocation ? Value(object_of({{"request_id", copy_or_null(invocation->get("request_id"))},
                                                    {"correlation_id", copy_or_null(invocation->get("correlation_id"))},
                                                    {"operation_id", copy_or_null(invocation->get("operation_id"))},
                                                    {"plan_ref", copy_or_null(invocation->get("plan_ref"))}}))
                                 : Value());
    put("mutations", object_of({{"canonical_work_transition", copy_or_null(event.get("event_type"))},
                                {"customer_source_mutation", "NOT_PERFORMED_BY_REPORTER"}}));
    put("origin", std::move(origin));
    put("original_intent", copy_or_null(intent->get("raw_request")));
    // The intent's actor, which an admitted work's caller is; a denial the
    // service recorded with the caller it knows names that caller instead.
    // An earlier build's ledger records none, so its reports stay as made.
    const Value* caller = member(payload, CALLER_PRINCIPAL_MEMBER);
    put("principal", caller && caller->is_string() ? *caller : copy_or_null(intent->get("actor_id")));
    // Two separate revisions: that of the event's producer, and that recorded by the local
    // invocation.
    put("product_revision",
        object_of({{"implementation_sha256", copy_or_null(member(event.get("producer"), "product_revision"))},
                   {"installed_runtime", copy_or_null(member(invocation, "product_revision"))},
                   {"provenance", "CANONICAL_EVENT_PRODUCER_AT_COMMIT"}}));
    put("receipt", copy_or_null(receipt));
    put("recovery", object_of({{"owner", "VANDR_ENGINE_RUST"},
                               {"state", Value(state)},
                               {"disposition", "EXISTING_CANONICAL_RECONCILIATION_ONLY"}}));
    put("renderer_identity", native_pdf::RENDERER_IDENTITY);
    put("report_authority", "PROJECTION_OF_CANONICAL_WORK_ONLY");
    // Work "w-1" at sequence 42 gives "report-w-1-r42", so a later event of the same work gets
    // another id.
    put("report_id", Value("report-" + work_id + "-r" + sequence_text));
    put("report_sha256", "");
    put("resources", object_of({{"runtime", copy_or_null(work.get("runtime_id"))}, {"pack", std::move(pack)}}));
    put("schema_version", REPORT_SCHEMA);
    put("scope", object_of({{"customer_binding_id", copy_or_null(work.get("customer_binding_id"))},
                            {"requested_capabilities", copy_or_null(intent->get("requested_capabilities"))}}));
    put("session", copy_or_null(member(invocation, "session")));
    put("source_event", object_of({{"sequence", copy_or_null(sequence)}, {"event_digest", Value(event_digest)}}));
    put("started_at", copy_or_null(work.get("created_at")));
    put("template_identity", TEMPLATE_IDENTITY);
    put("tools", Value(json::Array{copy_or_null(work.get("runtime_id"))}));
    put("validation_results", copy_or_null(member(execution, "validation")));
    put("work_contract", object_of({{"id", copy_or_null(member(receipt, "contract_id"))},
                                    {"revision", copy_or_null(member(receipt, "work_revision"))},
                                    {"intent_schema", copy_or_null(intent->get("schema_version"))}}));
    put("work_id", Value(work_id));
    // The event's sequence, not a field of the work; the receipt's own work_revision goes under
    // work_contract above.
    put("work_revision", copy_or_null(sequence));
    put("work_title", std::move(title));

    Value out(std::move(doc));
    // Taken once all members are in place. Any member changed after this makes the stored digest
    // disagree with the report.
    std::string digest = report_digest(out);
    out.as_object().insert_or_assign("report_sha256", Value(std::move(digest)));
    return out;
}

// Works on a copy and blanks the digest member first, so a finished report gives the same value as
// it did before the digest was filled in. That allows a stored report to be checked against
// itself.
std::string report_digest(const Value& report) {
    Value blank = report;
    if (blank.is_object()) blank.as_object().insert_or_assign("report_sha256", Value(""));
    return util::sha256_prefixed(canonical_compact(blank));
}

std::vector<std::string> human_lines(const Value& report) {
    // Strings are printed bare, without quotes; other values become compact JSON on a single line,
    // and a missing member prints as "null".
    const auto shown = [&report](std::string_view key) {
        const Value* v = report.get(key);
        if (v && v->is_string()) return v->as_string();
        return v ? canonical_compact(*v) : std::string("null");
    };
    std::vector<std::string> lines;
    lines.emplace_back("Quenvale | Final Work Report");
    const Value* result = report.get("final_result");
    // A state without a mapping in result_for() leaves final_result unset, and it shows here as
    // "UNKNOWN".
    lines.push_back(result && result->is_string() ? result->as_string() : "UNKNOWN");
    lines.emplace_back();
    for (const auto& [label, key] : kFacts) lines.push_back(std::string(label) + ": " + shown(key));
    for (const auto& [heading, key] : kSections) {
        lines.emplace_back();
        lines.emplace_back(heading);
        const Value* v = report.get(key);
        const std::string pretty = v ? canonical_pretty(*v) : std::string("null");
        std::size_t from = 0;
        // Splits the indented text at its newlines, so a value printed over three lines adds three
        // entries. The last stretch has no newline after it and is pushed before the loop ends; a
        // text without newlines gives one entry.
        for (;;) {
            const std::size_t nl = pretty.find('\n', from);
            lines.push_back(pretty.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
    }
    lines.emplace_back("This report projects canonical records. Human acceptance is never inferred.");
    lines.push_back("Renderer: " + std::string(native_pdf::RENDERER_IDENTITY) + " | Template: " +
                    std::string(TEMPLATE_IDENTITY));
    return lines;
}

std::expected<std::string, Error> pdf(const Value& report, shaping::Breaks breaks) {
    const Value* digest = report.get("report_sha256");
    // The digest is taken as the report holds it and not computed again, so after a change to the
    // report the document identifier follows only once a new digest is stored.
    const std::string identity = digest && digest->is_string() ? digest->as_string() : std::string();
    return native_pdf::render(human_lines(report), identity, breaks);
}

// Objects hold their members in ascending byte order, so the value writers
// give the sorted-key forms directly.
std::string canonical_compact(const Value& v) { return v.to_compact(); }
// The indentation reaches the printed sections through human_lines(). Changing it alters the PDF
// but not the digest, which is taken over the compact form.
std::string canonical_pretty(const Value& v) { return v.to_pretty("  "); }

}  // namespace headless::final_report
