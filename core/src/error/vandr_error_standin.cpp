/*
 * Replaces a message whole if it contains a secret marker in any ASCII letter case, and otherwise
 * returns it unchanged.
 */
#include "error/vandr_error_standin.hpp"

namespace error {

std::string sanitize_message(std::string_view message) {
    // Only this copy is lowered; the returned text keeps its case.
    std::string lowered(message);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view marker : {"token=", "password=", "secret=", "credential="}) {
        if (lowered.find(marker) != std::string::npos) return "redacted sensitive diagnostic";
    }
    return std::string(message);
}

}  // namespace error
