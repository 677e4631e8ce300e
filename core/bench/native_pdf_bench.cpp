// A 32 MiB audit PDF through the report viewer and the PDF export, each in a
// process of its own so its peak memory is its own: wall time and peak
// resident size of the viewer (projection written as the page's answer text,
// and, for comparison, through an in-memory value tree) and of the export
// (projection re-run, registry resolved, copy through a temporary file,
// both digests). No floor is set for these; the figures are reported.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop_native/audit_report.hpp"
#include "desktop_native/pdf_export.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"

namespace fs = std::filesystem;

namespace {

class ChosenDestination : public desktop_native::ExportDialogs {
public:
    explicit ChosenDestination(fs::path p) : path_(std::move(p)) {}
    std::string provider() const override { return "BENCH"; }
    std::expected<std::optional<fs::path>, std::string> save(const desktop_native::SaveDialogRequest&) override {
        return std::optional<fs::path>(path_);
    }
    std::expected<std::optional<std::string>, std::string> ask(std::string_view, std::string_view,
                                                              std::string_view) override {
        return std::optional<std::string>("Replace");
    }

private:
    fs::path path_;
};

// Runs `work` in a child; its wall time and peak resident size.
void measure(const char* label, const std::function<bool()>& work) {
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = work();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %s  wall %.3f s  peak RSS %.1f MiB\n", label,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok    " : "FAILED", seconds,
                usage.ru_maxrss / 1024.0);
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "vandr-pdf-bench-XXXXXX").string();
    fs::path root = fs::path(::mkdtemp(tmpl.data()));
    fs::path src = root / "VuzedUDU";
    fs::create_directories(src / "report-publication");
    fs::create_directories(src / "reports");

    std::string pdf = "%PDF-1.7\n";
    pdf.resize(std::size_t(32) << 20);
    std::mt19937_64 random(7);
    for (std::size_t i = 9; i + 8 <= pdf.size(); i += 8) {
        std::uint64_t r = random();
        std::memcpy(pdf.data() + i, &r, 8);
    }
    std::ofstream(src / "reports/a.pdf", std::ios::binary) << pdf;
    std::ofstream(src / "reports/a.json") << R"({"audit_id":"a"})";
    std::ofstream(src / "report-publication/audit_registry.json")
        << R"({"selected_audit_id":"a","audits":[{"audit_id":"a","selection_class":"CURRENT_OPERATIONAL",)"
        << R"("validity":"VALID","created_at":"1","object_path":"reports/a.json","pdf_reference":{"path":)"
        << R"("reports/a.pdf","sha256":")" << headless::util::sha256_hex(pdf) << R"(","bytes":)" << pdf.size()
        << "}}]}";
    pdf.clear();
    pdf.shrink_to_fit();

    std::printf("32 MiB PDF (%zu bytes), each step in its own process\n", std::size_t(32) << 20);
    measure("viewer: projection as answer text", [&] {
        auto t0 = std::chrono::steady_clock::now();
        auto p = desktop_native::audit_report_projection(root, std::nullopt);
        if (!p) return false;
        auto t1 = std::chrono::steady_clock::now();
        auto text = json::to_compact(*p);
        auto t2 = std::chrono::steady_clock::now();
        std::printf("  (projection %.3f s, answer text %.3f s)\n", std::chrono::duration<double>(t1 - t0).count(),
                    std::chrono::duration<double>(t2 - t1).count());
        if (!text) return false;
        // The envelope as the window builds it: inside the answer's buffer.
        std::string envelope = std::move(*text);
        envelope.insert(0, "{\"ok\":");
        envelope.push_back('}');
        return envelope.size() > (std::size_t(32) << 20);
    });
    measure("viewer: through a value tree", [&] {
        auto p = desktop_native::audit_report_projection(root, std::nullopt);
        if (!p) return false;
        auto value = json::to_value(*p);
        if (!value) return false;
        return value->to_compact().size() > (std::size_t(32) << 20);
    });
    measure("export: new destination", [&] {
        ChosenDestination dialogs(root / "copy.pdf");
        auto r = desktop_native::export_audit_pdf(root, dialogs, std::nullopt);
        return r && r->status == "SAVED";
    });
    measure("export: replacing that file", [&] {
        ChosenDestination dialogs(root / "copy.pdf");
        auto r = desktop_native::export_audit_pdf(root, dialogs, std::nullopt);
        return r && r->status == "SAVED";
    });
    fs::remove_all(root);
    return 0;
}
