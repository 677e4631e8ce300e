// A local runtime discovered through real curl against a loopback peer, and
// the person's binding of it: the first steps of a portable runtime's use.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ai_settings_runtime/portable_discovery.hpp"
#include "ai_settings_runtime/portable_execution.hpp"
#include "runtime_discovery/loopback_server.hpp"

namespace ai_test {

// A discovered local runtime through real curl against a loopback peer.
inline portable_runtime::EnvironmentDiscoveryResult discover_local(const std::filesystem::path& app) {
    loopback::Server server([](const std::string& head) {
        if (head.find("GET /api/version") == 0) return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", R"({"version":"0.5"})")};
        return loopback::Answer{loopback::http_response("HTTP/1.1 200 OK", R"({"models":[{"name":"qwen"}]})")};
    });
    ai_settings_runtime::PortableDiscoverySetting setting;
    setting.local_endpoint = "http://127.0.0.1:" + std::to_string(server.port());
    auto r = ai_settings_runtime::portable_runtime_discover(app, {"ollama.local", std::nullopt}, setting);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r->discovery;
}

inline ai_settings::PortableRuntimeBindingRequest bind_request(const portable_runtime::EnvironmentDiscoveryResult& d, const char* ref) {
    ai_settings::PortableRuntimeBindingRequest request;
    request.runtime_definition_id = d.runtime_definition_id;
    request.discovery_id = d.discovery_id;
    auto& s = request.selection;
    s.selected_candidate_id = d.candidates.at(0).candidate_id;
    s.confirmed_by_user = true;
    s.identity_reference = d.candidates[0].identity_reference;
    s.model_reference = "model-ref://qwen";
    s.approval_reference = ref;
    return request;
}

}  // namespace ai_test
