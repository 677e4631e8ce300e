// The register verb: turns a private setup request into a new private
// directory holding the registration, the MCP server descriptor and a setup
// receipt. It proves the registration loads as serve will load it before
// writing the descriptor, and a refused run leaves nothing it made behind;
// it contacts no service and grants no authority.
#include "agent_mcp/setup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent_mcp/records.hpp"
#include "agent_mcp/server.hpp"
#include "agent_mcp/strict_json.hpp"
#include "agent_mcp/workspace.hpp"
#include "error/fail.hpp"
#include "platform/contract/private_files.hpp"

namespace agent_mcp::setup {

namespace {
using Fail = std::unexpected<std::string>;
Fail fail(const char* code) { return Fail(std::string(code)); }

// What a refused run made, taken away again: the files it wrote into the
// output directory, that directory, and a workspace root it created while
// that is still empty. Nothing it did not make is touched.
class Undo {
public:
    ~Undo() {
        if (done_) return;
        for (const auto& f : files_) ::unlink(f.c_str());
        for (auto d = directories_.rbegin(); d != directories_.rend(); ++d) ::rmdir(d->c_str());
    }
    void directory(std::filesystem::path p) { directories_.push_back(std::move(p)); }
    void file(std::filesystem::path p) { files_.push_back(std::move(p)); }
    void keep() { done_ = true; }

private:
    std::vector<std::filesystem::path> directories_, files_;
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
    if (auto made = platform::contract::create_new_private_directory(out); !made)
        return error::fail("NEW_SETUP_DIRECTORY_REQUIRED",
                           out.string() + " could not be made: " +
                               (made.error().code == std::errc::file_exists
                                    ? std::string("it exists already; name a folder that does not exist yet")
                                    : made.error().message));
    undo.directory(out);

    auto reg_value = json::to_value(setup->registration);
    if (!reg_value) return fail("REGISTRATION_ENCODING_DENY");
    const auto reg_path = out / "registration.json";
    if (auto ok = workspace::write_new_json(reg_path, *reg_value); !ok) return Fail(ok.error());
    undo.file(reg_path);
    auto written = workspace::read_private(reg_path, workspace::kMaxDocument);
    if (!written) return Fail(written.error());
    const std::string reg_digest = workspace::digest(*written);

    auto loaded = server::Server::load(reg_path, reg_digest);
    if (!loaded) return Fail(loaded.error());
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
    if (auto ok = workspace::write_new_json(descriptor_path, json::Value(std::move(descriptor))); !ok)
        return Fail(ok.error());
    undo.file(descriptor_path);
    auto descriptor_bytes = platform::contract::read_private_file(descriptor_path, workspace::kMaxDocument);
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
    if (auto ok = workspace::write_new_json(out / "SETUP_RECEIPT.json", json::Value(std::move(receipt))); !ok)
        return Fail(ok.error());
    undo.keep();

    json::Object summary;
    summary.insert_or_assign("catalog_digest", json::Value(cat.catalog_digest));
    summary.insert_or_assign("ordinary_worker_edits_required", json::Value(false));
    summary.insert_or_assign("release_id", json::Value(cat.release_id));
    summary.insert_or_assign("status", json::Value("PRIVATE_DESCRIPTOR_CREATED_REQUIRES_HOST_IMPORT_AND_LIVE_CHECK"));
    return json::Value(std::move(summary));
}

}  // namespace agent_mcp::setup
