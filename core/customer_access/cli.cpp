// The argument grammar, the usage text, the error document and the exit
// codes of vandr-customer-access-client; the work is the client's.
#include "customer_access/cli.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "customer_access/client_config.hpp"
#include "customer_access/operation.hpp"
#include "customer_access/tls_client.hpp"
#include "platform/printable.hpp"

namespace customer_access {

namespace {

// Runs a single request from two files to one printed line. client_main checks the arguments,
// loads the configuration, reads and parses the envelope, and then hands it to
// CustomerAccessTlsClient; the first step that fails ends the run through error_document. Standard
// output gets either the response or the error document, while usage errors and causes go to
// standard error.
constexpr std::string_view USAGE =
    "Usage: vandr-customer-access-client --config ABSOLUTE_PATH --request-file ABSOLUTE_PATH\n";

// The document holds the code alone; the line on standard error says what
// to mend, where the code does not.
int error_document(std::ostream& out, std::ostream& err, const CustomerAccessClientError& error) {
    // The cause may quote a path or file content, so it passes through platform::printable before
    // it is shown. An empty cause prints no line at all.
    if (!error.cause.empty()) err << "vandr-customer-access-client: " << platform::printable(error.cause) << '\n';
    // The code is written without JSON escaping, which holds while reason codes stay plain
    // capitals and underscores.
    out << R"({"reason_code":")" << error.reason_code
        << R"(","schema_version":"quenvale.customer-access-client-error.v1","status":"ERROR"})" << '\n';
    return 1;
}

}  // namespace

platform::ProgramEnd client_program_end() {
    return {1, [](std::string_view why) { return "vandr-customer-access-client: " + std::string(why) + "\n"; }};
}

int client_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Tested before the argument count, since help arrives without the four arguments.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        out << USAGE;
        return 0;
    }
    // The count comes first because the later tests index args[0] to args[3]. The order of the
    // options is fixed, and a relative path such as "conf.json" is a usage error with exit code 2.
    if (args.size() != 4 || args[0] != "--config" || args[2] != "--request-file" || !args[1].starts_with('/') ||
        !args[3].starts_with('/')) {
        err << USAGE;
        return 2;
    }
    auto config = load_client_config(args[1]);
    if (!config) return error_document(out, err, config.error());
    auto request = read_regular_file(args[3], false);
    if (!request) return error_document(out, err, request.error().because("the request file " + request.error().cause));
    // Parsed before the client is created, so a malformed request ends here without any TLS setup.
    auto envelope = json::from_text<CustomerAccessEnvelope>(*request);
    if (!envelope)
        return error_document(out, err,
                              client_errors::REQUEST_NOT_READ.because("the request file " + args[3] +
                                                                      ": not one request envelope: " +
                                                                      envelope.error().to_string()));
    auto client = CustomerAccessTlsClient::create(std::move(*config));
    if (!client) return error_document(out, err, client.error());
    auto response = client->send(*envelope);
    if (!response) return error_document(out, err, response.error());
    // Exit code 0 means that an answer came back; its status is not tested, so a refusal sent by
    // the service is printed here too.
    out << print_response(*response) << '\n';
    return 0;
}

}  // namespace customer_access
