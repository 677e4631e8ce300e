// Observers of the first failed check of a native route: told what failed and
// where, never asked; a report never changes the outcome.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace offline_rust::native_tools::first_failure {

struct Report {
    std::string code;                    // the failure code returned
    std::string check;                   // what was checked
    std::filesystem::path subject;       // the path it concerned, when one
    std::optional<int> os_error;         // errno of the failed call, when one
    std::optional<std::string> stage;    // stamped by a ScopedRecorder when absent
    std::optional<std::uint32_t> step;   // likewise
};

class Recorder {
public:
    virtual ~Recorder() = default;
    virtual void failure(const Report& report) = 0;
    // The dependency tree under `root` failed its verification with `code`.
    virtual void dependency_tree(std::string_view code, const std::filesystem::path& root) = 0;
};

// The observer the engine passes: every report is dropped.
Recorder& ignoring();

// Forwards to `inner`, stamping its stage and step onto reports without them.
class ScopedRecorder final : public Recorder {
public:
    ScopedRecorder(Recorder& inner, std::string stage, std::uint32_t step)
        : inner_(inner), stage_(std::move(stage)), step_(step) {}
    void failure(const Report& report) override;
    void dependency_tree(std::string_view code, const std::filesystem::path& root) override {
        inner_.dependency_tree(code, root);
    }

private:
    Recorder& inner_;
    std::string stage_;
    std::uint32_t step_;
};

}  // namespace offline_rust::native_tools::first_failure
