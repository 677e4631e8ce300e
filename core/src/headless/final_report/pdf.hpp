// The PDF of a final work report: the report's text lines in a one-column A4
// document set in the monospaced font compiled into the library, and what it
// lacks in the machine's fonts (fonts.hpp, shaping.hpp). No clock enters the
// bytes: they follow from the lines, the digest text and, for text outside
// the compiled-in font or text that needs shaping, the fonts installed and
// the HarfBuzz that shapes them. Text of the compiled-in font alone comes out
// the same after any upgrade.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "headless/final_report/error.hpp"
#include "headless/final_report/shaping.hpp"

namespace headless::final_report::native_pdf {

// Takes the place of the platform renderer's identity in the report, its
// manifest, the last text line and the document creator.
inline constexpr std::string_view RENDERER_IDENTITY = "vandr.portable-report-pdf.v1";
inline constexpr std::string_view DOCUMENT_TITLE = "Quenvale Final Work Report";

inline constexpr int PAGE_WIDTH = 595;
inline constexpr int PAGE_HEIGHT = 842;
inline constexpr int FONT_SIZE = 10;
inline constexpr int TEXT_X = 45;
inline constexpr int FIRST_BASELINE = 790;
inline constexpr int LINE_STEP = 14;
inline constexpr int LOWEST_BASELINE = 55;  // a line below this starts a new page
inline constexpr int WRAP_WIDTH = 500;

using final_report::Error;
using final_report::ErrorKind;

// Whether the document can hold the text: no line, font name, title or
// creator may hold a NUL ("REPORT_TEXT_NUL_DENIED"). A request text a report
// prints on a line is held to it before its work is recorded.
bool printable(std::string_view text);

// Renders the lines, each wrapped at WRAP_WIDTH by `breaks` (by words; by
// characters only to read a report an earlier build printed so);
// `identity` is the report's digest text, whose SHA-256 becomes the
// document identifier. No bytes on failure.
std::expected<std::string, Error> render(std::span<const std::string> lines, std::string_view identity,
                                         shaping::Breaks breaks = shaping::Breaks::Words);

// Rewrites a produced PDF in place: every /CreationDate and /ModDate value to
// 1 January 1970 UTC, and the hex digits of the last /ID to the SHA-256 hex of
// `identity`. The length never changes, so cross-reference offsets hold.
std::expected<void, Error> normalize(std::string& pdf, std::string_view identity);

}  // namespace headless::final_report::native_pdf
