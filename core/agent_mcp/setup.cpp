// The register verb: turns a private setup request into a new private
// directory holding the registration, the MCP server descriptor and a setup
// receipt, made whole beside its name and moved there in one step. It proves
// the registration loads as serve will load it before writing the
// descriptor, and a refused run leaves nothing it made behind; it contacts
// no service and grants no authority.
#include "agent_mcp/setup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "agent_mcp/records.hpp"
#include "agent_mcp/server.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"
#include "error/fail.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/stages.hpp"

namespace agent_mcp::setup {

namespace {
using Fail = std::unexpected<std::string>;

// What a refused run made, taken away again: a workspace root it created,
// while that is still empty (its stage goes with the stage itself). Nothing
// it did not make is touched.
class Undo {
public:
    ~Undo() {
        if (done_) return;
        for (auto d = directories_.rbegin(); d != directories_.rend(); ++d) ::rmdir(d->c_str());
    }
    void directory(std::filesystem::path p) { directories_.push_back(std::move(p)); }
    void keep() { done_ = true; }

private:
    std::vector<std::filesystem::path> directories_;
    bool done_ = false;
};
// Where the reader's fault in a setup request lies: in the request itself,
// in its registration or in one of that one's inputs.
std::string fault_place(const json::Value& request) {
    const json::Value* registration = request.get("registration");
    if (!registration || server::read_record<server::Registration>(*registration)) return "";
    const std::string input = server::registration_fault_place(*registration);
    return input.empty() ? " in its registration" : " in its registration's " + input;
}

// What makes a setup request one this program does not take, if anything.
std::optional<std::string> profile_or_path_fault(const server::Setup& setup) {
    if (setup.schema_version != "vandr.agent-mcp.setup-request.v1")
        return "schema_version is \"" + setup.schema_version + "\", not \"vandr.agent-mcp.setup-request.v1\"";
    if (setup.runtime_profile != "GENERIC_STDIO_DESCRIPTOR")
        return "runtime_profile is \"" + setup.runtime_profile + "\", not \"GENERIC_STDIO_DESCRIPTOR\", the one profile "
               "this program writes";
    if (setup.output_directory.empty() || setup.output_directory.native().front() != '/')
        return "output_directory \"" + setup.output_directory.string() +
               "\" is not an absolute path; name the new setup folder from /";
    return std::nullopt;
}

constexpr std::string_view kSetupFiles[] = {"SETUP_RECEIPT.json", "mcp-server.json", "registration.json"};

// The folder whose entry names `path`.
std::filesystem::path holder_of(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// ".NAME.setup-PID-N": the stage of a setup into NAME by process PID
// (".NAME.setup-PID" of an earlier build).
std::string stage_prefix(const std::string& name) { return "." + name + ".setup-"; }

std::optional<pid_t> stage_writer(std::string_view name) {
    return platform::contract::marked_stage_writer(name, ".setup-");
}

// The names a folder holds; nothing when it is no folder that can be read.
std::optional<std::vector<std::string>> entries_of(int at, const char* name) {
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view n = entry->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool only_setup_files(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& n) {
        return std::find(std::begin(kSetupFiles), std::end(kSetupFiles), n) != std::end(kSetupFiles);
    });
}

// A stage of ours holds the setup's files only, also with some still
// missing, or the temporary file of one a kill cut short.
bool holds_only_setup_files(int at, std::string_view name) {
    return platform::contract::stage_holds_only(at, name, [](std::string_view entry) {
        return std::any_of(std::begin(kSetupFiles), std::end(kSetupFiles), [&](std::string_view file) {
            return entry == file || entry.starts_with("." + std::string(file) + ".tmp-");
        });
    });
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// What stands at the setup folder's name before anything is made: nothing,
// or a folder of all three files (told apart later); anything else is
// refused here, saying what it is and the way on.
std::expected<void, std::string> standing_setup(const std::filesystem::path& out) {
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0) return {};
    auto names = S_ISDIR(st.st_mode) ? entries_of(AT_FDCWD, out.c_str()) : std::nullopt;
    if (names && !names->empty() && only_setup_files(*names) && names->size() < std::size(kSetupFiles))
        return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                           out.string() + " holds a setup an interrupted register of an earlier build left unfinished "
                                          "(only " + joined(*names) + "); remove it and register again");
    if (names && names->size() == std::size(kSetupFiles) && only_setup_files(*names)) return {};
    return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                       out.string() + " could not be made: it exists already; name a folder that does not exist yet");
}

