// The stand-in local model runtime (core/tests/support/ollama_stand_in.py) as
// a child of the test: Ollama's HTTP API on a loopback port, answering in the
// mode the test sets and logging every request it receives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ai_settings_runtime/portable_discovery.hpp"
#include "ai_settings_runtime/portable_execution.hpp"
#include "child_process.hpp"
#include "headless/local_model/loopback_http.hpp"
#include "json/value.hpp"
#include "platform/app_data.hpp"
#include "platform/process/runner.hpp"
#include "scoped_env.hpp"

namespace test_support {

struct OllamaStandInOptions {
    std::string mode = "good";
    // 0: an ephemeral port. The desktop's discovery probes 11434 only.
    std::uint16_t port = 0;
    // The answer's text in the good mode; empty: the stand-in's own.
    std::string content{};
    std::vector<std::string> models{};
};

class OllamaStandIn {
public:
    using Options = OllamaStandInOptions;

    // Starts it in `dir` (its log and ready files live there) and waits until it listens.
    explicit OllamaStandIn(std::filesystem::path dir, Options options = {}) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        const auto python = platform::process::find_program("python3");
        if (!python) throw std::runtime_error("python3 is not installed");
        std::vector<std::string> argv = {python->string(), std::string(VANDR_SOURCE_DIR) + "/core/tests/support/ollama_stand_in.py",
                                         "--log", log_path().string(), "--ready-file", (dir_ / "ready").string(),
                                         "--port", std::to_string(options.port), "--mode", options.mode};
        if (!options.content.empty()) argv.insert(argv.end(), {"--content", options.content});
        for (const auto& m : options.models) argv.insert(argv.end(), {"--model", m});
        pid_ = spawn(argv, {.inherit_environment = true,
                            .stdout_file = dir_ / "stand-in.out",
                            .stderr_file = dir_ / "stand-in.out"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream ready(dir_ / "ready");
            unsigned port = 0;
            if (ready >> port && port != 0) {
                port_ = static_cast<std::uint16_t>(port);
                return;
            }
            if (wait_exit(pid_, std::chrono::milliseconds(0))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        throw std::runtime_error("the stand-in runtime did not start: " + slurp(dir_ / "stand-in.out"));
    }
    ~OllamaStandIn() { stop(); }
    OllamaStandIn(const OllamaStandIn&) = delete;
    OllamaStandIn& operator=(const OllamaStandIn&) = delete;

    void stop() {
        if (pid_ > 0) test_support::stop(pid_);
    }
    std::uint16_t port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::filesystem::path log_path() const { return dir_ / "requests.jsonl"; }

    // Changes how it answers from the next request on.
    void set(const std::string& mode, const std::optional<std::string>& content = std::nullopt) {
        json::Object o;
        o.insert_or_assign("mode", mode);
        if (content) o.insert_or_assign("content", *content);
        control(json::Value(std::move(o)), "mode " + mode);
    }
    // Changes the models GET /api/tags lists, and how it answers ("listed",
    // "error", "malformed" or "hang").
    void list(const std::vector<std::string>& models, const std::string& tags = "listed") {
        json::Array names;
        for (const auto& m : models) names.push_back(json::Value(m));
        json::Object o;
        o.insert_or_assign("models", json::Value(std::move(names)));
        o.insert_or_assign("tags", tags);
        control(json::Value(std::move(o)), "the models " + tags);
    }
    // The discovery reads (GET /api/tags and /api/version) among them.
    std::vector<json::Value> reads() const { return requests_by("GET"); }
    // Lets the requests held in the "held" mode be answered.
    void release() {
        json::Object o;
        o.insert_or_assign("release", true);
        control(json::Value(std::move(o)), "the release");
    }

    // Every request logged so far, in order.
    std::vector<json::Value> requests() const {
        std::vector<json::Value> out;
        std::istringstream in(slurp(log_path()));
        for (std::string line; std::getline(in, line);)
            if (auto v = json::parse(line)) out.push_back(std::move(*v));
        return out;
    }
    // The model requests among them (POST /api/chat or /api/generate).
    std::vector<json::Value> model_requests() const { return requests_by("POST"); }
    // The logged requests of one method.
    std::vector<json::Value> requests_by(std::string_view method_name) const {
        std::vector<json::Value> out;
        for (auto& r : requests()) {
            const json::Value* method = r.get("method");
            if (method && method->is_string() && method->as_string() == method_name) out.push_back(std::move(r));
        }
        return out;
    }
    // Waits until at least `n` model requests arrived.
    bool wait_for_model_requests(std::size_t n, std::chrono::seconds deadline = std::chrono::seconds(60)) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (model_requests().size() < n) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    void control(const json::Value& change, const std::string& what) {
        auto endpoint = headless::local_model::parse_loopback_endpoint(this->endpoint());
        auto r = headless::local_model::post_json(*endpoint, "/_stand_in", change.to_compact(),
                                                  std::chrono::steady_clock::now() + std::chrono::seconds(30), 1 << 16);
        if (!r || r->status != 200) throw std::runtime_error("the stand-in runtime refused " + what);
    }

    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// What Settings does when a person discovers the stand-in and binds one of
// its models: the desktop's own code, in the person's session (`home`, and
// `data_home` as XDG_DATA_HOME, or none). The store it writes is the one the
// service reads when started with the same variables.
inline std::expected<void, std::string> bind_stand_in_model(const OllamaStandIn& runtime,
                                                            const std::filesystem::path& home,
                                                            const std::optional<std::filesystem::path>& data_home,
                                                            const std::string& model) {
    ScopedEnv env{{"HOME", home.string()},
                  {"XDG_DATA_HOME", data_home ? std::optional<std::string>(data_home->string()) : std::nullopt}};
    auto app = platform::application_data_directory(platform::DESKTOP_APPLICATION_ID);
    if (!app) return std::unexpected(std::string("no application data folder"));
    ai_settings_runtime::PortableDiscoverySetting setting;
    setting.local_endpoint = runtime.endpoint();
    auto found = ai_settings_runtime::portable_runtime_discover(*app, {"ollama.local", std::nullopt}, setting);
    if (!found) return std::unexpected(found.error());
    if (found->discovery.candidates.empty()) return std::unexpected(std::string("the stand-in was not discovered"));
    ai_settings::PortableRuntimeBindingRequest bind;
    bind.runtime_definition_id = "ollama.local";
    bind.discovery_id = found->discovery.discovery_id;
    bind.selection.selected_candidate_id = found->discovery.candidates.front().candidate_id;
    bind.selection.confirmed_by_user = true;
    bind.selection.approval_reference = "binding-choice://settings";
    bind.selection.model_reference = "model-ref://" + model;
    auto bound = ai_settings_runtime::portable_runtime_bind(*app, bind);
    if (!bound) return std::unexpected(bound.error());
    return {};
}

}  // namespace test_support
