/*
 * Supplies the recorder that drops reports and the one that fills in a missing stage and step
 * before passing a report on.
 */
#include "offline_rust/native_tools/first_failure.hpp"

namespace offline_rust::native_tools::first_failure {

namespace {
class Ignoring final : public Recorder {
public:
    void failure(const Report&) override {}
    void dependency_tree(std::string_view, const std::filesystem::path&) override {}
};
}  // namespace

Recorder& ignoring() {
    static Ignoring instance;
    return instance;
}

void ScopedRecorder::failure(const Report& report) {
    Report stamped = report;
    // Values already present stay, so with nested recorders the innermost stamp wins.
    if (!stamped.stage) stamped.stage = stage_;
    if (!stamped.step) stamped.step = step_;
    inner_.failure(stamped);
}

}  // namespace offline_rust::native_tools::first_failure