// The folder standing at `out` compared with the setup this run staged: the
// same three files, each this program's own private file, are this setup,
// made by a register whose answer was lost, and answer again; anything else
// is refused and left as it is.
std::expected<void, std::string> same_setup(const std::filesystem::path& out, const std::filesystem::path& staged) {
    if (auto standing = standing_setup(out); !standing) return standing;
    std::vector<std::string> differ, cut, not_own;
    for (std::string_view name : kSetupFiles) {
        auto ours = platform::contract::read_private_file(staged / std::string(name), workspace::kMaxDocument);
        if (!ours) return error::fail("NEW_SETUP_DIRECTORY_REQUIRED", out.string() + ": " + ours.error().message);
        auto standing = platform::contract::compare_standing_file(out / std::string(name), *ours);
        using K = platform::contract::StandingKind;
        if (standing && standing->kind == K::Same) continue;
        if (standing && standing->kind == K::NotOwn)
            not_own.push_back(std::string(name) + " is " + standing->not_own +
                              (standing->own_it.empty() ? "" : ": " + standing->own_it));
        else
            (standing && standing->kind == K::Beginning ? cut : differ).emplace_back(name);
    }
    if (differ.empty() && cut.empty() && not_own.empty()) return {};
    if (!not_own.empty()) {
        std::string said;
        for (const auto& n : not_own) said += (said.empty() ? "" : "; ") + n;
        return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                           out.string() + " holds files that are not this program's own: " + said +
                               "; it is left as it is: do so and register again, or name a folder that does not "
                               "exist yet");
    }
    if (differ.empty())
        return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                           out.string() + " holds this setup with " + joined(cut) +
                               " cut short, as an interrupted register of an earlier build left it; remove it and "
                               "register again");
    return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                       out.string() + " holds another setup (its " + joined(differ) +
                           " differ from this request's), left as it is; name a folder that does not exist yet");
}

}  // namespace

