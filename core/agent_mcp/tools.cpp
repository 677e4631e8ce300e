// The tool dispatcher: one native operation per tool, its outcome projected
// into the six-member tool result. It submits no work and writes no file.
#include "agent_mcp/tools.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_mcp/tools_vede.hpp"
#include "error/fail.hpp"
#include "headless/ipc/client.hpp"
#include "integration_helper/r2/stages.hpp"
#include "integration_helper/r2/vocabulary.hpp"
#include "platform/printable.hpp"
#include "sdk_engine/engine.hpp"

namespace agent_mcp::tools {

namespace {

using Fail = std::unexpected<std::string>;

// A tool that reads a declared input and was given none: the binding reads
// every input its request names, so only a request without one gets here.
Fail no_input(std::string_view tool_id, std::string_view key) {
    // The key is the name of the request member, not the id it holds, so the agent reads which
    // member to fill: "quenvale.sdk.analyze reads the input its request's input_id names, and none
    // was read".
    return error::fail("DECLARED_INPUT_MISSING",
                       std::string(tool_id) + " reads the input its request's " + std::string(key) + " names, and none was read");
}

// The input the request's `key` names, as a refusal of its bytes says it:
// its id and file where the registration declares it.
std::string input_named(const server::CallArguments& call, const server::Registration& registration,
                        std::string_view key) {
    // Refusal text must come out whatever the request holds, so an id that is absent, not a text
    // or not declared in the registration falls back to the plain phrase instead of failing.
    const json::Value* id = call.request.get(key);
    const std::string which = "the input the request's " + std::string(key) + " names";
    if (!id || !id->is_string()) return which;
    auto declared = registration.inputs.find(id->as_string());
    if (declared == registration.inputs.end()) return which;
    return which + ", \"" + id->as_string() + "\" (" +
           (registration.workspace_root / declared->second.relative_path).string() + ")";
}

// Copies the member out, with null standing for an absent one, so the documents built from it keep
// the same members whatever the source left out.
json::Value member_or_null(const json::Value& payload, std::string_view key) {
    const json::Value* v = payload.get(key);
    return v ? *v : json::Value();
}

// Sends one command under the call's own operation_ref and projects the reply. Only a failed
// exchange is an error of the call; a reply that carries an error is still a result, with that
// error's code as its reason.
std::expected<json::Value, std::string> control_plane_query(std::string_view command, json::Value payload,
                                                            const server::CallArguments& call,
                                                            const std::string& socket) {
    headless::ipc::ControlPlaneRequest request{"vandr.control-plane-request.v1", call.operation_ref,
                                               std::string(command), std::move(payload)};
    headless::ipc::ControlPlaneClient client(socket, std::chrono::seconds(5));
    auto response = client.send(std::move(request));
    if (!response) {
        // Why (no service there, another user's service, a socket path too
        // long for one), with the way on, for the host's log.
        auto why = headless::ipc::unreachable_service(response.error(), socket);
        // This more specific sentence replaces the one found above, and names the registration
        // member to correct.
        if (auto another = headless::ipc::another_users_service(response.error()))
            why = another->sentence(socket, "in the registration's control_plane_socket");
        // When neither helper recognised the failure, the client's own error text is used, so the
        // refusal still carries a cause.
        return error::fail("CONTROL_PLANE_READ_NOT_OBSERVED", why ? *why : response.error().to_string());
    }
    // Only the payload is moved out; the status and error of the response are still read below.
    json::Value cleaned = std::move(response->payload);
    if (cleaned.is_object()) {
        auto& o = cleaned.as_object();
        // Drops request_summary from each object in items and, below, from the top level:
        // {"items":[{"work_id":"w","request_summary":"s"}]} leaves {"items":[{"work_id":"w"}]}.
        // Deeper copies are not searched for. The items pointer leads into o, so it is used before
        // o itself is changed.
        if (json::Value* items = o.find("items"); items && items->is_array())
            for (auto& item : items->as_array())
                if (item.is_object()) item.as_object().erase("request_summary");
        o.erase("request_summary");
    }
    json::Value reason = response->error ? json::Value(response->error->code) : json::Value();
    // Both references are copied out before the call below moves cleaned away. Written as
    // arguments there, they could be evaluated after the move and read an emptied payload, since
    // C++ leaves the order of arguments open.
    json::Value work = member_or_null(cleaned, "work_id");
    json::Value receipt = member_or_null(cleaned, "receipt_ref");
    return tool_result(json::Value(response->status), std::move(reason), std::move(cleaned), std::move(work),
                       json::Value(), std::move(receipt));
}

// Answered from the registration alone, with no service asked: control_plane_configured says that
// a socket is named, not that anything listens on it. It therefore works without a control plane.
json::Value setup_status(const server::Registration& registration) {
    json::Object p;
    p.insert_or_assign("control_plane_configured", json::Value(registration.control_plane_socket.has_value()));
    p.insert_or_assign("execution_authority", json::Value("NONE"));
    p.insert_or_assign("native_return", json::Value("REGISTRATION_AND_RELEASE_CATALOG_VERIFIED"));
    p.insert_or_assign("product_binding_verified", json::Value(false));
    p.insert_or_assign("runtime_skill_loading_verified", json::Value(false));
    p.insert_or_assign("workspace_id", json::Value(registration.workspace_id));
    return tool_result(nullptr, nullptr, json::Value(std::move(p)), nullptr, nullptr, nullptr);
}

// The engine's analysis in memory; its refusal is a result, not a denial.
json::Value sdk_analyze(std::string_view request) {
    auto analysis = sdk_engine::analyze_bytes(request);
    json::Object p;
    if (!analysis) {
        p.insert_or_assign("native_return", json::Value("Err"));
        // The engine's reason code goes in the reason member and the payload says only "Err";
        // status stays null, as it does on success, so a reader tells the two apart by
        // native_return or reason.
        return tool_result(nullptr, json::Value(std::string(sdk_engine::reason_code(analysis.error()))),
                           json::Value(std::move(p)), nullptr, nullptr, nullptr);
    }
    auto value = json::to_value(*analysis);
    p.insert_or_assign("analysis", value ? std::move(*value) : json::Value());
    p.insert_or_assign("native_return", json::Value("Ok"));
    return tool_result(nullptr, nullptr, json::Value(std::move(p)), nullptr, nullptr, nullptr);
}

// An onboarding envelope as a tool result: a refusal is an envelope with a
// denying status, never an error of the call.
json::Value onboarding_result(const integration_helper::r2::Envelope& e) {
    // These two keep every payload member present: an optional without a value becomes null, and
    // an empty list becomes an empty array.
    auto text_or_null = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
    auto texts = [](const std::vector<std::string>& v) {
        json::Array a;
        for (const auto& t : v) a.emplace_back(t);
        return json::Value(std::move(a));
    };
    json::Object p;
    p.insert_or_assign("schema_version", json::Value(e.schema_version));
    p.insert_or_assign("integration_id", text_or_null(e.integration_id));
    p.insert_or_assign("integration_revision",
                       e.integration_revision ? json::Value(*e.integration_revision) : json::Value());
    p.insert_or_assign("candidate_digest_sha256", text_or_null(e.candidate_digest_sha256));
    p.insert_or_assign("lifecycle_stage", e.lifecycle_stage ? json::Value(std::string(json::enum_name(*e.lifecycle_stage)))
                                                            : json::Value());
    p.insert_or_assign("next_required_actions", texts(e.next_required_actions));
    p.insert_or_assign("requires_human_action", json::Value(e.requires_human_action));
    p.insert_or_assign("requires_engine_decision", json::Value(e.requires_engine_decision));
    p.insert_or_assign("evidence_references", texts(e.evidence_references));
    p.insert_or_assign("product_revision", json::Value(e.product_revision));
    p.insert_or_assign("scope", json::Value(e.scope));
    // The candidate digest appears twice, in the payload and as the candidate reference, both null
    // when the envelope has none. Unlike the other local tools here, status and reason are filled
    // on success too.
    return tool_result(json::Value(std::string(json::enum_name(e.status))),
                       json::Value(std::string(json::enum_name(e.reason))), json::Value(std::move(p)), nullptr,
                       text_or_null(e.candidate_digest_sha256), nullptr);
}

}  // namespace

// Joins names as a sentence would: three give "a, b and c", one stands alone, none gives an empty
// text.
std::string listed(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 16;
    std::string text;
    const std::size_t shown = std::min(names.size(), kShown);
    // The " and " is for the true last name only. With 18 names the loop ends at the sixteenth, so
    // commas join all it shows and the line below adds " and 2 more".
    for (std::size_t i = 0; i < shown; ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
    return text;
}

// Callers' sentences must read well with either form: 80 bytes or fewer appear between quotes, 81
// give "of 81 bytes", as in "the tool of 81 bytes is not one". Nothing in the text is escaped
// here.
std::string quoted(std::string_view text) {
    if (text.size() <= 80) return "\"" + std::string(text) + "\"";
    return "of " + std::to_string(text.size()) + " bytes";
}

// Says what was found where another kind of value was wanted. Numbers are shown in full, but a
// text only by its size, so its content is not repeated in a message.
std::string kind_text(const json::Value& v) {
    switch (v.kind()) {
        case json::Value::Kind::Null: return "null";
        case json::Value::Kind::Bool: return v.as_bool() ? "true" : "false";
        case json::Value::Kind::UInt: return "the integer " + v.to_compact();
        case json::Value::Kind::Int: return "the negative integer " + v.to_compact();
        case json::Value::Kind::Float: return "a number with a fraction or exponent (" + v.to_compact() + ")";
        case json::Value::Kind::String: return "a text of " + std::to_string(v.as_string().size()) + " bytes";
        case json::Value::Kind::Array: return "an array";
        case json::Value::Kind::Object: return "an object";
    }
    // The switch has no default, so every kind needs its own case; this return covers a value
    // outside the enumeration.
    return "a value";
}

// The limit counts bytes, and the dots come on top of it, so the result is at most 243 bytes long.
std::string clipped(std::string_view text) {
    constexpr std::size_t kShown = 240;
    if (text.size() <= kShown) return std::string(text);
    // The byte at end is the first one dropped, and exists because the text is longer than 240. If
    // a two-byte UTF-8 character fills bytes 239 and 240, byte 240 is a continuation byte, so end
    // steps back to 239 and the whole character goes.
    std::size_t end = kShown;
    // Never inside a character: back to the start of the one at the cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

// The tool and message pass through printable, but code is written as given, so it has to be plain
// text already.
void tell_host(std::string_view tool, std::string_view code, std::string_view message) {
    // What names the line (a tool name the agent sent) is shown as safely
    // as what it says.
    std::string line = "vandr-agent-mcp: " + platform::printable(tool) + ": " + std::string(code);
    if (!message.empty()) line += ": " + platform::printable(message);
    line += '\n';
    // The line is built whole and written in one insertion, then flushed, so it is out before the
    // server goes on.
    std::cerr << line << std::flush;
}

// All six members are present in every result, null where there is nothing to say. The parameters
// share one type and their order differs from that of the insertions below, so swapped arguments
// would still compile: check each call against this signature.
json::Value tool_result(json::Value status, json::Value reason, json::Value payload, json::Value work_reference,
                        json::Value candidate_reference, json::Value receipt_reference) {
    json::Object o;
    o.insert_or_assign("candidate_reference", std::move(candidate_reference));
    o.insert_or_assign("payload", std::move(payload));
    o.insert_or_assign("reason", std::move(reason));
    o.insert_or_assign("receipt_reference", std::move(receipt_reference));
    o.insert_or_assign("status", std::move(status));
    o.insert_or_assign("work_reference", std::move(work_reference));
    return json::Value(std::move(o));
}

// Picks the operation by the tool's name. The inputs map is keyed by request member, such as
// "input_id", not by the id that member holds. An error returned here means the call could not be
// carried out; an operation's own refusal may come back as a result.
std::expected<json::Value, std::string> execute(std::string_view tool_id, const server::CallArguments& call,
                                                const std::map<std::string, std::string>& inputs,
                                                const server::Registration& registration) {
    // This goes by prefix, ahead of the exact names: an unknown quenvale.headless name gets this
    // refusal without a socket, and TOOL_NOT_REGISTERED with one.
    if (tool_id.starts_with("quenvale.headless.") && !registration.control_plane_socket)
        return error::fail("CONTROL_PLANE_NOT_CONFIGURED",
                           "the registration names no control_plane_socket, so " + std::string(tool_id) +
                               " has no service to ask: register again with control_plane_socket naming the socket "
                               "vandr-control-plane listens on");
    if (tool_id == "quenvale.setup.status") return setup_status(registration);

    const json::Value& request = call.request;
    // Empty when no socket is registered, which only the tools that never use it can meet, as the
    // check above has turned the headless ones away.
    const std::string socket = registration.control_plane_socket.value_or("").native();
    if (tool_id == "quenvale.headless.health")
        return control_plane_query("operator.health", json::Value(json::Object{}), call, socket);
    if (tool_id == "quenvale.headless.status")
        return control_plane_query("operator.status", json::Value(json::Object{}), call, socket);
    if (tool_id == "quenvale.headless.work_list") {
        json::Object p;
        // A request without a limit is sent on with null, not refused here.
        p.insert_or_assign("limit", member_or_null(request, "limit"));
        return control_plane_query("operator.work.list", json::Value(std::move(p)), call, socket);
    }
    if (tool_id == "quenvale.headless.work_show") {
        json::Object p;
        // The request's work_reference becomes the command's work_id.
        p.insert_or_assign("work_id", member_or_null(request, "work_reference"));
        return control_plane_query("operator.work.show", json::Value(std::move(p)), call, socket);
    }

    // The pointer leads into the caller's map, so nothing is copied, and null means that no input
    // was read for that member.
    auto input = [&](const char* key) -> const std::string* {
        auto it = inputs.find(key);
        return it == inputs.end() ? nullptr : &it->second;
    };
    if (tool_id == "quenvale.vede.validate_snapshot") {
        const std::string* bytes = input("input_id");
        if (!bytes) return no_input(tool_id, "input_id");
        return validate_snapshot(*bytes, input_named(call, registration, "input_id"), registration);
    }
    if (tool_id == "quenvale.vede.compare") {
        const std::string* before = input("before_input_id");
        if (!before) return no_input(tool_id, "before_input_id");
        // Only the first snapshot is required: a missing second one is passed on as nullopt, and
        // the comparison decides what that means.
        const std::string* after = input("after_input_id");
        return compare_snapshots({*before, input_named(call, registration, "before_input_id")},
                                 after ? std::optional<NamedInput>(NamedInput{*after, input_named(call, registration,
                                                                                                  "after_input_id")})
                                       : std::nullopt);
    }
    if (tool_id == "quenvale.sdk.analyze") {
        const std::string* bytes = input("input_id");
        if (!bytes) return no_input(tool_id, "input_id");
        return sdk_analyze(*bytes);
    }
    if (tool_id.starts_with("quenvale.integration_helper.")) {
        constexpr std::string_view prefix = "quenvale.integration_helper.";
        // The names are what follows the prefix, and need not match the operation's: "status" runs
        // GetCandidateStatus. A new helper tool needs a row here.
        static constexpr std::pair<std::string_view, integration_helper::r2::Operation> helper_ops[] = {
            {"discover", integration_helper::r2::Operation::Discover},
            {"normalize", integration_helper::r2::Operation::Normalize},
            {"validate", integration_helper::r2::Operation::Validate},
            {"prepare", integration_helper::r2::Operation::Prepare},
            {"status", integration_helper::r2::Operation::GetCandidateStatus}};
        for (const auto& [name, operation] : helper_ops) {
            // The rest of the name must match a row whole. If none does, the loop ends and control
            // falls through to the refusal at the end.
            if (tool_id.substr(prefix.size()) != name) continue;
            const std::string* bytes = input("input_id");
            if (!bytes) return no_input(tool_id, "input_id");
            return onboarding_result(integration_helper::r2::operate_bytes(operation, *bytes));
        }
    }
    return error::fail("TOOL_NOT_REGISTERED", "the tool " + quoted(tool_id) + " is not one this server runs");
}

}  // namespace agent_mcp::tools
