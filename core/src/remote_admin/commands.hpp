// The application's side of appliance administration: the six page
// commands, reading a client configuration file, and the one error text
// each failure gives the page. Every call reads, connects and sends anew.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "remote_admin/records.hpp"

namespace remote_admin {

// "REMOTE_ADMIN_" and the wire name, with the two exceptions of the protocol.
std::string_view application_text(RemoteAdminErrorCode code);

std::expected<RemoteAdminClientConfig, RemoteAdminError> read_remote_admin_client_config(
    const std::filesystem::path& path);
std::expected<RemoteAdminClientConfig, std::string> remote_admin_profile_config(std::string_view config_path);

// Resolved: the appliance's response, which the page receives written in its
// member order; rejected: one application text.
using CommandResult = std::expected<RemoteAdminResponse, std::string>;

// Where a configuration came from. A private profile vouches for the trust
// files it names; a configuration handed over whole passes the same bar only
// when every file it names (certificates too, not only the key) is private.
enum class ConfigSource { Given, Profile };

CommandResult remote_admin_health(RemoteAdminClientConfig config, std::string session_id,
                                  ConfigSource source = ConfigSource::Given);
CommandResult remote_admin_execute(RemoteAdminClientConfig config, std::string session_id,
                                   appliance_admin::AdminOperationRequest request,
                                   ConfigSource source = ConfigSource::Given);
CommandResult remote_admin_reconcile(RemoteAdminClientConfig config, std::string session_id, std::string request_id,
                                     ConfigSource source = ConfigSource::Given);
CommandResult remote_admin_health_from_profile(std::string_view config_path, std::string session_id);
CommandResult remote_admin_execute_from_profile(std::string_view config_path, std::string session_id,
                                                appliance_admin::AdminOperationRequest request);
CommandResult remote_admin_reconcile_from_profile(std::string_view config_path, std::string session_id,
                                                  std::string request_id);

}  // namespace remote_admin
