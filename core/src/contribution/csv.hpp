// The contribution CSV file ("vandr.contribution-csv.v1"): one line per
// credited user, rendered once at export time and sealed by its SHA-256.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contribution/records.hpp"

namespace contribution {

// Thousandths as text: 1500 -> "1.5", -250 -> "-0.25", 12000 -> "12".
std::string format_milli(std::int64_t value);
// A leading + - = @ gets an apostrophe, so a spreadsheet never runs the cell.
std::string csv_formula_guard(std::string_view cell);
// Quoted (quotes doubled) when it holds a comma, a quote, CR or LF.
std::string csv_escape_cell(std::string_view cell);

std::string render_contribution_csv(const ContributionProjection& projection, std::string_view export_id);

}  // namespace contribution
