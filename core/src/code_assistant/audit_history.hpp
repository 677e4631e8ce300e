// Immutable references from a current audit to historical audit records, and
// fresh audit candidates that start from one but must be validated anew.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "code_assistant/support.hpp"
#include "json/record.hpp"

namespace code_assistant::audit_history {

struct Response {
    std::string status;
    std::string record_type;
    std::string record_id;
    std::string persisted_path;
    std::string sha256;
    std::string authority_boundary;
};
JSON_RECORD(Response);
// The name the page's answer goes by.
using AuditHistoryRecordResult = Response;

// `app_data_dir` is the application's data directory; records go under
// "audit-history/references" and "audit-history/fresh-candidates".
Outcome<Response> bind_reference(const std::filesystem::path& app_data_dir, const json::Value& reference);
Outcome<Response> create_fresh_candidate(const std::filesystem::path& app_data_dir, const json::Value& candidate);

// The same, with the directory resolved only once the record has passed its
// checks; a failed resolution answers "AUDIT_HISTORY_APP_DATA_PATH_FAILED:"
// and its error.
using AppDataDir = std::function<Outcome<std::filesystem::path>()>;
Outcome<Response> bind_reference(const AppDataDir& app_data_dir, const json::Value& reference);
Outcome<Response> create_fresh_candidate(const AppDataDir& app_data_dir, const json::Value& candidate);

}  // namespace code_assistant::audit_history
