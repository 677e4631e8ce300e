// What the real vandr-control-plane's health says of the local model runtime
// a source review would call, beside the stand-in runtime: the endpoint, the
// model the person bound, and whether the runtime answered and lists it, as
// read at that moment. It reads the runtime's model list only, and only while
// a model is bound; a runtime that hangs does not keep health from answering.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane_program.hpp"
#include "ollama_stand_in.hpp"
#include "source_review_steps.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::at;
using test_support::text_at;

namespace {

constexpr std::string_view kBound = "llama3.2:latest";

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A home whose Settings bound the stand-in's model (or none), and the real
// service pointed at the stand-in.
class RuntimeHealthMachine {
public:
    explicit RuntimeHealthMachine(bool bind)
        : runtime_(dir_.path() / "runtime", {.models = {std::string(kBound)}}),
          program_({.state_root = dir_.path() / "state",
                    .environment = {"HOME=" + (dir_.path() / "home").string(),
                                    "XDG_DATA_HOME=" + (dir_.path() / "data").string(), "PATH=/usr/bin:/bin"},
                    .log = dir_.path() / "service.log",
                    .arguments = {"--local-model-endpoint", runtime_.endpoint()}}) {
        fs::create_directories(dir_.path() / "home");
        fs::create_directories(dir_.path() / "data");
        if (bind) {
            auto bound = test_support::bind_stand_in_model(runtime_, dir_.path() / "home", dir_.path() / "data",
                                                           std::string(kBound));
            EXPECT_TRUE(bound.has_value()) << bound.error();
        }
        EXPECT_TRUE(program_.start()) << contents(dir_.path() / "service.log");
    }

    test_support::OllamaStandIn& runtime() { return runtime_; }
    // Where Settings keeps the binding in this home, which the service reads.
    fs::path binding_store() const {
        return dir_.path() / "data" / "local.vandr.agent.runtime.surface" / "portable-runtimes" / "portable-runtime-store.json";
    }

    // The health answer's runtime member, asked with the windows' own
    // 5-second time-out.
    json::Value runtime_health() {
        auto r = headless::ipc::ControlPlaneClient(program_.socket(), 5s)
                     .send({std::string(headless::ipc::CONTROL_PLANE_REQUEST_SCHEMA), "req-health", "health.get",
                            json::Object{}});
        EXPECT_TRUE(r.has_value()) << "health did not answer: " << (r ? "" : r.error().to_string());
        if (!r) return {};
        EXPECT_EQ(r->status, "OK");
        EXPECT_EQ(text_at(r->payload, {"readiness", "status"}), "READY") << "the runtime is not the store";
        const json::Value* member = r->payload.get("local_model_runtime");
        EXPECT_TRUE(member && member->is_object()) << r->payload.to_compact();
        return member ? *member : json::Value();
    }

private:
    test_support::TempDir dir_{"vandr-runtime-health"};
    test_support::OllamaStandIn runtime_;
    test_support::ControlPlaneProgram program_;
};

std::vector<std::string> texts(const json::Value* list) {
    std::vector<std::string> out;
    if (list && list->is_array())
        for (const auto& v : list->as_array()) out.push_back(v.is_string() ? v.as_string() : v.to_compact());
    return out;
}

bool flag(const json::Value& v, std::string_view name) {
    const json::Value* m = v.get(name);
    return m && m->is_bool() && m->as_bool();
}

}  // namespace

