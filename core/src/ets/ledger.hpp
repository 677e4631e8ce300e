// The evidence ledger: one append-only, hash-chained JSON-lines file under a
// state root, shared by processes and service values through an advisory lock
// on writer.lock. Every operation re-reads and re-verifies the file under that
// lock, so nothing another writer appended is missed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ets/records.hpp"

namespace ets {

inline constexpr std::uint64_t MAX_ANCESTRY = 64;

// A read ledger with its two indexes (record_id, semantic_digest -> position).
struct LedgerView;

class EtsService {
public:
    // Creates <state_root>/ets/ledger (private), reads and verifies the ledger
    // under a shared lock.
    static std::expected<EtsService, EtsError> open(const std::filesystem::path& state_root);

    EtsService(EtsService&&) noexcept;
    EtsService& operator=(EtsService&&) noexcept;
    ~EtsService();

    // Validates and appends one record under the exclusive lock; the same
    // content again answers the record already stored.
    std::expected<EtsRecord, EtsError> record_event(EtsWriteRequest request);
    // A copy of the record with this identifier, or none.
    std::expected<std::optional<EtsRecord>, EtsError> resolve_record(std::string_view record_id);
    // The same for many identifiers with one verified read under one shared
    // lock; answers in the order asked.
    std::expected<std::vector<std::optional<EtsRecord>>, EtsError> resolve_records(
        std::span<const std::string> record_ids);
    // Never fails: every failure is a verdict.
    EtsVerification verify_reference(std::string_view reference, const EtsVerificationRequest& request);

    const std::filesystem::path& ledger_path() const;
    bool failed() const;

    struct State;

private:
    explicit EtsService(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The reference form: "ets_sha256_" and 64 lower-case hexadecimal digits.
bool is_reference(std::string_view text);
// The text content check every validated text passes.
bool passes_content_check(std::string_view text);
// Validation of a write request; sorts and de-duplicates its authority references.
std::expected<void, EtsError> validate_write_request(EtsWriteRequest& request);

}  // namespace ets
