/*
 * Turns the program's arguments into one JSON document and an exit status. run chooses by the
 * number of arguments and then the first word: with two, an onboarding operation, an architecture
 * verb or else the first-generation pipeline; with three, the baseline check. Failures travel in
 * two ways. Those of the first generation and of wrong usage come back as an IntegrationError,
 * which run_cli prints on standard error with status 2; those of the r2 verbs are documents like
 * any result, printed on standard output with status 0, so a caller has to read them. The exported
 * *_document functions enter the same pipeline with a source already read.
 */
#include "integration_helper/cli.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "integration_helper/pipeline.hpp"
#include "integration_helper/r2/architecture/planning.hpp"
#include "integration_helper/r2/baseline.hpp"
#include "integration_helper/r2/stages.hpp"
#include "json/record.hpp"
#include "platform/fd_io.hpp"

namespace integration_helper {

namespace {

constexpr std::string_view USAGE =
    "usage: vandr-integration-helper <discover|normalize|validate|prepare|inspect> <source.json>";
// Sources, baselines and evidence artifacts are small documents; anything
// larger is refused unread.
constexpr std::uint64_t MAX_DOCUMENT_BYTES = 16 << 20;
// One byte more than is allowed, so that a file too long can be told from one that just fits. With
// a maximum of 100, a file of 100 bytes reads as 100 and one of 5000 as 101; cut at 100, the long
// one would pass for a whole request.
constexpr std::size_t REQUEST_READ_LIMIT = r2::MAX_MACHINE_REQUEST_BYTES + 1;
constexpr std::size_t ARCHITECTURE_READ_LIMIT = r2::architecture::MAX_ARCHITECTURE_INPUT_BYTES + 1;

// Where the pipeline ends. The values are compared for equality only, so their order carries no
// meaning.
enum class Stop { Discover, Normalize, Validate, Prepare, Inspect, Unknown };

// An exact, case-sensitive match. Unknown is no error yet: the pipeline still runs, and refuses at
// its end.
Stop stop_of(std::string_view verb) {
    if (verb == "discover") return Stop::Discover;
    if (verb == "normalize") return Stop::Normalize;
    if (verb == "validate") return Stop::Validate;
    if (verb == "prepare") return Stop::Prepare;
    if (verb == "inspect") return Stop::Inspect;
    return Stop::Unknown;
}

// The stage "CLI" sets these errors apart from those the pipeline's own stages return.
IntegrationError cli_error(ReasonCode code, std::string_view message) {
    return IntegrationError::make(code, "CLI", std::string(message));
}

// The members every first-generation success shares; each stop of the pipeline adds its own to
// them.
json::Object pass_document() {
    json::Object o;
    o.insert_or_assign("authority", "NONE");
    o.insert_or_assign("decision", "PASS");
    return o;
}

template <class T>
json::Value value_of(const T& record) {
    auto v = json::to_value(record);
    return v ? std::move(*v) : json::Value();  // these records always convert
}

// Nothing here means only that the verb is not an onboarding one; run then tries the others. Two
// verbs differ from their operation's name: r2-status asks for GetCandidateStatus and r2-submit
// for SubmitRegistrationCandidate.
std::optional<r2::Operation> r2_operation(std::string_view verb) {
    if (verb == "r2-discover") return r2::Operation::Discover;
    if (verb == "r2-normalize") return r2::Operation::Normalize;
    if (verb == "r2-validate") return r2::Operation::Validate;
    if (verb == "r2-prepare") return r2::Operation::Prepare;
    if (verb == "r2-status") return r2::Operation::GetCandidateStatus;
    if (verb == "r2-submit") return r2::Operation::SubmitRegistrationCandidate;
    return std::nullopt;
}

// A source or baseline document read whole; a FIFO, a device or a file past
// the bound reads as unavailable, with the file named and why.
std::expected<std::string, std::string> read_document(const std::string& path) {
    // The path was given on the command line, so a symbolic link as its last part is followed;
    // read_artifact refuses one. The bound is 16 * 2^20 = 16777216 bytes.
    auto bytes = platform::read_regular_file(path, MAX_DOCUMENT_BYTES, platform::LastLink::Follow);
    if (!bytes) return std::unexpected(bytes.error().message);
    return std::move(*bytes);
}

// At most `limit` bytes of a regular file; anything else reads as nothing.
std::optional<std::string> read_bounded_file(const std::string& path, std::size_t limit) {
    // UINT64_MAX leaves the size open here: a large file is not refused but cut at `limit`, and
    // the limit's one extra byte lets the next reader notice.
    auto file = platform::open_regular_file(path, UINT64_MAX, platform::LastLink::Follow);
    std::string out;
    if (!file || !platform::read_at_most(file->fd.get(), limit, out)) return std::nullopt;
    return out;
}

// What a refusal whose document names no member leaves unsaid: one line on
// standard error after the reason, the document on standard output as it is.
void tell(std::string_view reason, std::string_view why) {
    // An empty `why` prints nothing, so callers can call this without testing whether there was
    // anything to add.
    if (!why.empty()) std::cerr << reason << ": " << why << '\n' << std::flush;
}

constexpr std::string_view UNREADABLE = "the file is missing, unreadable or not a regular file";

// Where the envelope's reason names no member (a request that could not be
// read, a refused source document), the member and the rule it broke go to
// standard error in one line after the reason.
json::Value onboarding_verb(r2::Operation operation, const std::string& path) {
    auto bytes = read_bounded_file(path, REQUEST_READ_LIMIT);
    std::string refusal;
    // An unreadable file goes on as empty text, so that the caller still gets an envelope of the
    // usual shape.
    auto envelope = r2::operate_bytes(operation, bytes ? *bytes : std::string(), &refusal);
    // Has to come after operate_bytes, which may write its own refusal: what it says about empty
    // text would hide that the file was never read.
    if (!bytes) refusal = "the request file is missing, unreadable or not a regular file";
    tell(json::enum_name(envelope.reason), refusal);
    return value_of(envelope);
}

// The pipeline up to the stage the verb names; an unknown verb runs it whole.
IntegrationResult<json::Value> pipeline(Stop stop, IntegrationSource source) {
    // Each stage takes over the value of the one before. An id is copied into the document before
    // its owner is moved on, and a stop returns at once, so no later stage runs for it.
    auto discovery = discover(std::move(source));
    if (!discovery) return std::unexpected(discovery.error());
    if (stop == Stop::Discover) {
        auto o = pass_document();
        o.insert_or_assign("discovery_id", discovery->discovery_id);
        o.insert_or_assign("lifecycle_state", "DISCOVERED");
        return json::Value(std::move(o));
    }
    auto candidate = normalize(std::move(*discovery));
    if (!candidate) return std::unexpected(candidate.error());
    if (stop == Stop::Normalize) {
        auto o = pass_document();
        o.insert_or_assign("candidate_id", candidate->candidate_id);
        o.insert_or_assign("lifecycle_state", "NORMALIZED");
        return json::Value(std::move(o));
    }
    // The candidate is only looked at here, since prepare still needs it together with this
    // report.
    auto report = validate(*candidate);
    // validate reports failure inside its result, not as an error, so it is turned into one here.
    // Only the first reason is passed on, and a failed report must hold at least one for begin()
    // to be read.
    if (!report.passed)
        return std::unexpected(IntegrationError::make(*report.reasons.begin(), "VALIDATION",
                                                      "integration candidate failed bounded validation"));
    if (stop == Stop::Validate) {
        auto o = pass_document();
        o.insert_or_assign("candidate_id", candidate->candidate_id);
        o.insert_or_assign("lifecycle_state", "VALIDATED");
        o.insert_or_assign("validation_id", report.validation_id);
        return json::Value(std::move(o));
    }
    auto prepared = prepare(std::move(*candidate), report);
    if (!prepared) return std::unexpected(prepared.error());
    // Made before the Prepare stop, so `prepare` too fails when no handoff can be formed, and
    // `inspect` shows the same handoff.
    auto handoff = canonical_handoff_request(*prepared);
    if (!handoff) return std::unexpected(handoff.error());
    if (stop == Stop::Prepare) {
        auto o = pass_document();
        o.insert_or_assign("handoff_disposition", std::string(json::enum_name(handoff->disposition)));
        o.insert_or_assign("handoff_request_id", handoff->request_id);
        o.insert_or_assign("lifecycle_state", "PREPARED");
        o.insert_or_assign("prepared_id", prepared->prepared_id);
        return json::Value(std::move(o));
    }
    if (stop == Stop::Inspect) {
        auto o = pass_document();
        o.insert_or_assign("handoff", value_of(*handoff));
        o.insert_or_assign("inspection", value_of(inspect(*prepared)));
        o.insert_or_assign("prepared_id", prepared->prepared_id);
        return json::Value(std::move(o));
    }
    // Only Stop::Unknown gets this far, after the source has passed every stage.
    return std::unexpected(cli_error(ReasonCode::InvalidSchema, "unknown Integration Helper operation"));
}

constexpr std::string_view VERBS =
    "discover, normalize, validate, prepare and inspect with SOURCE.json; r2-discover, r2-normalize, r2-validate, "
    "r2-prepare, r2-status, r2-submit, r2-plan-architecture and r2-validate-architecture-bundle with one file; "
    "r2-validate-baseline with BASELINE.json ROOT";

// The pipeline's failure, each message as the caller matches on it and
// then what it is about: the file and the reader's fault, the word that is
// no verb.
IntegrationResult<json::Value> first_generation(const std::string& verb, const std::string& path) {
    // Reached with any two words that no r2 verb claimed, including r2-validate-baseline when its
    // ROOT is left out; no_verb has its own wording for that case. For a known verb no_verb stays
    // empty.
    const Stop stop = stop_of(verb);
    const std::string no_verb =
        stop != Stop::Unknown         ? ""
        : verb == "r2-validate-baseline" ? "r2-validate-baseline takes two arguments, BASELINE.json and ROOT"
                                         : "\"" + verb + "\" is no verb of this program; its verbs are " + std::string(VERBS);
    // A verb it does not know is told only once the source passes every
    // stage; any earlier failure says it too, so that both are mended at once.
    const auto failed = [&](IntegrationError e, std::string cause) {
        // Three outcomes. A known verb keeps its cause as given. For "foo" with a missing file the
        // cause becomes the reader's message, then "; and ", then the words about "foo". For "foo"
        // with a good source the pipeline's own message already says the operation is unknown, and
        // only the words about "foo" follow.
        if (!no_verb.empty() && e.message != "unknown Integration Helper operation")
            cause += (cause.empty() ? "" : "; and ") + no_verb;
        else if (!no_verb.empty())
            cause = no_verb;
        // Added behind the message, never in front, so a caller that matches on how the message
        // begins still finds it.
        if (!cause.empty()) e.message += ": " + cause;
        return std::unexpected(std::move(e));
    };
    auto bytes = read_document(path);
    if (!bytes)
        return failed(cli_error(ReasonCode::SourceUnavailable, "integration source file is unavailable"), bytes.error());
    auto source = read_integration_source(*bytes);
    if (!source) {
        // The same words for every reading fault; what follows them says
        // whether the text is JSON at all, and what in it is wrong.
        auto parsed = json::parse(*bytes);
        return failed(cli_error(ReasonCode::InvalidSchema, "integration source file is not valid canonical JSON"),
                      parsed ? path + " is JSON, but no integration source: " + source.error().to_string() +
                                   "; mend that member"
                             : path + " is not one JSON document: " + parsed.error().to_string());
    }
    auto result = pipeline(stop, std::move(*source));
    // The pipeline's message stands without a further cause; only a verb that is not known adds to
    // it.
    if (!result) return failed(std::move(result.error()), "");
    return result;
}

// Everything but the reason is constant: a refused plan states outright that nothing was
// authorized or executed.
json::Value architecture_error(r2::architecture::ArchitectureReason reason) {
    json::Object o;
    o.insert_or_assign("authority", "NONE");
    o.insert_or_assign("execution_authorized", false);
    o.insert_or_assign("product_executed", false);
    o.insert_or_assign("readiness", "NOT_READY");
    o.insert_or_assign("reason", std::string(json::enum_name(reason)));
    o.insert_or_assign("schema_version", "vandr.integration-helper-architecture-error.r2.v1");
    return json::Value(std::move(o));
}

// No failure means PASS, and then the `reason` member is left out, not written as null.
json::Value bundle_validation(std::optional<r2::architecture::ArchitectureReason> failure) {
    json::Object o;
    o.insert_or_assign("authority_granted", false);
    o.insert_or_assign("product_executed", false);
    if (failure) o.insert_or_assign("reason", std::string(json::enum_name(*failure)));
    o.insert_or_assign("result", failure ? "FAIL" : "PASS");
    o.insert_or_assign("schema_version", "vandr.integration-helper-architecture-validation.r2.v1");
    return json::Value(std::move(o));
}

json::Value baseline_unavailable() {
    json::Object o;
    o.insert_or_assign("reason", "BASELINE_INPUT_UNAVAILABLE");
    o.insert_or_assign("result", "FAIL");
    return json::Value(std::move(o));
}

// An artifact below the root: no piece may be a symbolic link, the file must
// be a regular file and no larger than the bound, all checked before reading.
std::optional<std::string> read_artifact(const std::filesystem::path& root, const std::string& relative) {
    std::filesystem::path at = root;
    std::size_t start = 0;
    struct stat st {};
    while (true) {
        auto end = relative.find('/', start);
        at /= relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // lstat describes the link itself; stat would follow it and the test for a link could
        // never be true.
        if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
        // Leaves before the directory test, with st describing the last piece, which the checks
        // after the loop rely on.
        if (end == std::string::npos) break;
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
        start = end + 1;
    }
    // A file of exactly MAX_DOCUMENT_BYTES is still accepted.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > MAX_DOCUMENT_BYTES) return std::nullopt;
    // The checks above looked; the open must find the same kind of file.
    auto bytes = platform::read_regular_file(at, MAX_DOCUMENT_BYTES, platform::LastLink::Refuse);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Two kinds of FAIL come from here: inputs that could not be had give the fixed
// BASELINE_INPUT_UNAVAILABLE document, while a baseline that was read and judged wrong carries
// validate_baseline's error. The detail of the first goes to standard error only.
json::Value validate_baseline_verb(const std::string& baseline_path, const std::string& root) {
    const auto unavailable = [](const std::string& why) {
        tell("BASELINE_INPUT_UNAVAILABLE", why);
        return baseline_unavailable();
    };
    auto bytes = read_document(baseline_path);
    if (!bytes) return unavailable(bytes.error());
    auto baseline = r2::read_baseline(*bytes);
    if (!baseline) return unavailable(baseline_path + " is no baseline document: " + baseline.error().to_string());
    std::map<std::string, std::string> contents;
    // All artifacts are read into memory before any is judged, and the first that cannot be read
    // ends the check.
    for (const auto& a : baseline->artifacts) {
        // Must come before read_artifact, which appends the path to ROOT without looking for "..",
        // or a leading slash.
        if (!r2::safe_relative_path(a.path))
            return unavailable("the artifact path \"" + a.path + "\" is not a plain path inside ROOT (no leading /, "
                               "no empty, . or .. part)");
        auto content = read_artifact(root, a.path);
        if (!content)
            return unavailable("the artifact " + a.path + " under " + root +
                               " is missing, a symbolic link or below one, not a regular file, or larger than " +
                               std::to_string(MAX_DOCUMENT_BYTES) + " bytes");
        // Keyed by the path as the baseline writes it. A path listed twice is read twice and
        // leaves one entry, the later one.
        contents[a.path] = std::move(*content);
    }
    std::string why;
    auto outcome = r2::validate_baseline(*baseline, contents, &why);
    if (!outcome) {
        tell(json::enum_name(outcome.error().reason), why);
        json::Object o;
        o.insert_or_assign("error", value_of(outcome.error()));
        o.insert_or_assign("result", "FAIL");
        return json::Value(std::move(o));
    }
    auto v = json::to_value(*outcome);
    return v ? std::move(*v) : baseline_unavailable();
}

}  // namespace

// For callers that hold a source already: no file is read, and a failure comes back as the
// pipeline made it, without the additions of first_generation.
IntegrationResult<json::Value> discover_document(IntegrationSource s) { return pipeline(Stop::Discover, std::move(s)); }
IntegrationResult<json::Value> normalize_document(IntegrationSource s) { return pipeline(Stop::Normalize, std::move(s)); }
IntegrationResult<json::Value> validate_document(IntegrationSource s) { return pipeline(Stop::Validate, std::move(s)); }
IntegrationResult<json::Value> prepare_document(IntegrationSource s) { return pipeline(Stop::Prepare, std::move(s)); }
IntegrationResult<json::Value> inspect_document(IntegrationSource s) { return pipeline(Stop::Inspect, std::move(s)); }

json::Value failure_document(const IntegrationError& e) {
    json::Object o;
    o.insert_or_assign("authority", "NONE");
    o.insert_or_assign("decision", "FAIL");
    o.insert_or_assign("message", e.message);
    o.insert_or_assign("reason", std::string(json::enum_name(e.code)));
    o.insert_or_assign("stage", e.stage);
    return json::Value(std::move(o));
}

// The order matters: first_generation takes any verb, so the r2 verbs have to be tried before it.
IntegrationResult<json::Value> run(const std::vector<std::string>& args) {
    if (args.size() == 2) {
        const auto& verb = args[0];
        if (auto op = r2_operation(verb)) return onboarding_verb(*op, args[1]);
        if (verb == "r2-plan-architecture" || verb == "r2-validate-architecture-bundle") {
            const bool plan = verb == "r2-plan-architecture";
            auto bytes = read_bounded_file(args[1], ARCHITECTURE_READ_LIMIT);
            std::string why;
            // Shared by both verbs: while it stays empty, the plan was made or the bundle was
            // accepted.
            std::optional<r2::architecture::ArchitectureReason> failure;
            json::Value bundle;
            if (!bytes) {
                failure = r2::architecture::ArchitectureReason::InputInvalid;
                why = std::string(UNREADABLE);
            } else if (plan) {
                auto made = r2::architecture::resolve_architecture_bytes(*bytes, &why);
                if (made) bundle = value_of(*made);
                else failure = made.error();
            } else if (auto checked = r2::architecture::validate_architecture_bundle_bytes(*bytes, &why); !checked) {
                failure = checked.error();
            }
            if (failure) tell(json::enum_name(*failure), why);
            // Validation answers in one form for pass and fail alike; a plan answers with the
            // bundle itself or, on failure, with the error document.
            if (!plan) return bundle_validation(failure);
            return failure ? architecture_error(*failure) : std::move(bundle);
        }
        return first_generation(verb, args[1]);
    }
    if (args.size() == 3 && args[0] == "r2-validate-baseline") return validate_baseline_verb(args[1], args[2]);
    // Any other number of arguments, none included, and three words that do not start with
    // r2-validate-baseline.
    return std::unexpected(cli_error(ReasonCode::InvalidSchema, USAGE));
}

// The status 2 is the one run_cli returns for a refusal.
platform::ProgramEnd program_end() {
    return {2, [](std::string_view why) { return "vandr-integration-helper: " + std::string(why) + "\n"; }};
}

int run_cli(const std::vector<std::string>& args) {
    auto result = run(args);
    // Holding a document is enough for status 0, even when that document says FAIL, as those of
    // the r2 verbs can.
    if (result) {
        std::cout << result->to_pretty() << '\n' << std::flush;
        return 0;
    }
    std::cerr << failure_document(result.error()).to_pretty() << '\n' << std::flush;
    return 2;
}

}  // namespace integration_helper
