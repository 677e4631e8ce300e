// The operator tool: one command line, one exchange with the local control
// plane (or one local operation), a checked view or JSON line, an exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "headless/domain/error.hpp"
#include "headless/ipc/client.hpp"
#include "headless/operator/records.hpp"
#include "json/value.hpp"
#include "platform/program.hpp"

namespace vandrctl {

inline constexpr std::string_view USAGE =
    "Usage: vandrctl [--socket PATH] [--timeout-seconds N] COMMAND [--json]\n"
    "\n"
    "Commands:\n"
    "  status\n"
    "  health [--quiet]\n"
    "  work list [--limit 1..100]\n"
    "  work show WORK_ID\n"
    "  work run OPERATION_ID INTENT IDEMPOTENCY_KEY\n"
    "  machine inspect < typed-inspection.json\n"
    "  tresmill status\n"
    "  ets status\n"
    "\n"
    "The local run command prepares and executes a registered low-risk operation.\n"
    "CREATE_AUDIT_ARTIFACT creates a local structured lineage artifact; it does not audit attached content.\n"
    "Human acceptance is never inferred. Use the same prepared envelope for retry; a different plan with the same "
    "key is a conflict.\n";

// Printed by --help after the usage: a person who reads of the commands sent
// by name finds them there too.
inline constexpr std::string_view RAW_MODE_USAGE =
    "\n"
    "For diagnosis, one service command by name, its answer's payload printed as one JSON line:\n"
    "  --command NAME [--payload-json JSON]   (the payload is {} unless given)\n";

inline constexpr std::string_view INVALID_ARGUMENT = "VANDR_OPERATOR_INVALID_ARGUMENT";
inline constexpr std::string_view STATUS_UNAVAILABLE = "VANDR_OPERATOR_STATUS_UNAVAILABLE";
inline constexpr std::string_view AUTHORIZATION_DENIED = "VANDR_OPERATOR_AUTHORIZATION_DENIED";
inline constexpr std::string_view LOCAL_COMMAND_PREFIX = "client.local.";

// The exit statuses, as the guide's table of exit codes gives them: 0 for an
// answer (and a ready one, for the status commands), 1 for a not-ready
// answer, and for a failure the status of its code.
inline constexpr int EXIT_NOT_READY = 1;
struct ExitCodeRow {
    std::string_view code;
    int status;
};
// The error record's codes.
inline constexpr ExitCodeRow OPERATOR_EXIT_CODES[] = {
    {INVALID_ARGUMENT, 2},
    {STATUS_UNAVAILABLE, 3},
    {AUTHORIZATION_DENIED, 4},
};
// A command sent by name that the service refused, by the code of its
// answer; any other code, or an answer without one, exits 3.
inline constexpr ExitCodeRow REFUSED_ANSWER_EXIT_CODES[] = {
    {"VANDR_IPC_SECURITY_REJECTED", 4},     {"VANDR_OPERATOR_AUTHORIZATION_DENIED", 4},
    {"VANDR_IPC_MALFORMED_REQUEST", 2},     {"VANDR_OPERATOR_INVALID_ARGUMENT", 2},
    {"VANDR_OPERATOR_WORK_NOT_FOUND", 2},
};
// The exit status of an operator error code (one of OPERATOR_EXIT_CODES).
int exit_status_of(std::string_view operator_code);
// The most a machine inspection takes on standard input: the service's bound
// for the documents one inspection carries. Their text is written no longer
// than it was read, so an inspection within it also fits, with its session's
// invocation, in the service's 1 MiB request line.
inline constexpr std::size_t MACHINE_INPUT_LIMIT = 786'432;

// The operands of `work show` and `work run`: the payload member each
// becomes, what it must be, and whether an empty one (or one of white space
// only) is refused before anything is sent, as naming nothing: a work, an
// operation, a key. An empty INTENT goes to the service, which decides.
struct Operand {
    std::string_view word;    // as the usage names it
    std::string_view member;  // the payload member it becomes
    std::string_view what;    // what it must be, in the person's words
    std::size_t most_bytes;   // the service's bound, where it has one
    bool empty_names_nothing;
    bool blank_names_nothing;
};
inline constexpr Operand WORK_SHOW_OPERAND = {
    "WORK_ID", "work_id", "the id of a recorded work, as vandrctl work list names it", SIZE_MAX, true, true};
inline constexpr Operand WORK_RUN_OPERANDS[] = {
    {"OPERATION_ID", "operation_id", "a registered operation, such as CREATE_AUDIT_ARTIFACT", SIZE_MAX, true, true},
    {"INTENT", "raw_intent", "the request in words", SIZE_MAX, false, false},
    {"IDEMPOTENCY_KEY", "idempotency_key", "1 to 256 bytes", 256, true, false},
};
// Text of white space only (in the Unicode sense), the empty text included.
bool blank_text(std::string_view text);
// How a successful answer is read and printed.
enum class OperatorPayloadKind { Status, Health, TresmillStatus, EtsStatus, Generic };

struct OperatorOptions {
    std::filesystem::path socket_path;
    std::uint64_t timeout_seconds = 90;
    bool json = false;
    bool quiet = false;
    std::uint64_t limit = 25;
    bool limit_given = false;
    std::string command;
    json::Value payload = json::Object{};
    OperatorPayloadKind kind = OperatorPayloadKind::Generic;
    // The command came by name (--command), not as command words.
    bool by_name = false;
};

// Why an operand of the command words names nothing ("work show's WORK_ID is
// empty (...)"): an argument fault, refused before the service is asked.
// None for a command sent by name, whose payload the service judges.
std::optional<std::string> operand_names_nothing(const OperatorOptions& options);

// A failure that ends the run.
struct OperatorCommandError {
    std::string code;
    std::string message;
    std::uint32_t exit_code = 2;
    bool json = false;

