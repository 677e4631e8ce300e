/*
 * Turns the command line of vandrctl into one request to the control-plane service and its answer
 * into output and an exit status. main calls run, which has parse_options fill an OperatorOptions,
 * then sends the command itself or hands a local one to run_local_command. Words are matched
 * against small command tables, and the same tables word the help given when nothing matches.
 * Failures travel back as OperatorCommandError values, whose exit status comes from their code,
 * and main prints them as text or as JSON. Two atomics are shared across calls: the request
 * counter and the note that an operation ran.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/config.hpp"
#include "headless/ipc/client.hpp"
#include "json/record.hpp"
#include "json/utf8.hpp"
#include "platform/printable.hpp"
#include "vandrctl/vandrctl.hpp"

namespace vandrctl {

using platform::printable;

namespace {

using headless::domain::ControlPlaneError;
using Kind = headless::domain::ControlPlaneErrorKind;

// Starts at 1 and is raised once for each request id, so two ids made within the same clock tick
// of one process still differ.
std::atomic<std::uint64_t> g_request_counter{1};

// One optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // One sign is dropped, so "+5" reads as 5, while "+" alone is left empty and "++5" fails at
    // the second sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With
        // 1844674407370955161 read so far, a last digit 5 gives a bound of 1844674407370955161 and
        // passes as the largest 64-bit value; a last digit 6 lowers the bound by one and is
        // refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// One code point at i; a truncated sequence counts as one byte.
char32_t decode_at(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone decides how many bytes follow, and continuation bytes are not checked
    // here. parse_options has refused arguments that are not valid UTF-8 before it decodes any of
    // them.
    std::size_t extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    if (i + extra >= s.size()) extra = 0;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // Each following byte adds its low six bits. The bytes E2 80 89 start as 2, become 0x80 and
    // then 0x2009, which is_unicode_whitespace counts as blank.
    for (std::size_t k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // The index always moves by at least one byte, which is what ends the loop in blank_text.
    i += 1 + extra;
    return c;
}

// Takes whole code points rather than bytes, so blanks outside ASCII, such as the no-break space
// 0xA0, count as well.
bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}


// One command without operands: the words typed, the service command they stand for, and the kind
// that tells how its answer is read. The views do not own their text, so rows must be built from
// string literals or other text that lives as long.
struct CommandRow {
    std::vector<std::string_view> words;
    std::string_view command;
    OperatorPayloadKind kind;
};

// Operator commands whose payload is an empty object; the work commands take
// their words as members.
const std::vector<CommandRow>& fixed_commands() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid. A row added here is also picked up by resolve_words and by the advice that
    // command_grammar feeds.
    static const std::vector<CommandRow> rows = {
        {{"status"}, "operator.status", OperatorPayloadKind::Status},
        {{"health"}, "operator.health", OperatorPayloadKind::Health},
        {{"tresmill", "status"}, "operator.tresmill.status", OperatorPayloadKind::TresmillStatus},
        {{"ets", "status"}, "operator.ets.status", OperatorPayloadKind::EtsStatus},
        {{"work", "list"}, "client.local.query", OperatorPayloadKind::Generic},
        {{"machine", "inspect"}, "client.local.machine", OperatorPayloadKind::Generic},
    };
    return rows;
}

// Fills command, payload and kind when the words are a complete command. On false the options are
// left as they were, and the caller turns the words into an error message.
bool resolve_words(const std::vector<std::string>& words, OperatorOptions& options) {
    for (const auto& row : fixed_commands()) {
        // Comparing with both end iterators makes the lengths count too: "status now" does not
        // match the row "status".
        if (std::equal(words.begin(), words.end(), row.words.begin(), row.words.end())) {
            options.command = std::string(row.command);
            options.payload = json::Object{};
            options.kind = row.kind;
            return true;
        }
    }
    json::Object payload;
    if (words.size() == 3 && words[0] == "work" && words[1] == "show") {
        payload.insert_or_assign(std::string(WORK_SHOW_OPERAND.member), words[2]);
        options.command = "client.local.query";
    } else if (words.size() == 5 && words[0] == "work" && words[1] == "run") {
        // The operands follow the two command words, so operand i is words[2 + i]. Five words
        // leave room for three operands; a longer table would read past the end unless the size
        // test above changes with it.
        for (std::size_t i = 0; i < std::size(WORK_RUN_OPERANDS); ++i)
            payload.insert_or_assign(std::string(WORK_RUN_OPERANDS[i].member), words[2 + i]);
        options.command = "client.local.run";
    } else {
        return false;
    }
    options.payload = std::move(payload);
    options.kind = OperatorPayloadKind::Generic;
    return true;
}

// The words as given, joined with blanks; a word that is empty or of white
// space only is shown in quotes, which a bare join would leave unseen.
std::string join(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        // The quotes mark blank words only and nothing inside a word is escaped, so the result is
        // for reading, not for splitting into words again.
        out += blank_text(words[i]) ? "\"" + words[i] + "\"" : words[i];
    }
    return out;
}

// The operands a command takes after its words, as the usage names them.
struct CommandGrammar {
    // Neither member owns what it refers to: the views point at literal text and the span at an
    // operand table, so both must outlive the row.
    std::vector<std::string_view> words;
    std::span<const Operand> operands;
};

// Joins the fixed commands, with no operands, to the two that take some. A command that
// resolve_words handles apart from the fixed rows needs its own row here too, or the advice on
// wrong words will not know it.
std::vector<CommandGrammar> command_grammar() {
    std::vector<CommandGrammar> rows;
    for (const auto& row : fixed_commands()) rows.push_back({row.words, {}});
    // A single operand is passed as a span of length one, so callers can loop over it as they do
    // over the table of work run.
    rows.push_back({{"work", "show"}, std::span<const Operand>(&WORK_SHOW_OPERAND, 1)});
    rows.push_back({{"work", "run"}, WORK_RUN_OPERANDS});
    return rows;
}

std::string head_of(const CommandGrammar& row) {
    std::string out;
    for (std::string_view w : row.words) out += (out.empty() ? "" : " ") + std::string(w);
    return out;
}

std::string operands_of(const CommandGrammar& row) {
    std::string out;
    for (const Operand& m : row.operands) out += (out.empty() ? "" : " ") + std::string(m.word);
    return out;
}

bool starts_with_words(const std::vector<std::string>& words, const std::vector<std::string_view>& head) {
    // The size test must come first, because this form of std::equal reads as many words as the
    // head has and would run past a shorter list.
    return words.size() >= head.size() && std::equal(head.begin(), head.end(), words.begin());
}

// What a person who gave these words meant, where the words begin a known
// command or are the first of several: what is missing or too many, and the
// way on.
std::string way_on_for(const std::vector<std::string>& words) {
    // Called once resolve_words has failed, so a row whose words match here has the wrong number
    // of operands; the exact number would have been accepted. The text returned starts with its
    // own punctuation, because it is appended directly to the words given.
    const auto rows = command_grammar();
    for (const auto& row : rows) {
        if (!starts_with_words(words, row.words)) continue;
        const std::size_t given = words.size() - row.words.size();
        const std::size_t takes = row.operands.size();
        // Covers words such as "status now", where the command is complete and everything after it
        // is too much.
        if (takes == 0) return ": " + head_of(row) + " takes no further words; vandrctl --help lists the commands";
        std::string out = ": " + head_of(row) + " takes " + operands_of(row) + ", " + std::to_string(takes) +
                          (takes == 1 ? " word" : " words") + ", and " + std::to_string(given) +
                          (given == 1 ? " was" : " were") + " given";
        // Operands are taken in order, so the missing ones are the last. After "work run A" one of
        // three is given, and the loop names the second and third with what each is.
        if (given < takes) {
            std::string missing;
            for (std::size_t i = given; i < takes; ++i)
                missing += (missing.empty() ? "" : " and ") + std::string(row.operands[i].word) + " (" +
                           std::string(row.operands[i].what) + ")";
            return out + ": " + missing + (takes - given == 1 ? " is" : " are") + " missing";
        }
        // More words than operands often means that a text with blanks was not quoted, so the
        // advice shows a full command with quotes.
        if (takes > 1)
            return out + ": put a word that holds blanks in quotes, as in vandrctl work run CREATE_AUDIT_ARTIFACT "
                         "\"Record an audit artifact\" KEY";
        return out + ": give one";
    }
    // The first word of several commands, alone or with a word none takes.
    std::string choices;
    // Decides the wording below: "work" begins several commands and gets "one of", while "ets"
    // begins one and is simply told what it takes.
    std::size_t count = 0;
    for (const auto& row : rows)
        if (!words.empty() && row.words.size() > 1 && row.words[0] == words[0]) {
            // Cuts the first word and the blank after it, so "ets status" is offered as "status".
            // The row has more than one word, so there is always something left.
            std::string rest = head_of(row).substr(words[0].size() + 1);
            if (!row.operands.empty()) rest += " " + operands_of(row);
            choices += (choices.empty() ? "" : ", ") + rest;
            ++count;
        }
    if (count > 0) return ": " + words[0] + " takes " + (count > 1 ? "one of " : "") + choices;
    return "; vandrctl --help lists the commands";
}

std::string unknown_command(const std::vector<std::string>& words) {
    std::string message = "unknown command " + join(words);
    // Blank words are handled before any advice is sought, since counting them as operands would
    // give a misleading number of words.
    if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return blank_text(w); }))
        return message + " (a word of it is empty or white space only; vandrctl --help lists the commands)";
    return message + way_on_for(words);
}

// What an option's value must be, after the given value that is not it.
std::string not_one(std::string_view head, const std::string& value, std::string_view way_on) {
    // With the head "--limit requires an integer" and the value "ten" this gives: --limit requires
    // an integer: "ten" is not one; followed by the way on. An empty value is said to be empty
    // instead.
    return std::string(head) + ": \"" + value + "\" " + (value.empty() ? "is empty" : "is not one") + "; " +
           std::string(way_on);
}

// `work list` is a work query without a work id.
bool is_work_list(const OperatorOptions& options) {
    if (options.command != "client.local.query") return false;
    // Reads the payload rather than the words typed, so a query sent through --command is judged
    // alike. A work_id of null counts as none.
    const json::Value* work_id = options.payload.get("work_id");
    return work_id == nullptr || work_id->is_null();
}

}  // namespace

// True for empty text, as no code point contradicts it. Callers rely on this to treat empty and
// white-space words as one case.
bool blank_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (!is_unicode_whitespace(decode_at(text, i))) return false;
    return true;
}

int exit_status_of(std::string_view operator_code) {
    for (const auto& row : OPERATOR_EXIT_CODES)
        if (row.code == operator_code) return row.status;
    // A code without a row gets the status of STATUS_UNAVAILABLE. The table must therefore keep a
    // row for that code, or this call would repeat without end.
    return exit_status_of(STATUS_UNAVAILABLE);
}

namespace {

// The named constructors below go through here, so the exit status is looked up from the code and
// the two cannot disagree.
OperatorCommandError operator_error(std::string_view code, std::string message, bool json) {
    return {std::string(code), std::move(message), static_cast<std::uint32_t>(exit_status_of(code)), json};
}

}  // namespace

OperatorCommandError OperatorCommandError::invalid_argument(std::string message, bool json) {
    return operator_error(INVALID_ARGUMENT, std::move(message), json);
}

OperatorCommandError OperatorCommandError::status_unavailable(std::string message, bool json) {
    return operator_error(STATUS_UNAVAILABLE, std::move(message), json);
}

OperatorCommandError OperatorCommandError::from_client_error(const ControlPlaneError& error, bool json) {
    // Two kinds of client error mean a refusal of access and get the authorization code; the rest
    // count as the service being unavailable.
    if (error.kind == Kind::Security || error.kind == Kind::OperatorAuthorizationDenied)
        return operator_error(AUTHORIZATION_DENIED, error.to_string(), json);
    return status_unavailable(error.to_string(), json);
}

// The first matching case decides, and the cases go from particular to general: another user's
// service, a folder that may not be entered, an unreachable service, a timeout, then the plain
// mapping by kind. A new case must stand before any broader one that would also match it.
OperatorCommandError client_failure(const ControlPlaneError& error, const OperatorOptions& options) {
    // Some cases can be told apart only by the text of the error, so the checks below depend on
    // the client keeping the "(os error N)" wording in its detail.
    auto mentions = [&](std::string_view what) { return error.detail.find(what) != std::string::npos; };
    const std::string socket = options.socket_path.string();
    // Another user's service, seen from either side (a socket another user
    // owns, or one in a folder of another's this user may not enter), by the
    // client's one rule: refused as a security matter, saying whose it is
    // and the way to this user's own.
    if (auto another = headless::ipc::another_users_service(error))
        return operator_error(AUTHORIZATION_DENIED, another->sentence(options.socket_path, "with --socket"), options.json);
    // A folder of this user's own that it may not enter is refused alike,
    // in the client's words, which say how to open it again.
    if (error.kind == Kind::Runtime && error.detail.starts_with("CONTROL_PLANE_UNAVAILABLE") &&
        mentions("(os error 13)"))
        return operator_error(AUTHORIZATION_DENIED, error.to_string(), options.json);
    if (auto unreachable = headless::ipc::unreachable_service(error, options.socket_path))
        return OperatorCommandError::status_unavailable(std::move(*unreachable), options.json);
    // On Linux 11 is EAGAIN, which a socket with a receive timeout reports when the time runs out,
    // and 110 is ETIMEDOUT. Both are told as a timeout with the seconds that were in force.
    if (error.kind == Kind::Io && (mentions("(os error 11)") || mentions("(os error 110)")))
        return OperatorCommandError::status_unavailable(
            "timed out after " + std::to_string(options.timeout_seconds) +
                " s waiting for the control-plane service at " + socket + " (see --timeout-seconds)",
            options.json);
    return OperatorCommandError::from_client_error(error, options.json);
}

// Why a status command exits 1: the component's readiness and reason (also
// with --quiet, which keeps quiet only when all is ready, and with --json,
// whose standard output holds the answer alone).
static void say_not_ready(const json::Value& payload, const OperatorOptions& options, std::ostream& err) {
    // The readiness may be a string under "status", or a string or object under "readiness". The
    // second name is tried when the first is absent or not a string.
    const json::Value* readiness = payload.get("status");
    if (readiness == nullptr || !readiness->is_string()) readiness = payload.get("readiness");
    const json::Value* reason = payload.get("reason_code");
    // Health's readiness is a component status: its reason is beside its
    // status; status names its reason with the general work.
    if (readiness != nullptr && readiness->is_object()) {
        // A reason at the top level wins over one inside the component, and the reason must be
        // read before readiness is moved on to the inner status. For
        // {"readiness":{"status":"DEGRADED","reason_code":"X"}} the line ends as: the control
        // plane is DEGRADED (X); exit status 1.
        if (reason == nullptr) reason = readiness->get("reason_code");
        readiness = readiness->get("status");
    }
    // The last place looked at, so it never replaces a reason already found.
    if (const json::Value* work = payload.get("general_work"); reason == nullptr && work != nullptr)
        reason = work->get("reason_code");
    std::string what = options.kind == OperatorPayloadKind::EtsStatus        ? "ETS"
                       : options.kind == OperatorPayloadKind::TresmillStatus ? "Tresmill"
                                                                             : "the control plane";
    // Text from the service passes through printable before it reaches the terminal. Where no
    // readiness string was found the line still says "not READY".
    err << "vandrctl: not ready: " << what << " is "
        << printable(readiness != nullptr && readiness->is_string() ? readiness->as_string() : std::string("not READY"));
    if (reason != nullptr && reason->is_string()) err << " (" << printable(reason->as_string()) << ")";
    // The status is written out here while run returns EXIT_NOT_READY, so the two have to change
    // together.
    err << "; exit status 1\n";
}

OperatorCommandError OperatorCommandError::invalid_argument_from(const ControlPlaneError& error, bool json) {
    return invalid_argument(error.to_string(), json);
}

OperatorCommandError OperatorCommandError::from_input_error(std::string read_error_text, bool json) {
    return invalid_argument(std::move(read_error_text), json);
}

OperatorCommandError OperatorCommandError::from_json_error(const json::Error& error, bool json) {
    return invalid_argument(error.to_string(), json);
}

// Combines the time, the process id and the counter: the process id separates programs started at
// the same moment, and the counter separates requests within one program.
std::string operator_request_id() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count, which becomes 0 rather than a huge
    // unsigned number.
    auto nanos = since.count() < 0 ? 0ULL
                                   : static_cast<unsigned long long>(
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    std::uint64_t counter = g_request_counter.fetch_add(1);
    // The longest id takes 9 characters of prefix, 16, 8 and 16 hexadecimal digits and two dashes,
    // 51 in all, so it fits with its closing null.
    char buf[80];
    std::snprintf(buf, sizeof buf, "vandrctl-%llx-%08x-%08llx", nanos, static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(counter));
    return buf;
}

// Has three outcomes: an error, an empty optional when help was printed and nothing is left to do,
// or the complete options. Checks that depend on several options wait until every argument is
// read, so the order of options does not matter to them.
Outcome<std::optional<OperatorOptions>> parse_options(std::span<const std::string> args, std::ostream& out) {
    // Looked for ahead of the main loop, so that a fault in an argument before --json is still
    // reported as JSON.
    const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
    auto invalid = [&](std::string message) { return std::unexpected(OperatorCommandError::invalid_argument(std::move(message), json)); };

    OperatorOptions options;
    options.json = json;
    std::optional<std::filesystem::path> socket;
    std::optional<std::string> raw_command;
    std::optional<json::Value> payload_json;
    std::vector<std::string> words;

    // The integer after the option at args[i], taken; without one, or one
    // out of form, an argument fault naming the option and what to give.
    auto integer_value = [&](std::size_t& i, std::string_view way_on) -> Outcome<std::uint64_t> {
        // Built before the index moves, while args[i] is still the option's own name.
        const std::string head = args[i] + " requires an integer";
        if (i + 1 >= args.size()) return invalid(head);
        const std::string& text = args[++i];
        auto value = parse_u64(text);
        if (!value) return invalid(not_one(head, text, way_on));
        return *value;
    };

    // Every argument reaches the service as JSON text, which must be UTF-8.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!json::utf8::valid(args[i]))
            return invalid("argument " + std::to_string(i + 1) + " is not valid UTF-8 text");

    // An option that takes a value advances the index itself, so the value is never read as an
    // option or a word, even if it starts with a dash. An option given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_next = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            out << USAGE << RAW_MODE_USAGE;
            // Ends at once, so arguments after the help option are not looked at beyond the UTF-8
            // check above.
            return std::optional<OperatorOptions>();
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--socket") {
            if (!has_next) return invalid("--socket requires an absolute path");
            const std::string& value = args[++i];
            if (value.empty() || value.front() != '/') {
                auto error = OperatorCommandError::invalid_argument_from(
                    ControlPlaneError(Kind::OperatorInvalidArgument, "--socket must be absolute"), json);
                error.message += ": \"" + value + "\" " + (value.empty() ? "is empty" : "is a relative path") +
                                 "; give the whole path of the socket the service listens on, from /";
                return std::unexpected(std::move(error));
            }
            socket = value;
        } else if (arg == "--timeout-seconds") {
            auto value = integer_value(i, "give the seconds to wait for the service, 1 to 300, in digits");
            if (!value) return std::unexpected(std::move(value.error()));
            if (*value < 1 || *value > 300) return invalid("--timeout-seconds must be between 1 and 300");
            options.timeout_seconds = *value;
        } else if (arg == "--limit") {
            auto value = integer_value(i, "give the most works to list, 1 to 100, in digits");
            if (!value) return std::unexpected(std::move(value.error()));
            options.limit = *value;
            // Recorded apart from the value, because the options hold a limit even when none was
            // given. The range is tested after the loop, once it is known whether the command
            // takes a limit at all.
            options.limit_given = true;
        } else if (arg == "--command") {
            // A trailing "--command" drops any command named before it.
            if (has_next) raw_command = args[++i];
            else raw_command.reset();
        } else if (arg == "--payload-json") {
            if (!has_next) return invalid("--payload-json requires a JSON value");
            const std::string& text = args[++i];
            auto value = json::parse(text);
            if (!value)
                return invalid("invalid --payload-json: " + value.error().to_string() +
                               (blank_text(text) ? std::string(": the value ") + (text.empty() ? "is empty" : "holds only white space") +
                                                     "; give one JSON text, such as {}"
                                               : std::string()));
            payload_json = std::move(*value);
        } else if (!arg.empty() && arg.front() == '-') {
            // There is no marker that ends the options, so "--" and a lone "-" are refused here
            // too. An empty argument goes on to the words and is reported with them.
            return invalid("unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }

    if (options.quiet && options.json) return invalid("--quiet and --json cannot be combined");

    // The user's default is worked out only without --socket, so a default that cannot be found
    // does not stop a call that names its socket.
    if (socket) {
        options.socket_path = std::move(*socket);
    } else {
        auto config = headless::domain::ControlPlaneConfig::user_default_or(
            "name the service's socket with --socket ABSOLUTE_PATH (the line vandr-control-plane prints once it "
            "listens says socket=PATH)");
        if (!config) return std::unexpected(OperatorCommandError::invalid_argument_from(config.error(), json));
        options.socket_path = std::move(config->socket_path);
    }

    if (!raw_command) {
        // Tested before the missing subcommand, so that a payload on its own is answered with the
        // option it needs.
        if (payload_json) return invalid("--payload-json requires --command");
        if (words.empty()) return invalid("a subcommand is required; use --help");
        // A known command with the wrong number of words is no command either.
        if (!resolve_words(words, options)) return invalid(unknown_command(words));
    } else {
        if (!words.empty()) return invalid("--command cannot be combined with a subcommand");
        options.command = std::move(*raw_command);
        // A payload given by hand is passed on as parsed, whatever its JSON type; without one an
        // empty object is sent, as for the fixed commands.
        options.payload = payload_json ? std::move(*payload_json) : json::Value(json::Object{});
        options.kind = OperatorPayloadKind::Generic;
        options.by_name = true;
    }

    // Asks for the typed word rather than the service command. With --command the words are empty,
    // so --quiet is refused there even for the same query.
    if (options.quiet && !(words.size() == 1 && words[0] == "health"))
        return invalid("--quiet is supported only by health");
    if (options.limit_given && !is_work_list(options)) return invalid("--limit is supported only by work list");
    // Applies to the default limit as well, which must therefore stay within 1 to 100.
    if (options.limit < 1 || options.limit > 100) return invalid("--limit must be between 1 and 100");
    // Only --command can lead here, since the commands set by resolve_words are fixed texts.
    if (blank_text(options.command))
        return invalid("command must not be empty: --command names the service command to send, such as "
                       "operator.status");
    // Runs last, as it needs the final command and payload.
    if (auto fault = operand_names_nothing(options)) return invalid(std::move(*fault));
    return std::optional<OperatorOptions>(std::move(options));
}

// For an answer that arrived but was not OK. It uses a table of its own for the service's codes,
// and an answer without an error or with an unlisted code gets the status of STATUS_UNAVAILABLE.
int refused_exit_status(const headless::ipc::ControlPlaneResponse& response) {
    if (response.error)
        for (const auto& row : REFUSED_ANSWER_EXIT_CODES)
            if (row.code == response.error->code) return row.status;
    return exit_status_of(STATUS_UNAVAILABLE);
}

Outcome<int> run(std::span<const std::string> args, Io& io) {
    auto parsed = parse_options(args, io.out);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The empty optional means that help has been printed, which counts as success.
    if (!*parsed) return 0;
    const OperatorOptions& options = **parsed;

    headless::ipc::ControlPlaneClient client(options.socket_path, std::chrono::seconds(options.timeout_seconds));
    // Local commands leave here with the same client, so the handling of answers below applies to
    // the other commands alone.
    if (options.command.starts_with(LOCAL_COMMAND_PREFIX)) return run_local_command(options, client, io);

    headless::ipc::ControlPlaneRequest request{std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA),
                                               operator_request_id(), options.command, options.payload};
    auto response = client.send(std::move(request));
    if (!response) return std::unexpected(client_failure(response.error(), options));

    if (response->status == "OK") {
        // Writes the answer to the output and yields whether it reports readiness. A payload that
        // cannot be decoded is an error, while one that is decoded but not ready is still printed
        // and changes only the exit status.
        auto ready = decode_operator_payload(response->payload, options, io.out);
        if (!ready) return std::unexpected(std::move(ready.error()));
        if (!*ready) say_not_ready(response->payload, options, io.err);
        return *ready ? 0 : EXIT_NOT_READY;
    }

    // A refusal is an answer too: with --json it goes to standard output in the response format,
    // otherwise its code and message go to standard error. The exit status is the same either way.
    if (options.json) {
        auto line = headless::ipc::write_control_plane_response(*response);
        if (line) io.out << *line << '\n';
    } else {
        if (response->error)
            io.err << "vandrctl: " << printable(response->error->code) << ": " << printable(response->error->message)
                   << '\n';
        else
            io.err << "vandrctl: VANDR_OPERATOR_INTERNAL_QUERY_FAILURE\n";
    }
    return refused_exit_status(*response);
}

// The JSON form of an error raised on this side, with its own schema_version, unlike a refusal
// from the service, which run writes as a response.
std::string error_document(const OperatorCommandError& error) {
    json::Object inner;
    inner.insert_or_assign("code", error.code);
    inner.insert_or_assign("message", error.message);
    json::Object doc;
    doc.insert_or_assign("error", std::move(inner));
    doc.insert_or_assign("schema_version", "vandr.headless-operator-error.v1");
    doc.insert_or_assign("status", "ERROR");
    return json::Value(std::move(doc)).to_compact();
}

namespace {

// Set once an operation has been carried out and not set back here. It is atomic so that it can be
// set and read from different threads.
std::atomic<bool> g_operation_ran{false};

}  // namespace

void note_operation_ran() { g_operation_ran = true; }

platform::ProgramEnd program_end() {
    // The function captures nothing and reads the flag when it is called, so an operation noted
    // after program_end returned still adds the hint about vandrctl work list.
    return {exit_status_of(STATUS_UNAVAILABLE), [](std::string_view why) {
                std::string line = "vandrctl: " + std::string(STATUS_UNAVAILABLE) + ": " + std::string(why);
                if (g_operation_ran)
                    line += "; the operation was carried out and its work is recorded: vandrctl work list shows it";
                return line + "\n";
            }};
}

// Output is flushed on both paths before the status is returned. An outcome with a value covers
// refusals and not-ready answers as well, as run has already reported those.
int main(std::span<const std::string> args, Io& io) {
    auto outcome = run(args, io);
    if (outcome) {
        io.out.flush();
        return *outcome;
    }
    const OperatorCommandError& error = outcome.error();
    // JSON errors go to standard output, where a reader of --json expects the result, and plain
    // ones to standard error. Only the plain form goes through printable.
    if (error.json) io.out << error_document(error) << '\n';
    else io.err << "vandrctl: " << printable(error.code) << ": " << printable(error.message) << '\n';
    io.out.flush();
    return static_cast<int>(error.exit_code);
}

}  // namespace vandrctl
