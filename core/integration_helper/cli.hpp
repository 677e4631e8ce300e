// vandr-integration-helper: one verb, one input file, one JSON document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/records.hpp"
#include "json/value.hpp"
#include "platform/program.hpp"

namespace integration_helper {

// The first-generation verbs as library calls: the source in, the printed
// document (or the stage's failure) out.
IntegrationResult<json::Value> discover_document(IntegrationSource source);
IntegrationResult<json::Value> normalize_document(IntegrationSource source);
IntegrationResult<json::Value> validate_document(IntegrationSource source);
IntegrationResult<json::Value> prepare_document(IntegrationSource source);
IntegrationResult<json::Value> inspect_document(IntegrationSource source);

// The failure document of a first-generation verb.
json::Value failure_document(const IntegrationError& e);

// The dispatcher: the document for standard output, or the failure that goes
// to standard error with exit status 2.
IntegrationResult<json::Value> run(const std::vector<std::string>& args);

// Prints and returns the exit status.
int run_cli(const std::vector<std::string>& args);
// Exit status 2 and one line when the run cannot finish: its output lost, or
// memory refused.
platform::ProgramEnd program_end();

}  // namespace integration_helper
