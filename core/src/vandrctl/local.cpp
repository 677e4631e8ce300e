// The local commands: they go through the client's local operation calls and
// never send their own internal names to the service.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "json/record.hpp"
#include "platform/fd_io.hpp"
#include "vandrctl/vandrctl.hpp"

namespace vandrctl {

namespace {

constexpr std::string_view kOrigin = "SCRIPT";
constexpr std::string_view kQueryOperation = "CREATE_AUDIT_ARTIFACT";
constexpr std::string_view kRelatedLists[] = {"reports", "admissions", "executions", "receipts", "closures"};
// The service's further lists of the works' own records: trimmed to the
// works kept like the lists above, but never added when absent.
constexpr std::string_view kFurtherRelatedLists[] = {"approvals", "product_assets", "source_reviews", "work_requests"};

// The local commands exit 0 once their result is printed.
Outcome<int> printed(Outcome<bool> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return 0;
}

std::string string_member(const json::Value& payload, std::string_view key) {
    const json::Value* v = payload.get(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

const std::string* string_of(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.get(key);
    return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

// A list cut shorter than the limit asked for, because one answer of the
// service carries no more works with their records, says so on standard
// error; the JSON line itself holds the total as `work_count`.
void say_cut_by_answer(const json::Value& result, const OperatorOptions& options, std::ostream& err) {
    if (options.json || !result.is_object()) return;
    const json::Value* works = result.get("works");
    const json::Value* held = result.get("work_count");
    if (works == nullptr || !works->is_array() || held == nullptr || held->kind() != json::Value::Kind::UInt) return;
    const std::uint64_t listed = works->as_array().size();
    if (listed >= options.limit || listed >= held->as_uint()) return;
    err << "vandrctl: listed the first " << listed << " of " << held->as_uint()
        << " works, the most recently changed first: one answer of the service carries no more of them with their "
           "records; vandrctl work show WORK_ID shows any other\n";
}

Outcome<int> work_query(const OperatorOptions& options, const headless::ipc::ControlPlaneClient& client, Io& io) {
    const json::Value* work_id = options.payload.get("work_id");
    std::optional<std::string> id;
    if (work_id != nullptr && work_id->is_string()) id = work_id->as_string();
    auto result = client.inspect_local_operation(kOrigin, kQueryOperation, std::move(id), std::nullopt);
    if (!result) return std::unexpected(client_failure(result.error(), options));
    const bool list = work_id == nullptr || work_id->is_null();
    if (list) trim_work_list(*result, options.limit);
    auto shown = printed(decode_operator_payload(*result, options, io.out));
    if (shown && list) say_cut_by_answer(*result, options, io.err);
    return shown;
}

// What the person gave that the service refuses a run for, in their own
// words: the words of `work run` or the payload's members. The service names
// what it checks instead, such as the session it opens for the run
// (local.session.open), a command the person never sent. None when each is
// in form.
std::optional<std::string> run_member_fault(const OperatorOptions& options) {
    std::string faults;
    for (const Operand& m : WORK_RUN_OPERANDS) {
        const json::Value* v = options.payload.get(m.member);
        std::string fault;
        if (v == nullptr) fault = "is missing";
        else if (!v->is_string()) fault = "is not a text";
        else if (v->as_string().empty()) fault = "is empty";
        else if (v->as_string().size() > m.most_bytes)
            fault = "is longer than " + std::to_string(m.most_bytes) + " bytes";
        // The service trims an intent: one of white space only is none.
        else if (m.member == "raw_intent" && blank_text(v->as_string())) fault = "holds only white space";
        else continue;
        faults += faults.empty() ? (options.by_name ? "the payload's " : "work run's ") : " and its ";
        faults += (options.by_name ? "`" + std::string(m.member) + "`" : std::string(m.word)) + " " + fault + " (" +
                  std::string(m.what) + ")";
    }
    if (faults.empty()) return std::nullopt;
    if (options.by_name)
        faults += ": client.local.run takes {\"operation_id\", \"raw_intent\", \"idempotency_key\"}, each a text, as "
                  "work run takes its words";
    return faults;
}

}  // namespace

std::optional<std::string> operand_names_nothing(const OperatorOptions& options) {
    if (options.by_name) return std::nullopt;
    std::string_view command;
    std::span<const Operand> operands;
    if (options.command == "client.local.query" && options.payload.get(WORK_SHOW_OPERAND.member) != nullptr) {
        command = "work show";
        operands = std::span<const Operand>(&WORK_SHOW_OPERAND, 1);
    } else if (options.command == "client.local.run") {
        command = "work run";
        operands = WORK_RUN_OPERANDS;
    }
    std::string faults;
    for (const Operand& m : operands) {
        const std::string given = string_member(options.payload, m.member);
        std::string fault;
        if (given.empty() && m.empty_names_nothing) fault = "is empty";
        else if (!given.empty() && blank_text(given) && m.blank_names_nothing) fault = "holds only white space";
        else continue;
        faults += faults.empty() ? std::string(command) + "'s " : " and its ";
        faults += std::string(m.word) + " " + fault + " (" + std::string(m.what) + ")";
    }
    if (faults.empty()) return std::nullopt;
    return faults;
}

namespace {

Outcome<int> local_run(const OperatorOptions& options, const headless::ipc::ControlPlaneClient& client, Io& io) {
    std::string operation_id = string_member(options.payload, "operation_id");
    std::string raw_intent = string_member(options.payload, "raw_intent");
    std::string key = string_member(options.payload, "idempotency_key");
    auto prepared = client.prepare_local_operation(kOrigin, operation_id, std::move(raw_intent),
                                                   {headless::domain::RequestedCapability::InspectRuntime}, key);
    if (!prepared) {
        // The service decides; its refusal keeps its code, and says first what
        // of the person's own it was about.
        OperatorCommandError failure = client_failure(prepared.error(), options);
        const auto& error = prepared.error();
        const bool refused_form = error.kind == headless::domain::ControlPlaneErrorKind::Protocol &&
                                  error.detail.starts_with("VANDR_IPC_MALFORMED_REQUEST");
        if (auto fault = refused_form ? run_member_fault(options) : std::nullopt)
            failure.message = *fault + " (" + failure.message + ")";
        return std::unexpected(std::move(failure));
    }
    auto result = client.execute_prepared_local_operation(std::move(prepared->second));
    if (!result) {
        OperatorCommandError failure = client_failure(result.error(), options);
        // The plan this command prepared lapsed before the service took it
        // up: nothing ran, and this command prepares a plan of its own again.
        constexpr std::string_view kPlanExpired = "VANDR_LOCAL_PLAN_EXPIRED";
        const auto& error = result.error();
        if (error.kind == headless::domain::ControlPlaneErrorKind::Protocol && error.detail.starts_with(kPlanExpired))
            if (const auto at = failure.message.find(error.detail); at != std::string::npos)
                failure.message.replace(
                    at, std::string::npos,
                    std::string(kPlanExpired) +
                        ": the plan this work run prepared expired before the service could start it (a busy or "
                        "slow store held it up); nothing ran: run the same work run again, which prepares a new "
                        "plan, and under the same IDEMPOTENCY_KEY runs the work once");
        // A write the service's disk refused while it carried the run out:
        // what it left is its retry's to say, which is safe under the same
        // key (it runs what never started, refuses what did, with the way on).
        if (result.error().kind == headless::domain::ControlPlaneErrorKind::Protocol &&
            result.error().detail.starts_with("VANDR_CONTROL_PLANE_REQUEST_FAILED: I/O failure: "))
            failure.message += "; the run may be recorded in part: the same work run, under the same IDEMPOTENCY_KEY, "
                               "answers what it left, and vandrctl work list shows its work";
        return std::unexpected(std::move(failure));
    }
    note_operation_ran();
    auto plan = json::to_value(prepared->first);
    if (!plan)
        return std::unexpected(OperatorCommandError::status_unavailable(plan.error().to_string(), options.json));
    json::Object document;
    document.insert_or_assign("prepared_plan", std::move(*plan));
    document.insert_or_assign("result", std::move(*result));
    return printed(decode_operator_payload(json::Value(std::move(document)), options, io.out));
}

// Reads to the end, but one byte past the limit at most.
std::expected<std::string, std::string> read_input(int fd) {
    std::string data;
    if (!platform::read_at_most(fd, MACHINE_INPUT_LIMIT + 1, data))
        return std::unexpected(
            headless::domain::ControlPlaneError::from_io(std::error_code(errno, std::system_category())).detail);
    return data;
}

// After the reader's own words: that they are about standard input, what it
// must hold, and, where it holds nothing, the likely cause: a command piped
// into this one that failed and printed nothing.
std::string not_an_inspection(std::string_view input) {
    const std::string must_hold =
        "machine inspect reads one machine inspection document there, a JSON object whose `operation` names its kind "
        "(vandrctl machine inspect < typed-inspection.json)";
    if (blank_text(input))
        return std::string(": standard input ") + (input.empty() ? "is empty" : "holds only white space") + ", where " +
               must_hold + "; a command piped into it that failed prints nothing";
    return ": standard input is no machine inspection: " + must_hold;
}

Outcome<int> machine_inspect(const OperatorOptions& options, const headless::ipc::ControlPlaneClient& client, Io& io) {
    auto input = read_input(io.input_fd);
    if (!input) return std::unexpected(OperatorCommandError::from_input_error(input.error(), options.json));
    if (input->size() > MACHINE_INPUT_LIMIT)
        return std::unexpected(OperatorCommandError::invalid_argument(
            "machine input exceeds transport limit: standard input holds more than " +
                std::to_string(MACHINE_INPUT_LIMIT) +
                " bytes, the most one machine inspection carries (the service's bound for its documents, which "
                "keeps the request within its 1 MiB line); inspect smaller documents",
            options.json));
    auto inspection = json::from_bytes<headless::machine::MachineInspection>(*input);
    if (!inspection) {
        auto error = OperatorCommandError::from_json_error(inspection.error(), options.json);
        error.message += not_an_inspection(*input);
        return std::unexpected(std::move(error));
    }
    auto result = client.inspect_predecessor_input(kOrigin, std::move(*inspection));
    if (!result) return std::unexpected(client_failure(result.error(), options));
    return printed(decode_operator_payload(*result, options, io.out));
}

}  // namespace

void trim_work_list(json::Value& result, std::uint64_t limit) {
    if (result.is_null()) result = json::Object{};
    // Anything but an object cannot take the lists; it is printed as it came.
    if (!result.is_object()) return;
    json::Object& body = result.as_object();
    if (body.find("works") == nullptr) body.insert_or_assign("works", json::Value());

    std::set<std::string, std::less<>> kept;
    if (json::Value* works = body.find("works"); works->is_array()) {
        auto& list = works->as_array();
        // Newest first; entries without a text time go last.
        std::stable_sort(list.begin(), list.end(), [](const json::Value& a, const json::Value& b) {
            const std::string* ta = string_of(a, "updated_at");
            const std::string* tb = string_of(b, "updated_at");
            if (ta == nullptr || tb == nullptr) return ta != nullptr && tb == nullptr;
            return *ta > *tb;
        });
        if (list.size() > limit) list.resize(static_cast<std::size_t>(limit));
        for (const auto& entry : list)
            if (const std::string* id = string_of(entry, "work_id")) kept.insert(*id);
    }

    auto keep_of_kept = [&](std::string_view name, bool add_when_absent) {
        json::Value* related = body.find(name);
        if (related == nullptr) {
            if (add_when_absent) body.insert_or_assign(std::string(name), json::Value());
            return;
        }
        if (!related->is_array()) return;
        auto& list = related->as_array();
        std::erase_if(list, [&](const json::Value& entry) {
            const std::string* id = string_of(entry, "work_id");
            return id == nullptr || !kept.contains(*id);
        });
    };
    for (std::string_view name : kRelatedLists) keep_of_kept(name, true);
    for (std::string_view name : kFurtherRelatedLists) keep_of_kept(name, false);
}

Outcome<int> run_local_command(const OperatorOptions& options, const headless::ipc::ControlPlaneClient& client,
                               Io& io) {
    if (options.command == "client.local.machine") return machine_inspect(options, client, io);
    if (options.command == "client.local.query") return work_query(options, client, io);
    if (options.command == "client.local.run") return local_run(options, client, io);
    return std::unexpected(OperatorCommandError::invalid_argument(
        "unknown local client operation: a name that begins with client.local. is one of client.local.query, "
        "client.local.run and client.local.machine (work show or list, work run and machine inspect by name)",
        options.json));
}

}  // namespace vandrctl
