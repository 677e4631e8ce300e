/*
 * Builds error records and renders them as text. Both factories pass the message through
 * sanitize_message as they build the record, and to_string copies the stored message as it is, so
 * redaction has to happen at construction.
 */
#include "error/vandr_error.hpp"

namespace error {

JSON_ENUM_DEF(VandrErrorCode, VANDR_ERROR_CODE_VARIANTS)

std::string sanitize_message(std::string_view message) {
    std::string lowered(message);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Markers must be lower case, as they are sought in the lowered copy: "Token=abc" matches
    // "token=" and the whole message gives way to the fixed text.
    for (std::string_view marker : {"token=", "password=", "secret=", "credential="}) {
        if (lowered.find(marker) != std::string::npos) return "redacted sensitive diagnostic";
    }
    return std::string(message);
}

VandrError VandrError::make(VandrErrorCode code, std::uint8_t category, std::string_view message) {
    // The raw number decides retryability: 10 gives true, 9 gives false.
    return {code, category, sanitize_message(message), std::string(CORE_ORIGIN), category == 6 || category == 10,
            static_cast<std::uint8_t>(RedactionClass::None)};
}

VandrError VandrError::native_boundary(std::string_view message) {
    return {VandrErrorCode::CredentialRawValueForbidden, static_cast<std::uint8_t>(VandrErrorCategory::Credential),
            sanitize_message(message), std::string(NATIVE_BOUNDARY_ORIGIN), false,
            static_cast<std::uint8_t>(RedactionClass::Credential)};
}

void write_code_json(ErrorCode code, std::string& out) {
    // The names are plain upper-case ASCII: nothing to escape.
    out += '"';
    out += json::enum_name(code);
    out += '"';
}

std::string VandrError::to_string() const {
    std::string out;
    write_code_json(code, out);
    out += ": ";
    out += message;
    return out;
}

}  // namespace error
