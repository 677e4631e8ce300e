// Typed checks of operator answers and their aligned text views.

#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"
#include "vandrctl/vandrctl.hpp"

namespace vandrctl {

namespace {

using namespace headless::operator_;

// The longest label in this file, "Recorded Correlations", has 21 characters, so a width of 22
// still leaves one space before its value. A longer label needs a wider column here.
constexpr std::size_t kLabelWidth = 22;

// Pads by the label's byte count: "ETS" gets 19 spaces, so its value starts in column 23. A label
// of 22 bytes or more gets no padding and its value follows directly.
void line(std::ostream& out, std::string_view label, std::string_view value) {
    out << label;
    for (std::size_t n = label.size(); n < kLabelWidth; ++n) out << ' ';
    out << value << '\n';
}

// Drops the reason code. The status view uses it for Authority and Runtime, so a reason given
// there shows only in the health view or in the JSON output.
std::string status_only(const OperatorComponentStatus& c) { return format_readiness_name(c.status); }

// Only an absent reason becomes NONE; one that is present but empty prints as an empty value.
std::string reason_or_none(const std::optional<std::string>& reason) { return reason ? *reason : "NONE"; }

const char* flag(bool b) { return b ? "true" : "false"; }

// The shared first step for the four typed kinds: convert the payload to T, then check its schema
// version. T must therefore have a schema_version member. Either failure comes back as a
// status_unavailable error that carries the caller's json flag.
template <class T>
Outcome<T> read_typed(const json::Value& payload, bool json) {
    auto record = json::from_value<T>(payload);
    if (!record)
        return std::unexpected(OperatorCommandError::status_unavailable(
            "service returned an invalid typed operator payload: " + record.error().to_string(), json));
    // This runs only once the whole record has been read, so a payload of another schema version
    // that also fails to convert is reported as an invalid payload, not as an unsupported schema.
    if (auto schema = check_operator_schema(record->schema_version, json); !schema)
        return std::unexpected(std::move(schema.error()));
    return std::move(*record);
}

}  // namespace

std::string format_readiness_name(OperatorReadiness value) { return std::string(json::enum_name(value)); }

// Gives the bare status name, or the name followed by the reason in parentheses when the component
// carries one.
std::string format_component_status(const OperatorComponentStatus& component) {
    std::string out = format_readiness_name(component.status);
    if (component.reason_code) out += " (" + *component.reason_code + ")";
    return out;
}

// A number is printed only when the state is Known and a value is present. A known zero prints
// "0", while a Known count without a value prints UNKNOWN, so a missing count never looks like
// zero.
std::string format_count(const CountProjection& count) {
    if (count.state == CountState::Known && count.value) return std::to_string(*count.value);
    return "UNKNOWN";
}

void render_health(const OperatorHealth& h, std::ostream& out) {
    out << "Quenvale Health\n\n";
    line(out, "Liveness", format_component_status(h.liveness));
    line(out, "Core Readiness", format_component_status(h.readiness));
    line(out, "Authority", format_component_status(h.authority));
    line(out, "ETS", format_component_status(h.ets));
    line(out, "Tresmill", format_component_status(h.tresmill));
    line(out, "Runtime", format_component_status(h.runtime));
    line(out, "General Work", format_component_status(h.general_work));
    line(out, "Product Asset Work", format_component_status(h.product_asset_work));
    line(out, "Snapshot Revision", std::to_string(h.snapshot_revision));
}

void render_status(const OperatorStatus& s, std::ostream& out) {
    out << "Quenvale Headless\n\n";
    line(out, "Service", json::enum_name(s.service_state));
    line(out, "Readiness", format_readiness_name(s.readiness));
    line(out, "Authority", status_only(s.authority));
    line(out, "ETS", format_component_status(s.ets));
    line(out, "Tresmill", format_component_status(s.tresmill));
    line(out, "Runtime", status_only(s.runtime));
    out << '\n';
    line(out, "Active Work", format_count(s.active_work));
    line(out, "Blocked Work", format_count(s.blocked_work));
    line(out, "Total Work", format_count(s.total_work));
    line(out, "Last Receipt", s.last_receipt_ref ? *s.last_receipt_ref : "NOT_AVAILABLE");
    line(out, "Snapshot Revision", std::to_string(s.snapshot_revision));
}

void render_tresmill_status(const OperatorTresmillStatus& s, std::ostream& out) {
    out << "Quenvale Tresmill\n\n";
    line(out, "Readiness", format_readiness_name(s.status));
    line(out, "Reason", reason_or_none(s.reason_code));
    line(out, "Binding Configured", flag(s.binding_configured));
    line(out, "Recorded Assets", format_count(s.recorded_asset_count));
    line(out, "Snapshot Revision", std::to_string(s.snapshot_revision));
}

void render_ets_status(const OperatorEtsStatus& s, std::ostream& out) {
    out << "Quenvale ETS\n\n";
    line(out, "Readiness", format_readiness_name(s.status));
    line(out, "Reason", reason_or_none(s.reason_code));
    line(out, "Binding Configured", flag(s.binding_configured));
    line(out, "Recorded Correlations", format_count(s.recorded_correlation_count));
    line(out, "Snapshot Revision", std::to_string(s.snapshot_revision));
}

// The version must equal OPERATOR_SCHEMA exactly; there is no range or prefix match. read_typed
// applies this to each typed answer, while Generic payloads do not pass through it.
Outcome<void> check_operator_schema(std::string_view schema_version, bool json) {
    if (schema_version == OPERATOR_SCHEMA) return {};
    return std::unexpected(
        OperatorCommandError::status_unavailable("unsupported operator schema " + std::string(schema_version), json));
}

void print_json_line(const json::Value& value, std::ostream& out) { out << value.to_compact() << '\n'; }

// Each typed case finishes its checks before it writes, so a refused payload leaves the output
// untouched. With JSON asked for, the received payload is printed rather than the typed record
// built from it. The returned bool is the readiness verdict and does not depend on the output
// form.
Outcome<bool> decode_operator_payload(const json::Value& payload, const OperatorOptions& options, std::ostream& out) {
    const bool json = options.json;
    switch (options.kind) {
        case OperatorPayloadKind::Status: {
            auto s = read_typed<OperatorStatus>(payload, json);
            if (!s) return std::unexpected(std::move(s.error()));
            // Only the status answer has this check; the other typed kinds stop at the schema
            // version.
            if (s->interface != "HEADLESS")
                return std::unexpected(OperatorCommandError::status_unavailable("operator interface is not HEADLESS", json));
            if (json) print_json_line(payload, out);
            else render_status(*s, out);
            return s->readiness == OperatorReadiness::Ready;
        }
        case OperatorPayloadKind::Health: {
            auto h = read_typed<OperatorHealth>(payload, json);
            if (!h) return std::unexpected(std::move(h.error()));
            // Quiet suppresses the text view alone: with both JSON and quiet set, the line is
            // still printed.
            if (json) print_json_line(payload, out);
            else if (!options.quiet) render_health(*h, out);
            // Liveness and core readiness must both be Ready. The other components, such as ETS or
            // Runtime, are shown but do not change the result.
            return h->liveness.status == OperatorReadiness::Ready && h->readiness.status == OperatorReadiness::Ready;
        }
        case OperatorPayloadKind::TresmillStatus: {
            auto t = read_typed<OperatorTresmillStatus>(payload, json);
            if (!t) return std::unexpected(std::move(t.error()));
            if (json) print_json_line(payload, out);
            else render_tresmill_status(*t, out);
            return t->status == OperatorReadiness::Ready;
        }
        case OperatorPayloadKind::EtsStatus: {
            auto e = read_typed<OperatorEtsStatus>(payload, json);
            if (!e) return std::unexpected(std::move(e.error()));
            if (json) print_json_line(payload, out);
            else render_ets_status(*e, out);
            return e->status == OperatorReadiness::Ready;
        }
        // Generic answers leave the switch for the shared print below: they come out as a JSON
        // line even without the json option, and they count as ready because no typed status is
        // read from them.
        case OperatorPayloadKind::Generic:
            break;
    }
    print_json_line(payload, out);
    return true;
}

}  // namespace vandrctl
