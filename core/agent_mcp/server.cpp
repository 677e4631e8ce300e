// Server state and method handling: loads the pinned registration once and
// re-checks every pinned file before each admitted message; it never caches
// what it re-checks, so a changed file is refused at the next message.
#include "agent_mcp/server.hpp"

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "agent_mcp/rpc.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/tools.hpp"
#include "agent_mcp/workspace.hpp"
#include "error/fail.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/proc_view.hpp"

namespace agent_mcp::server {

namespace {

// Sent to the client in the initialize result.
constexpr std::string_view kInstructions =
    "Local native preparation and read-only queries. No execution authority. Native status/reason remain distinct "
    "from transport status.";
// Has to stay one of the versions supported_version accepts, because initialize offers it to a
// client that asked for any other.
constexpr std::string_view kNewestVersion = "2025-06-18";

bool supported_version(std::string_view v) { return v == "2024-11-05" || v == "2025-03-26" || v == "2025-06-18"; }

bool is_empty_object(const json::Value& v) { return v.is_object() && v.as_object().empty(); }

// Wraps a result in the JSON-RPC response. The id goes back as it came, so a request with the text
// "7" is answered with the text and not the integer.
json::Value success(const json::Value& id, json::Value result) {
    json::Object o;
    o.insert_or_assign("id", id);
    o.insert_or_assign("jsonrpc", json::Value("2.0"));
    o.insert_or_assign("result", std::move(result));
    return json::Value(std::move(o));
}

// The version is the one settled by initialize, not always the newest. listChanged is false, which
// tells the client to expect no notice of a changed tool list.
json::Value initialize_result(std::string_view version) {
    json::Object tools;
    tools.insert_or_assign("listChanged", json::Value(false));
    json::Object caps;
    caps.insert_or_assign("tools", json::Value(std::move(tools)));
    json::Object info;
    info.insert_or_assign("name", json::Value("quenvale-local-agent"));
    info.insert_or_assign("version", json::Value("0.1.0"));
    json::Object r;
    r.insert_or_assign("capabilities", json::Value(std::move(caps)));
    r.insert_or_assign("instructions", json::Value(kInstructions));
    r.insert_or_assign("protocolVersion", json::Value(version));
    r.insert_or_assign("serverInfo", json::Value(std::move(info)));
    return json::Value(std::move(r));
}

// Looks at the form only; whether the pin matches the registration is decided in Server::load.
bool pin_form(std::string_view pin) { return workspace::valid_digest(pin); }

bool absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::string os_text(int err) { return platform::contract::IoError::from_errno(err).message; }

// The pin as the person typed it, when short enough to be worth showing.
std::string pin_text(std::string_view pin) {
    // Over 80 bytes only the length is told, so a whole file pasted in place of the pin does not
    // fill the message.
    return pin.size() <= 80 ? "\"" + std::string(pin) + "\"" : "the " + std::to_string(pin.size()) + " characters given";
}

// Why a declared input is not one the server takes, if it is not.
std::optional<std::string> input_fault(const std::string& id, const DeclaredInput& input) {
    // The checks run in turn and the first fault is returned; nullopt means the input may be
    // registered.
    const std::string of = "the input \"" + id + "\": ";
    if (id.size() > 128) return of + "its id is " + std::to_string(id.size()) + " bytes long, more than 128";
    if (!workspace::safe_relative(input.relative_path))
        return of + "its relative_path \"" + input.relative_path +
               "\" is not a path inside the workspace (no leading /, no empty, . or .. part, no : or \\)";
    if (!workspace::valid_digest(input.sha256))
        return of + "its sha256 is not 64 lower-case hexadecimal characters (sha256sum prints them)";
    // Both ends are allowed. The 1048576 in the message is kMaxDocument written out, so the two
    // have to change together.
    if (input.maximum_bytes < 1 || input.maximum_bytes > workspace::kMaxDocument)
        return of + "its maximum_bytes " + std::to_string(input.maximum_bytes) + " is not 1 to 1048576";
    if (input.format != "VEDE_SNAPSHOT_R1" && input.format != "HELPER_REQUEST_V2")
        return of + "its format \"" + input.format + "\" is neither HELPER_REQUEST_V2 nor VEDE_SNAPSHOT_R1";
    return std::nullopt;
}

// An empty place stays empty, so the message does not end in a bare " in its ".
std::string said_where(std::string_view in, const std::string& place) {
    return place.empty() ? place : std::string(in) + place;
}

// A catalog failure ("CODE: CAUSE") said of the catalog file that was read.
std::string about_catalog(const std::filesystem::path& path, std::string failure) {
    return error::said_of("the catalog " + path.string(), std::move(failure));
}

}  // namespace

// Runs in load before any path the registration names is opened. The paths have to be absolute
// because a relative one would depend on the directory the host started the server in.
std::expected<void, std::string> check_registration_identity(const Registration& reg) {
    const auto deny = [](std::string why) { return error::fail("REGISTRATION_IDENTITY_DENY", "the registration's " + why); };
    if (reg.schema_version != "vandr.agent-mcp.registration.v1")
        return deny("schema_version is \"" + reg.schema_version + "\", not \"vandr.agent-mcp.registration.v1\"");
    // Length is counted in bytes, so a name in a non-Latin script reaches 128 with fewer
    // characters.
    if (reg.workspace_id.empty() || reg.workspace_id.size() > 128)
        return deny("workspace_id is " + std::to_string(reg.workspace_id.size()) + " bytes long, not 1 to 128");
    if (!absolute(reg.workspace_root.native()))
        return deny("workspace_root \"" + reg.workspace_root.string() + "\" is not an absolute path; name it from /");
    if (!absolute(reg.catalog_path.native()))
        return deny("catalog_path \"" + reg.catalog_path.string() + "\" is not an absolute path; name it from /");
    return {};
}

// Called once reading the whole registration has failed, to say where. Each member of inputs is
// read again on its own and the first that fails is named; when none does, or inputs is missing or
// not an object, the place is empty.
std::string registration_fault_place(const json::Value& registration) {
    if (const json::Value* inputs = registration.get("inputs"); inputs && inputs->is_object())
        for (const auto& m : inputs->as_object())
            if (!read_record<DeclaredInput>(m.value)) return "input \"" + m.key + "\"";
    return "";
}

std::expected<std::string, std::string> executable_path() {
    auto path = platform::own_program_file();
    if (!path) return error::fail("ADAPTER_IDENTITY_UNAVAILABLE", path.error());
    return path->string();
}

// Gives the SHA-256 of the program file as 64 lower-case hexadecimal characters. Both load and
// reverify hand it to verify_catalog, so the catalog is checked against the program on disk at
// that moment.
std::expected<std::string, std::string> executable_digest() {
    // The path /proc/self/exe names, opened afresh rather than the running
    // image: once the file is replaced or removed that path names no file
    // (it ends in " (deleted)"), and a changed program is refused.
    auto path = executable_path();
    if (!path) return Fail(path.error());
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since the string work that follows may overwrite errno before os_text
        // reads it.
        const int err = errno;
        // The suffix is 10 bytes long, which is what substr takes off: "/opt/agent (deleted)" is
        // shown as "/opt/agent".
        if (path->ends_with(" (deleted)"))
            return error::fail("ADAPTER_READ_DENY",
                               "this program's file " + path->substr(0, path->size() - 10) +
                                   " was replaced or removed since it started, as an upgrade does: write a catalog "
                                   "with the program now there (vandr-agent-mcp catalog), register again and start "
                                   "a new session");
        return error::fail("ADAPTER_READ_DENY", "this program's file " + *path + " could not be opened: " + os_text(err));
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // If no context could be made, ok is false, the loop is skipped, and the close and free below
    // still run; EVP_MD_CTX_free takes null.
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
    // 128 KiB, kept off the stack, with one buffer for each thread so that two digests at once do
    // not mix.
    static thread_local char buf[1 << 17];
    while (ok) {
        // An interrupted read is tried again. A failed one clears ok and leaves the loop; a read
        // of 0 is the end of the file and leaves it with ok still true.
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = EVP_DigestUpdate(ctx, buf, static_cast<std::size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    // Only a digest over the whole file is finished: any earlier failure has cleared ok, so a
    // partial hash is never returned.
    if (ok) ok = EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) return error::fail("ADAPTER_READ_DENY", "this program's file " + *path + " could not be read whole");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Two characters for each byte, high half first: 0xAF gives 'a' (10) and then 'f' (15). The 32
    // bytes of a SHA-256 make 64 characters.
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

// Reads the catalog whole, in steps that each have their own code: look at the path, open it, make
// sure the open file is the one looked at, then read under a size limit.
std::expected<std::string, std::string> read_catalog_file(const std::filesystem::path& path) {
    const auto deny = [&](const char* code, std::string why) {
        return error::fail(code, "the catalog " + path.string() + " " + why);
    };
    // lstat and not stat, so a symbolic link is seen as a link and refused below instead of being
    // followed.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        const int err = errno;
        return deny("CATALOG_MISSING", err == ENOENT ? std::string("does not exist; write it with vandr-agent-mcp "
                                                                   "catalog RELEASE_ID FILE, or name in catalog_path "
                                                                   "the one you wrote")
                                                     : "could not be looked at: " + os_text(err));
    }
    if (!S_ISREG(before.st_mode)) return deny("CATALOG_TYPE_DENY", "is not a regular file; name the catalog file itself");
    // Refuses an oversized file before it is opened. The size can still change afterwards, so the
    // limit is applied again to the bytes read.
    if (before.st_size > static_cast<off_t>(workspace::kMaxDocument))
        return deny("CATALOG_TYPE_DENY", "holds " + std::to_string(before.st_size) + " bytes, more than a catalog may (1048576)");
    // The path may change after lstat, and the flags cover that: O_NOFOLLOW refuses a link put in
    // its place, O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return deny("CATALOG_OPEN_DENY", "could not be opened: " + os_text(errno));
    // Describes the file actually open. Device and inode together identify a file, so a difference
    // from before means the path was replaced in between; a link count other than 1 means it has
    // another name, or none left.
    struct stat st {};
    // Each branch sets result instead of returning, so the one close below serves them all.
    std::expected<std::string, std::string> result;
    if (::fstat(fd, &st) != 0) {
        result = deny("CATALOG_METADATA_DENY", "could not be looked at once open: " + os_text(errno));
    } else if (st.st_dev != before.st_dev || st.st_ino != before.st_ino || st.st_nlink != 1) {
        result = deny("CATALOG_FILE_IDENTITY_DENY",
                      st.st_nlink != 1 ? "has " + std::to_string(st.st_nlink) + " hard links, and a catalog has one; "
                                                                                "write a new one with vandr-agent-mcp catalog"
                                       : std::string("was replaced as it was opened; try again"));
    } else {
        std::string bytes;
        // Asks for one byte more than the limit. A file that grew then shows up as 1048577 bytes,
        // where a read stopped at exactly 1048576 would look complete.
        bool err = !platform::read_at_most(fd, workspace::kMaxDocument + 1, bytes);
        if (err) result = deny("CATALOG_READ_DENY", "could not be read: " + os_text(errno));
        else if (bytes.size() > workspace::kMaxDocument) result = deny("CATALOG_SIZE_DENY", "grew past 1048576 bytes as it was read");
        else result = std::move(bytes);
    }
    ::close(fd);
    return result;
}

// Builds a Server only once the whole chain holds: the pin vouches for the registration's bytes,
// the registration names the expected catalog digest, and the catalog is verified against that and
// the program's own digest. The first failure is returned and no Server exists.
std::expected<Server, std::string> Server::load(const std::filesystem::path& registration_path, std::string_view pin) {
    auto bytes = workspace::read_private(registration_path, workspace::kMaxDocument);
    if (!bytes) return Fail(bytes.error());
    // Ends both pin refusals below, which share a code and differ in what they say is wrong.
    const std::string way_on = "; start serve with the registration and the SHA-256 that register wrote together into "
                               "mcp-server.json beside it, or run register again for a registration that changed";
    // A malformed pin could not match any digest; testing its form first lets the message say so,
    // instead of suggesting that the registration changed.
    if (!pin_form(pin))
        return error::fail("REGISTRATION_PIN_DENY",
                           pin_text(pin) + " is not a SHA-256: the word after the registration " +
                               registration_path.string() + " is its SHA-256, 64 lower-case hexadecimal characters" +
                               way_on);
    // The digest is taken over the same bytes that are parsed next. Reading the file again for
    // parsing would let it change between the two.
    if (workspace::digest(*bytes) != pin)
        return error::fail("REGISTRATION_PIN_DENY", pin_text(pin) + " is not the SHA-256 of the registration " +
                                                        registration_path.string() + ", the file that was read" + way_on);
    auto parsed = strict_json_explained(*bytes);
    if (!parsed) return Fail(error::said_of(registration_path.string(), parsed.error()));
    auto reg = read_record<Registration>(*parsed);
    // The reader's message does not say which input it stopped in, so registration_fault_place
    // adds it where it can.
    if (!reg)
        return error::fail("REGISTRATION_SCHEMA_DENY", registration_path.string() + " is not a registration: " +
                                                           reg.error() + said_where(" in its ", registration_fault_place(*parsed)) +
                                                           "; run register again to write one");
    if (auto ok = check_registration_identity(*reg); !ok) return Fail(ok.error());
    if (auto ok = workspace::validate_directory(reg->workspace_root); !ok) return Fail(ok.error());
    // One bad input refuses the whole registration, even if no call would ever use it.
    for (const auto& [id, input] : reg->inputs) {
        if (auto ok = check_reference("the input id", id, 128); !ok) return Fail(ok.error());
        if (auto wrong = input_fault(id, input)) return error::fail("REGISTERED_INPUT_DENY", *wrong);
    }
    auto catalog_bytes = read_catalog_file(reg->catalog_path);
    if (!catalog_bytes) return Fail(catalog_bytes.error());
    auto exe = executable_digest();
    if (!exe) return Fail(exe.error());
    // Needs the expected digest and the catalog's path from reg, so this comes before reg is moved
    // into the Server.
    auto cat = catalog::verify_catalog(*catalog_bytes, reg->expected_release_catalog_digest, *exe);
    if (!cat) return Fail(about_catalog(reg->catalog_path, cat.error()));
    Server s;
    s.registration_path_ = registration_path;
    s.registration_pin_ = std::string(pin);
    s.registration_ = std::move(*reg);
    s.catalog_ = std::move(*cat);
    return s;
}

// Goes through the files load read and compares them with what load kept. The registration is not
// parsed again: bytes with the pinned digest are the ones whose fields and inputs load already
// checked.
std::expected<void, std::string> Server::reverify() const {
    auto bytes = workspace::read_private(registration_path_, workspace::kMaxDocument);
    if (!bytes) return Fail(bytes.error());
    // Has a code of its own, apart from load's REGISTRATION_PIN_DENY, because here the pin did
    // match when the session started.
    if (workspace::digest(*bytes) != registration_pin_)
        return error::fail("REGISTRATION_DRIFT_DENY",
                           "the registration " + registration_path_.string() +
                               " changed since this session started; run register again and have the host start "
                               "the server the new mcp-server.json names");
    if (auto ok = workspace::validate_directory(registration_.workspace_root); !ok) return Fail(ok.error());
    auto catalog_bytes = read_catalog_file(registration_.catalog_path);
    if (!catalog_bytes) return Fail(catalog_bytes.error());
    auto exe = executable_digest();
    if (!exe) return Fail(exe.error());
    // Only success or failure counts here. The newly verified catalog is dropped, and catalog_
    // stays the one load stored.
    auto cat = catalog::verify_catalog(*catalog_bytes, registration_.expected_release_catalog_digest, *exe);
    if (!cat) return Fail(about_catalog(registration_.catalog_path, cat.error()));
    return {};
}

// Answers one frame. The word in about names what a refusal concerns in the host's log; it starts
// as "message", and answer replaces it with the method, or the tool, once that is known.
Reply Server::handle(std::string_view frame) {
    std::string about = "message";
    Reply reply = answer(frame, about);
    // The one place a refusal is answered: the peer matches on the code
    // alone, and the host's log gets the line with what the refusal says
    // after it (which input, member, file or folder, and the way on).
    if (!reply) {
        const std::string_view cause = error::cause_of(reply.error());
        // Finds where the code ends by taking off the cause and the two bytes of ": ". For
        // "PING_PARAMS_DENY: x" that is 19 - 1 - 2 = 16, the length of the code. Without a cause
        // the whole text is the code.
        const std::size_t code = cause.empty() ? reply.error().size() : reply.error().size() - cause.size() - 2;
        // Has to come before the resize, which cuts away the cause the host is being told.
        tools::tell_host(about, std::string_view(reply.error()).substr(0, code), cause);
        reply.error().resize(code);
    }
    return reply;
}

namespace {

// Where the session stands, for a method that came too early.
std::string too_early(std::string_view method, bool initialize_accepted) {
    // Called only while a step of the handshake is missing; the flag tells which of the two it is.
    return std::string(method) +
           (initialize_accepted ? " came before notifications/initialized: send that notification first, once "
                                  "initialize is answered"
                                : " came before initialize: send initialize, then notifications/initialized");
}

// The members of params that a method taking none was sent.
std::string takes_no_params(std::string_view method, const json::Value& params) {
    // Expects params to be an object, which validate_rpc and the default in answer ensure. Keys go
    // through quoted, so a very long one appears only as its length.
    std::vector<std::string> names;
    for (const auto& m : params.as_object()) names.push_back(tools::quoted(m.key));
    return std::string(method) + " takes no params, and its params hold " + tools::listed(names) +
           ": send {} or leave params out";
}

}  // namespace

// Takes a frame through parsing, the envelope check and reverify, and only then to its method. Two
// flags hold the session's progress: initialize sets the first, notifications/initialized needs it
// and sets the second, and the tools methods need the second. A failure comes back as "CODE:
// cause", which handle splits.
Reply Server::answer(std::string_view frame, std::string& about) {
    auto parsed = strict_json_explained(frame);
    if (!parsed) return Fail(error::said_of("the message", parsed.error()));
    auto rpc = validate_rpc(std::move(*parsed));
    if (!rpc) return Fail(rpc.error());
    about = rpc->method;
    // Stands before the dispatch so that no method, not even ping, is served once a pinned file
    // has changed. It follows the envelope check, so a malformed message costs no file reads.
    if (auto ok = reverify(); !ok) return Fail(ok.error());
    // Params left out become {}, so the methods that take none treat both forms alike.
    json::Value params = rpc->params ? std::move(*rpc->params) : json::Value(json::Object{});
    const std::string& method = rpc->method;
    // Null for a notification, whose branches return no response and so never use it.
    const json::Value id = rpc->id ? *rpc->id : json::Value();

    if (method == "ping") {
        if (!is_empty_object(params)) return error::fail("PING_PARAMS_DENY", takes_no_params(method, params));
        return success(id, json::Value(json::Object{}));
    }
    if (method == "initialize") {
        // The flag is never cleared, so a session gets one accepted initialize.
        if (initialize_accepted_)
            return error::fail("ALREADY_INITIALIZED", "this session was initialized already, and a session takes one "
                                                      "initialize: go on with it, or start a new session");
        auto init = read_sent<Init>(params);
        if (!init)
            return error::fail("INITIALIZE_PARAMS_DENY", "initialize's params are not its own: " +
                                                             tools::clipped(init.error()) +
                                                             "; they take protocolVersion, capabilities and clientInfo");
        // Both members are read as raw values, which the record takes in any kind; that they are
        // objects is checked here.
        for (const auto& [name, value] : {std::pair<const char*, const json::Value*>{"capabilities", &init->capabilities},
                                          {"clientInfo", &init->clientInfo}})
            if (!value->is_object())
                return error::fail("INITIALIZE_VERSION_OR_CLIENT_DENY",
                                   std::string("initialize's ") + name + " is " + tools::kind_text(*value) +
                                       ", and it takes an object ({} for none)");
        // A client asking for a version we do not speak is offered our newest,
        // as the protocol's negotiation expects; it may then disconnect.
        std::string_view version = supported_version(init->protocolVersion) ? std::string_view(init->protocolVersion)
                                                                            : kNewestVersion;
        // Set only after the params have passed, so a client whose initialize was refused may send
        // a corrected one in the same session.
        initialize_accepted_ = true;
        return success(id, initialize_result(version));
    }
    if (method == "notifications/initialized") {
        // Only the order is enforced: sending this notification a second time is accepted and
        // changes nothing.
        if (!initialize_accepted_)
            return error::fail("INITIALIZED_NOTIFICATION_DENY", too_early(method, initialize_accepted_));
        if (!is_empty_object(params)) return error::fail("INITIALIZED_NOTIFICATION_DENY", takes_no_params(method, params));
        client_initialized_ = true;
        // An empty optional is success with nothing to send, as distinct from a refusal; a
        // notification gets no result.
        return std::optional<json::Value>{};
    }
    if (method == "tools/list") {
        // This one flag is enough, since it can be set only after initialize was accepted.
        if (!client_initialized_)
            return error::fail("TOOLS_LIST_STATE_OR_PARAMS_DENY", too_early(method, initialize_accepted_));
        if (!is_empty_object(params))
            return error::fail("TOOLS_LIST_STATE_OR_PARAMS_DENY",
                               takes_no_params(method, params) + " (the whole list comes in one answer)");
        json::Object r;
        r.insert_or_assign("tools", json::Value(catalog::tool_descriptors()));
        return success(id, json::Value(std::move(r)));
    }
    if (method == "tools/call") {
        if (!client_initialized_) return error::fail("MCP_NOT_INITIALIZED", too_early(method, initialize_accepted_));
        auto call = read_sent<ToolCall>(params);
        if (!call)
            return error::fail("TOOL_CALL_PARAMS_DENY", "tools/call's params are not a call of a tool: " +
                                                            tools::clipped(call.error()) +
                                                            "; they take name and arguments");
        // A name too long to be a tool's leaves the line to say it.
        if (call->name.size() <= 128) about = call->name;
        // The arguments are checked before the tool runs, and call_tool is given the validated
        // form rather than what the client sent. A refusal from either step keeps its own code.
        auto args = validate_call(call->name, call->arguments);
        if (!args) return Fail(args.error());
        auto envelope = call_tool(call->name, *args);
        if (!envelope) return Fail(envelope.error());
        json::Object item;
        // The envelope travels as compact JSON inside a text item, so a client parses the response
        // first and then this string.
        item.insert_or_assign("text", json::Value(envelope->to_compact()));
        item.insert_or_assign("type", json::Value("text"));
        json::Array content;
        content.emplace_back(std::move(item));
        json::Object r;
        r.insert_or_assign("content", json::Value(std::move(content)));
        // A call that was refused has returned above, so an answer built here is never marked as
        // an error. Anything the tool reports about its outcome has to be read from the envelope.
        r.insert_or_assign("isError", json::Value(false));
        return success(id, json::Value(std::move(r)));
    }
    // notifications/cancelled: the loop reads it only after any call ended, so
    // there is nothing left to cancel.
    auto cancel = read_sent<Cancel>(params);
    if (!cancel)
        return error::fail("CANCEL_NOTIFICATION_DENY", "notifications/cancelled's params are not a cancellation: " +
                                                           tools::clipped(cancel.error()) +
                                                           "; they take requestId and may take reason");
    // A cancellation names a request by its id, so the kinds taken are those validate_rpc allows
    // for one. The record itself takes any kind, null included.
    auto k = cancel->requestId.kind();
    if (k != json::Value::Kind::UInt && k != json::Value::Kind::Int && k != json::Value::Kind::String)
        return error::fail("CANCEL_NOTIFICATION_DENY", "notifications/cancelled's requestId is " +
                                                           tools::kind_text(cancel->requestId) +
                                                           "; it takes the id of the request to cancel, an integer or "
                                                           "a text");
    // A reason may be left out or be empty; 256 bytes pass and 257 are refused.
    if (cancel->reason && cancel->reason->size() > 256)
        return error::fail("CANCEL_NOTIFICATION_DENY", "notifications/cancelled's reason is " +
                                                           std::to_string(cancel->reason->size()) +
                                                           " bytes long, more than the 256 it may be");
    // The cancellation was only checked: no state changes and nothing is sent back.
    return std::optional<json::Value>{};
}

}  // namespace agent_mcp::server