TEST(LocalRuntimeHealth, SaysWhetherTheRuntimeAnswersAndListsTheBoundModel) {
    RuntimeHealthMachine m(true);
    const struct Case {
        std::string name;
        std::vector<std::string> models;
        std::string tags;
        std::string state;
        bool answered, listed;
        std::vector<std::string> shown;
        std::string detail;  // a part of the detail, when one is given
    } cases[] = {
        {"the bound model listed", {"qwen2.5:7b", std::string(kBound)}, "listed", "MODEL_LISTED", true, true,
         {std::string(kBound), "qwen2.5:7b"}, ""},
        {"only other models listed", {"qwen2.5:7b", "mistral:latest", "qwen2.5:7b"}, "listed", "MODEL_NOT_LISTED", true,
         false, {"mistral:latest", "qwen2.5:7b"}, ""},
        {"no model listed", {}, "listed", "MODEL_NOT_LISTED", true, false, {}, ""},
        {"an error status", {std::string(kBound)}, "error", "ANSWER_UNREADABLE", true, false, {}, "HTTP 500"},
        {"an answer that is not JSON", {std::string(kBound)}, "malformed", "ANSWER_UNREADABLE", true, false, {},
         "not JSON"},
        {"a runtime that never answers", {std::string(kBound)}, "hang", "NOT_ANSWERING", false, false, {},
         "before the deadline"},
    };
    std::size_t reads = m.runtime().reads().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m.runtime().list(c.models, c.tags);
        const json::Value r = m.runtime_health();
        EXPECT_EQ(text_at(r, {"runtime_id"}), "ollama.local");
        EXPECT_EQ(text_at(r, {"endpoint"}), m.runtime().endpoint());
        EXPECT_EQ(text_at(r, {"bound_model"}), kBound);
        EXPECT_EQ(text_at(r, {"state"}), c.state);
        EXPECT_EQ(flag(r, "answered"), c.answered);
        EXPECT_EQ(flag(r, "lists_bound_model"), c.listed);
        EXPECT_EQ(texts(r.get("listed_models")), c.shown);
        if (!c.detail.empty()) {
            EXPECT_NE(text_at(r, {"detail"}).find(c.detail), std::string::npos) << r.to_compact();
        }
        ASSERT_NE(r.get("read_bound_ms"), nullptr);
        EXPECT_GT(r.get("read_bound_ms")->as_uint(), 0u);
        // One read of the model list for each health answer.
        auto now = m.runtime().reads();
        ASSERT_EQ(now.size(), reads + 1);
        EXPECT_EQ(text_at(now.back(), {"path"}), "/api/tags");
        reads = now.size();
    }

    // Stopped: nothing takes the connection.
    m.runtime().stop();
    const json::Value r = m.runtime_health();
    EXPECT_EQ(text_at(r, {"state"}), "NOT_ANSWERING");
    EXPECT_FALSE(flag(r, "answered"));
    EXPECT_EQ(text_at(r, {"bound_model"}), kBound);
    EXPECT_NE(text_at(r, {"detail"}).find(m.runtime().endpoint()), std::string::npos) << r.to_compact();

    EXPECT_TRUE(m.runtime().model_requests().empty()) << "health sent a model call";
}

TEST(LocalRuntimeHealth, WithNoModelBoundNothingIsAskedOfTheRuntime) {
    RuntimeHealthMachine m(false);
    const json::Value r = m.runtime_health();
    EXPECT_EQ(text_at(r, {"state"}), "NO_MODEL_BOUND");
    ASSERT_NE(r.get("bound_model"), nullptr);
    EXPECT_TRUE(r.get("bound_model")->is_null());
    EXPECT_FALSE(flag(r, "answered"));
    EXPECT_NE(text_at(r, {"detail"}).find("PORTABLE_BINDING"), std::string::npos) << r.to_compact();
    EXPECT_EQ(text_at(r, {"endpoint"}), m.runtime().endpoint());
    EXPECT_TRUE(m.runtime().requests().empty()) << "the runtime was asked though no model is bound";
}

TEST(LocalRuntimeHealth, WithNoModelBoundItSaysWhyAndNamesTheStoreItReads) {
    RuntimeHealthMachine m(false);
    const fs::path store = m.binding_store();
    // Nothing bound yet is no damage; a store that is there and cannot be
    // read is said as the store's, with its path beside it.
    const struct Case {
        std::string name;
        std::function<void()> make;
        std::string code;
    } cases[] = {
        {"no store yet", [] {}, "PORTABLE_BINDING_UNKNOWN"},
        {"garbage", [&] { std::ofstream(store) << "not a store"; }, "PORTABLE_BINDING_STORE_INVALID"},
        {"empty", [&] { std::ofstream(store) << ""; }, "PORTABLE_BINDING_STORE_INVALID"},
        {"a folder in its place", [&] { fs::create_directory(store); }, "PORTABLE_BINDING_STORE_UNAVAILABLE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(store);
        fs::create_directories(store.parent_path());
        c.make();
        const json::Value r = m.runtime_health();
        EXPECT_EQ(text_at(r, {"state"}), "NO_MODEL_BOUND");
        EXPECT_NE(text_at(r, {"detail"}).find(c.code + ": "), std::string::npos) << r.to_compact();
        EXPECT_EQ(text_at(r, {"binding_store"}), store.string());
    }
    EXPECT_TRUE(m.runtime().requests().empty()) << "the runtime was asked though no model is bound";
}