    static OperatorCommandError invalid_argument(std::string message, bool json);
    // Security refusals are authorization denials (4); the rest is an
    // unavailable status (3).
    static OperatorCommandError from_client_error(const headless::domain::ControlPlaneError& error, bool json);
    static OperatorCommandError invalid_argument_from(const headless::domain::ControlPlaneError& error, bool json);
    static OperatorCommandError from_input_error(std::string read_error_text, bool json);
    static OperatorCommandError from_json_error(const json::Error& error, bool json);
    static OperatorCommandError status_unavailable(std::string message, bool json);

    friend bool operator==(const OperatorCommandError&, const OperatorCommandError&) = default;
};

// A client failure in the operator's words: a service that is not running or
// did not answer in time says so and names the socket.
OperatorCommandError client_failure(const headless::domain::ControlPlaneError& error, const OperatorOptions& options);

// Where a run reads and writes; the program passes its standard streams.
struct Io {
    int input_fd = 0;
    std::ostream& out;
    std::ostream& err;
};

template <class T>
using Outcome = std::expected<T, OperatorCommandError>;

// The command line after the program name, checked; the client is not made.
// An empty optional means "--help" was given and the usage printed.
Outcome<std::optional<OperatorOptions>> parse_options(std::span<const std::string> args, std::ostream& out);

// The exit status of a whole run, or the error that ends it.
Outcome<int> run(std::span<const std::string> args, Io& io);
// Runs and prints an ending error; returns the process exit status.
int main(std::span<const std::string> args, Io& io);
// How the program ends when its answer could not be written: status 3 and
// one line on standard error, which says whether the operation of a
// `work run` was carried out by then.
platform::ProgramEnd program_end();
// Marks that this run had the service carry out an operation.
void note_operation_ran();
// The JSON error document "vandr.headless-operator-error.v1" (no line feed).
std::string error_document(const OperatorCommandError& error);

// "vandrctl-<ns hex>-<pid, 8 hex>-<counter, 8 hex>".
std::string operator_request_id();

// Exit status of an answer whose status is not "OK".
int refused_exit_status(const headless::ipc::ControlPlaneResponse& response);

// Reads, checks and prints an "OK" payload; true when the service (or the
// asked component) is ready.
Outcome<bool> decode_operator_payload(const json::Value& payload, const OperatorOptions& options, std::ostream& out);
Outcome<void> check_operator_schema(std::string_view schema_version, bool json);
void print_json_line(const json::Value& value, std::ostream& out);

std::string format_readiness_name(headless::operator_::OperatorReadiness value);
std::string format_component_status(const headless::operator_::OperatorComponentStatus& component);
std::string format_count(const headless::operator_::CountProjection& count);
void render_health(const headless::operator_::OperatorHealth& health, std::ostream& out);
void render_status(const headless::operator_::OperatorStatus& status, std::ostream& out);
void render_tresmill_status(const headless::operator_::OperatorTresmillStatus& status, std::ostream& out);
void render_ets_status(const headless::operator_::OperatorEtsStatus& status, std::ostream& out);

// The local commands: work query, local run, machine inspection.
Outcome<int> run_local_command(const OperatorOptions& options, const headless::ipc::ControlPlaneClient& client,
                               Io& io);
// Keeps the newest `limit` works of a work-query result and the related
// entries of those works only.
void trim_work_list(json::Value& result, std::uint64_t limit);

}  // namespace vandrctl
