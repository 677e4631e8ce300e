#include "contribution/csv.hpp"

#include <limits>

namespace contribution {

namespace {

constexpr std::string_view HEADER =
    "csv_schema_version,export_id,projection_id,period_start,period_end,user_id,organization_id,"
    "current_department_id,current_team_id,display_name,sso_subject_ref,user_active,originated_count,"
    "published_count,downloaded_by_others_count,used_in_work_count,derived_by_others_count,republished_count,"
    "downstream_use_count,cross_team_use_count,cross_department_use_count,project_collaboration_use_count,"
    "invite_based_use_count,origin_score,publication_score,adoption_score,actual_use_score,derivative_score,"
    "republication_score,downstream_score,cross_team_score,cross_department_score,project_collaboration_score,"
    "invite_based_score,total_contribution_score,evidence_set_id,policy_id,policy_revision\n";

}  // namespace

std::string format_milli(std::int64_t value) {
    std::string sign = value < 0 ? "-" : "";
    // The least value has no positive twin: its magnitude is taken as the greatest.
    const std::uint64_t magnitude = value == std::numeric_limits<std::int64_t>::min()
                                        ? std::uint64_t(std::numeric_limits<std::int64_t>::max())
                                        : std::uint64_t(value < 0 ? -value : value);
    auto whole = magnitude / 1000;
    auto fraction = magnitude % 1000;
    if (fraction == 0) return sign + std::to_string(whole);
    std::string digits = {static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                          static_cast<char>('0' + fraction % 10)};
    while (digits.back() == '0') digits.pop_back();
    return sign + std::to_string(whole) + "." + digits;
}

std::string csv_formula_guard(std::string_view cell) {
    if (!cell.empty() && (cell[0] == '+' || cell[0] == '-' || cell[0] == '=' || cell[0] == '@'))
        return "'" + std::string(cell);
    return std::string(cell);
}

std::string csv_escape_cell(std::string_view cell) {
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(cell);
    std::string out = "\"";
    for (char c : cell) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string render_contribution_csv(const ContributionProjection& projection, std::string_view export_id) {
    std::string out(HEADER);
    bool weighted = projection.mode == ExportMode::Weighted;
    auto policy_id = weighted && projection.policy ? projection.policy->policy_id : std::string();
    auto policy_revision =
        weighted && projection.policy ? std::to_string(projection.policy->revision) : std::string();
    for (const auto& row : projection.rows) {
        bool first = true;
        auto cell = [&](std::string_view text) {
            if (!first) out += ',';
            first = false;
            out += csv_escape_cell(text);
        };
        cell(CSV_SCHEMA);
        cell(export_id);
        cell(projection.projection_id);
        cell(std::to_string(projection.period.start_inclusive));
        cell(std::to_string(projection.period.end_exclusive));
        cell(row.user_id);
        cell(row.organization_id);
        cell(row.current_department_id.value_or(""));
        cell(row.current_team_id.value_or(""));
        cell(row.display_name ? csv_formula_guard(*row.display_name) : "");
        cell(row.sso_subject_ref ? csv_formula_guard(*row.sso_subject_ref) : "");
        cell(row.active ? (*row.active ? "true" : "false") : "");
        for (std::size_t m = 0; m < METRIC_COUNT; ++m) {
            auto it = row.raw_metrics.find(static_cast<ContributionMetric>(m));
            cell(std::to_string(it == row.raw_metrics.end() ? 0 : it->second));
        }
        for (std::size_t m = 0; m < METRIC_COUNT; ++m) {
            if (!weighted) {
                cell("");
                continue;
            }
            auto it = row.weighted_scores_milli.find(static_cast<ContributionMetric>(m));
            cell(format_milli(it == row.weighted_scores_milli.end() ? 0 : it->second));
        }
        cell(row.total_contribution_score_milli ? format_milli(*row.total_contribution_score_milli) : "");
        cell(projection.evidence_set.evidence_set_id);
        cell(policy_id);
        cell(policy_revision);
        out += '\n';
    }
    return out;
}

}  // namespace contribution
