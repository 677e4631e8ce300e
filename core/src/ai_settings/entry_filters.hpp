// Small exact-match selections over registry entries: which audit entries are
// valid, current or historical; which build manifests a repository has; the
// first item with a given identifier. No trimming, no case folding, input
// order kept; "nothing found" is an empty list or no result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ai_settings {

// Entries are any record with text members `validity` and `selection_class`
// (the audit registry's entries).
template <class Entry>
std::vector<const Entry*> valid_audit_registry_entries(const std::vector<Entry>& entries) {
    std::vector<const Entry*> out;
    for (const Entry& e : entries)
        if (e.validity == "VALID") out.push_back(&e);
    return out;
}

template <class Entry>
std::vector<const Entry*> current_operational_audit_entries(const std::vector<const Entry*>& entries) {
    std::vector<const Entry*> out;
    for (const Entry* e : entries)
        if (e->selection_class == "CURRENT_OPERATIONAL") out.push_back(e);
    return out;
}

template <class Entry>
std::vector<const Entry*> non_historical_audit_entries(const std::vector<const Entry*>& entries) {
    std::vector<const Entry*> out;
    for (const Entry* e : entries)
        if (e->selection_class != "HISTORICAL_CANDIDATE") out.push_back(e);
    return out;
}

// Whatever their validity.
template <class Entry>
std::vector<const Entry*> historical_candidate_audit_entries(const std::vector<Entry>& entries) {
    std::vector<const Entry*> out;
    for (const Entry& e : entries)
        if (e.selection_class == "HISTORICAL_CANDIDATE") out.push_back(&e);
    return out;
}

// The names whose joined path is a regular file (links followed); reads nothing.
std::vector<std::string> present_manifest_files(const std::filesystem::path& root, const std::vector<std::string>& names);

// The first item whose `menu_id` equals the identifier.
template <class Item>
std::optional<Item> find_help_navigation_item(std::vector<Item> items, std::string_view menu_id) {
    for (Item& item : items)
        if (item.menu_id == menu_id) return std::move(item);
    return std::nullopt;
}

// The first record whose identifier (the member `id_of` names, the record's
// first field) equals the given one.
template <class Record, class Id>
std::optional<Record> find_registry_record(std::vector<Record> records, Id Record::*id_of, std::string_view id) {
    for (Record& record : records)
        if (record.*id_of == id) return std::move(record);
    return std::nullopt;
}

}  // namespace ai_settings
