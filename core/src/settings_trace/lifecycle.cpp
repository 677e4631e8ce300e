/*
 * Writes one prefixed line per settings-window lifecycle event to standard error while an
 * environment variable holds the expected label, and sends navigation events down the same path.
 */
#include "settings_trace/lifecycle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace settings_trace {

namespace {

// The first `limit` characters, never splitting a UTF-8 sequence.
std::string_view first_characters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Cutting at the lead byte of the next character keeps the last kept one whole.
        if (count == limit) return text.substr(0, i);
        ++count;
    }
    return text;
}

}  // namespace

void trace_settings_lifecycle(std::string_view event, std::string_view detail) {
    const char* mode = std::getenv("VUZEDUDU_SETTINGS_LIFECYCLE_TRACE");
    if (!mode || TRACE_MODE_LABEL != mode) return;
    std::string line = "VANDR_SETTINGS_LIFECYCLE_V1 ";
    line.append(event).append(" ").append(first_characters(detail, 512)).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool trace_settings_navigation(std::string_view url) {
    trace_settings_lifecycle("NAVIGATION", url);
    return true;
}

}  // namespace settings_trace
