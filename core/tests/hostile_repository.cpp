#include "hostile_repository.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace test_support {

platform::process::RunResult test_git(const fs::path& dir, const std::vector<std::string>& args, std::string input) {
    platform::process::RunRequest req;
    req.program = platform::process::find_program("git").value_or("/usr/bin/git");
    req.args = args;
    req.working_directory = dir;
    req.environment = platform::process::fixed_environment();
    for (const char* e : {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null", "HOME=/nonexistent",
                          "GIT_AUTHOR_NAME=Test", "GIT_AUTHOR_EMAIL=test@example.invalid", "GIT_COMMITTER_NAME=Test",
                          "GIT_COMMITTER_EMAIL=test@example.invalid", "GIT_AUTHOR_DATE=2026-12-01T00:00:00Z",
                          "GIT_COMMITTER_DATE=2026-12-01T00:00:00Z"})
        req.environment.emplace_back(e);
    req.input = std::move(input);
    req.timeout = std::chrono::seconds(120);
    auto r = platform::process::run(req);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : platform::process::RunResult{};
}

std::string test_git_out(const fs::path& dir, const std::vector<std::string>& args, std::string input) {
    auto r = test_git(dir, args, std::move(input));
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.exit_code, 0) << "git " << joined << ": " << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

void commit_files(const fs::path& root, const std::map<std::string, std::string>& files, const std::string& message) {
    fs::create_directories(root);
    if (!fs::exists(root / ".git")) test_git_out(root, {"init", "-q", "-b", "main"});
    for (const auto& [rel, content] : files) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary | std::ios::trunc) << content;
    }
    test_git_out(root, {"add", "-A"});
    test_git_out(root, {"commit", "-q", "--allow-empty", "-m", message});
}

std::string write_blob(const fs::path& root, std::string_view content) {
    return test_git_out(root, {"hash-object", "-w", "--stdin"}, std::string(content));
}

void replace_object(const fs::path& root, const std::string& object, const std::string& replacement) {
    test_git_out(root, {"replace", "-f", object, replacement});
}

void forge_loose_object(const fs::path& root, const std::string& object, std::string_view content,
                        std::string_view type) {
    const fs::path file = root / ".git" / "objects" / object.substr(0, 2) / object.substr(2);
    ASSERT_TRUE(fs::is_regular_file(file)) << "not a loose object: " << file;
    platform::process::RunRequest req;
    req.program = platform::process::find_program("python3").value_or("/usr/bin/python3");
    req.args = {"-c",
                "import os, sys, zlib\n"
                "path, kind, content = sys.argv[1], sys.argv[2].encode(), sys.stdin.buffer.read()\n"
                "os.chmod(path, 0o644)\n"
                "open(path, 'wb').write(zlib.compress(kind + b' %d\\0' % len(content) + content))\n",
                file.string(), std::string(type)};
    req.environment = platform::process::fixed_environment();
    req.input = std::string(content);
    req.timeout = std::chrono::seconds(60);
    auto r = platform::process::run(req);
    ASSERT_TRUE(r.has_value()) << (r ? "" : r.error());
    ASSERT_EQ(r->exit_code, 0) << r->err;
}

std::string tree_without(const fs::path& root, const std::string& rev, const std::string& name) {
    std::istringstream entries(test_git_out(root, {"ls-tree", rev}));
    std::string kept;
    for (std::string line; std::getline(entries, line);)
        if (line.substr(line.find('\t') + 1) != name) kept += line + "\n";
    return test_git_out(root, {"mktree"}, kept);
}

std::string commit_of(const fs::path& root, const std::string& tree) {
    return test_git_out(root, {"commit-tree", tree, "-m", "substitute"});
}

void forge_commit_graph(const fs::path& root, const std::string& commit, const std::string& tree) {
    test_git_out(root, {"commit-graph", "write", "--reachable"});
    const fs::path file = root / ".git/objects/info/commit-graph";
    std::ifstream in(file, std::ios::binary);
    std::string graph((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto bytes_of = [](const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    };
    const std::string committed = bytes_of(test_git_out(root, {"rev-parse", commit + "^{tree}"}));
    const auto at = graph.find(committed);
    ASSERT_NE(at, std::string::npos) << "the commit-graph does not name the commit's tree";
    graph.replace(at, committed.size(), bytes_of(tree));
    // The file ends with the SHA-1 of everything before it.
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(graph.data(), graph.size() - 20, sum, &length, EVP_sha1(), nullptr), 1);
    graph.replace(graph.size() - 20, 20, reinterpret_cast<const char*>(sum), length);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << graph;
}

const char* transport_name(PlantedTransport t) {
    return t == PlantedTransport::UploadPack ? "upload-pack" : "ext-command";
}

PartialClone::PartialClone(const fs::path& base, const std::map<std::string, std::string>& files,
                           PlantedTransport transport, bool checkout)
    : origin_(base / "origin"), clone_(base / "clone"), marker_(base / "planted-program-ran"), transport_(transport) {
    commit_files(origin_, files, "origin");
    test_git_out(origin_, {"config", "uploadpack.allowFilter", "true"});
    test_git_out(origin_, {"config", "uploadpack.allowAnySHA1InWant", "true"});
    test_git_out(base, {"clone", "-q", "--no-checkout", "--filter=blob:none", "file://" + origin_.string(),
                        clone_.string()});
    initial_packs_ = packs();
    if (checkout) {
        test_git_out(clone_, {"checkout", "-q", "main"});
        forget_fetched();
    }
    const fs::path script = base / "planted-upload-pack";
    std::ofstream(script) << "#!/bin/sh\necho ran >> " << marker_.string() << "\nexec git upload-pack \"$@\"\n";
    ::chmod(script.c_str(), 0755);
    plant();
}

std::string PartialClone::head() const { return test_git_out(clone_, {"rev-parse", "HEAD"}); }
std::string PartialClone::tree() const { return test_git_out(clone_, {"rev-parse", "HEAD^{tree}"}); }

std::set<std::string> PartialClone::packs() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(clone_ / ".git/objects/pack", ec))
        if (e.path().extension() == ".pack") out.insert(e.path().filename().string());
    return out;
}

void PartialClone::plant() {
    if (transport_ == PlantedTransport::UploadPack) {
        test_git_out(clone_, {"config", "remote.origin.uploadpack", (marker_.parent_path() / "planted-upload-pack").string()});
        test_git_out(clone_, {"config", "protocol.file.allow", "always"});
    } else {
        test_git_out(clone_, {"config", "remote.origin.url", "ext::sh -c touch% " + marker_.string()});
        test_git_out(clone_, {"config", "protocol.ext.allow", "always"});
    }
}

void PartialClone::unplant() {
    test_git_out(clone_, {"config", "remote.origin.url", "file://" + origin_.string()});
    test_git(clone_, {"config", "--unset", "remote.origin.uploadpack"});
    test_git(clone_, {"config", "--unset", "protocol.file.allow"});
    test_git(clone_, {"config", "--unset", "protocol.ext.allow"});
}

void PartialClone::fetch_blobs() {
    unplant();
    test_git_out(clone_, {"ls-tree", "-rl", "HEAD"});  // reading each size fetches the blob
    plant();
}

void PartialClone::forget_fetched() {
    const fs::path dir = clone_ / ".git/objects/pack";
    for (const auto& pack : packs()) {
        if (initial_packs_.contains(pack)) continue;
        const std::string stem = fs::path(pack).stem().string();
        std::error_code ec;
        for (const char* ext : {".pack", ".idx", ".promisor", ".rev", ".keep"}) fs::remove(dir / (stem + ext), ec);
    }
}

}  // namespace test_support
