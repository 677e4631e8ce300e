// Start-up of vandr-builder-desktop: three options, each at most once, decide
// for the life of the process which service the builder talks to. Every
// failure is one code on stderr and exit 1; no window opens with an
// unresolved endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.hpp"

namespace pack_builder {

struct BuilderOptions {
    std::optional<std::string> customer_access_config;
    std::optional<std::string> credential_admin_config;
    std::optional<std::string> control_plane_socket;
};

// Reads the options after the program path; other arguments are skipped.
// The error is the code of the first failing option or combination.
std::expected<BuilderOptions, std::string> read_builder_options(const std::vector<std::string>& args);

// The arguments after the program that the builder does not take, in their
// order: all but its three options and their values, --automation and its
// passkey return URLs.
std::vector<std::string> skipped_arguments(const std::vector<std::string>& args);

// One line for each of them on standard error, naming what the window
// serves (`serves`).
void tell_skipped_arguments(const std::vector<std::string>& args, const std::string& serves);

// What a window started with these options serves, as that line says it.
std::string served_by(const BuilderOptions& options);

// Loads and builds what the options select and stores it in the cells
// (credential administration first).
std::expected<void, std::string> select_endpoint(const BuilderOptions& options, EndpointState& state);

}  // namespace pack_builder