std::expected<json::Value, std::string> register_workspace(const std::filesystem::path& request_path) {
    auto bytes = workspace::read_private(request_path, workspace::kMaxDocument);
    if (!bytes) return Fail(bytes.error());
    auto parsed = strict_json_explained(*bytes);
    if (!parsed) return Fail(error::said_of(request_path.string(), parsed.error()));
    auto setup = server::read_record<server::Setup>(*parsed);
    if (!setup)
        return error::fail("SETUP_REQUEST_SCHEMA_DENY", request_path.string() + " is not a setup request: " +
                                                            setup.error() + fault_place(*parsed) +
                                                            "; mend that member");
    if (auto wrong = profile_or_path_fault(*setup)) return error::fail("SETUP_PROFILE_OR_PATH_DENY", *wrong);
    // A registration that cannot load is refused before anything is made: a
    // relative workspace root would otherwise be made in the working directory.
    if (auto ok = server::check_registration_identity(setup->registration); !ok) return Fail(ok.error());

    Undo undo;
    const std::filesystem::path root = setup->registration.workspace_root;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        if (auto made = platform::contract::create_new_private_directory(root); !made)
            return error::fail("NEW_WORKSPACE_CREATE_DENY", root.string() + " could not be made: " + made.error().message);
        undo.directory(root);
    } else if (auto ok = workspace::validate_directory(root); !ok) {
        return Fail(ok.error());
    }
    const std::filesystem::path out = setup->output_directory;
    // A folder there already is refused before anything is written, unless
    // it holds all three files, which may be this very setup (a register
    // whose answer was lost): that is told once this run's files are made.
    if (auto standing = standing_setup(out); !standing) return Fail(standing.error());

    // The setup is made whole in a stage beside the folder and moved to its
    // name in one step that never replaces anything: no kill leaves the
    // folder with part of a setup at the name the retry names again.
    const std::filesystem::path parent = holder_of(out);
    platform::contract::remove_stale_stages(parent, stage_writer, holds_only_setup_files);
    const std::filesystem::path staged =
        parent / platform::contract::new_stage_name(stage_prefix(out.filename().string()));
    platform::contract::Stage stage(staged);
    if (auto made = stage.make_folder(); !made) {
        stage.keep();
        return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                           out.string() + " could not be made: " +
                               platform::contract::IoError::from_errno(made.error().value()).message);
    }
    // Refusals name each file by where it is to stand.
    auto as_placed = [&](std::string text) {
        const std::string from = staged.string(), to = out.string();
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };

    auto reg_value = json::to_value(setup->registration);
    if (!reg_value)
        return error::fail("REGISTRATION_ENCODING_DENY", "the registration could not be written as JSON: " +
                                                             reg_value.error().to_string());
    const auto reg_path = out / "registration.json";
    if (auto ok = workspace::write_new_json_as(staged / "registration.json", reg_path, *reg_value); !ok)
        return Fail(ok.error());
    auto written = workspace::read_private(staged / "registration.json", workspace::kMaxDocument);
    if (!written) return Fail(as_placed(written.error()));
    const std::string reg_digest = workspace::digest(*written);

    auto loaded = server::Server::load(staged / "registration.json", reg_digest);
    if (!loaded) return Fail(as_placed(loaded.error()));
    auto exe = server::executable_path();
    if (!exe) return error::fail("ADAPTER_PATH_UNAVAILABLE", error::cause_of(exe.error()));

    json::Array args;
    args.emplace_back("serve");
    args.emplace_back(reg_path.string());
    args.emplace_back(reg_digest);
    json::Object descriptor;
    descriptor.insert_or_assign("args", json::Value(std::move(args)));
    descriptor.insert_or_assign("command", json::Value(*exe));
    descriptor.insert_or_assign("env", json::Value(json::Object{}));
    const auto descriptor_path = out / "mcp-server.json";
    if (auto ok = workspace::write_new_json_as(staged / "mcp-server.json", descriptor_path,
                                               json::Value(std::move(descriptor)));
        !ok)
        return Fail(ok.error());
    auto descriptor_bytes = platform::contract::read_private_file(staged / "mcp-server.json", workspace::kMaxDocument);
    if (!descriptor_bytes)
        return error::fail("DESCRIPTOR_READ_DENY",
                           descriptor_path.string() + " could not be read back: " + descriptor_bytes.error().message);

    const catalog::Catalog& cat = loaded->catalog();
    json::Array tool_ids;
    for (const auto& e : cat.entries) tool_ids.emplace_back(e.tool_id);
    json::Object receipt;
    receipt.insert_or_assign("adapter_sha256", json::Value(cat.adapter_sha256));
    receipt.insert_or_assign("architecture", json::Value(cat.architecture));
    receipt.insert_or_assign("catalog_digest", json::Value(cat.catalog_digest));
    receipt.insert_or_assign("descriptor_sha256", json::Value(workspace::digest(*descriptor_bytes)));
    receipt.insert_or_assign("execution_authority", json::Value("NONE"));
    receipt.insert_or_assign("mcp_initialize_observed", json::Value(false));
    receipt.insert_or_assign("ordinary_worker_edits_required", json::Value(false));
    receipt.insert_or_assign("platform", json::Value(cat.platform));
    receipt.insert_or_assign("product_binding_verified", json::Value(false));
    receipt.insert_or_assign("registered_tool_ids", json::Value(std::move(tool_ids)));
    receipt.insert_or_assign("registration_sha256", json::Value(reg_digest));
    receipt.insert_or_assign("release_id", json::Value(cat.release_id));
    receipt.insert_or_assign("runtime_profile", json::Value(setup->runtime_profile));
    receipt.insert_or_assign("schema_version", json::Value("vandr.agent-mcp.setup-receipt.v1"));
    receipt.insert_or_assign("skill_loading_observed", json::Value(false));
    receipt.insert_or_assign("target_runtime_import_observed", json::Value(false));
    if (auto ok = workspace::write_new_json_as(staged / "SETUP_RECEIPT.json", out / "SETUP_RECEIPT.json",
                                               json::Value(std::move(receipt)));
        !ok)
        return Fail(ok.error());
    if (auto ok = platform::contract::sync_directory_metadata(staged); !ok)
        return error::fail("JOURNAL_SYNC_DENY", out.string() + " could not be flushed to disk: " + ok.error().message);

    if (auto put = platform::contract::publish_new(staged, out); !put) {
        if (put.error().code != std::errc::file_exists)
            return error::fail("NEW_SETUP_DIRECTORY_REQUIRED", out.string() + " could not be made: " + put.error().message);
        // Made meanwhile, or there from the start: this setup answers again;
        // anything else is said and left as it is.
        if (auto same = same_setup(out, staged); !same) return Fail(same.error());
    } else {
        stage.keep();
        if (auto ok = platform::contract::sync_directory_metadata(parent); !ok)
            return error::fail("JOURNAL_SYNC_DENY",
                               parent.string() + " could not be flushed to disk: " + ok.error().message);
    }
    undo.keep();

    json::Object summary;
    summary.insert_or_assign("catalog_digest", json::Value(cat.catalog_digest));
    summary.insert_or_assign("ordinary_worker_edits_required", json::Value(false));
    summary.insert_or_assign("release_id", json::Value(cat.release_id));
    summary.insert_or_assign("status", json::Value("PRIVATE_DESCRIPTOR_CREATED_REQUIRES_HOST_IMPORT_AND_LIVE_CHECK"));
    return json::Value(std::move(summary));
}

}  // namespace agent_mcp::setup
