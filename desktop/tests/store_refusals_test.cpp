// The desktop's own durable claim, the remote audit's pending marker, with
// the step after it refused through the preload library running in this
// process: a marker that could not be made durable is taken back, since
// nothing was sent under it, and the next audit writes its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/remote_audit_runtime.hpp"
#include "fault_campaign/inject/injector.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = desktop::app::remote_audit_runtime;

TEST(DesktopStoreRefusals, ARemoteAuditMarkerThatCouldNotBeMadeDurableIsTakenBack) {
    const auto injector = test_support::Injector::find();
    if (!injector.loaded())
        GTEST_SKIP() << "the fault-injection library is not preloaded (CTest runs these with LD_PRELOAD="
                     << VANDR_FAULT_INJECT_LIBRARY << ")";
    // Each refusal names the cause the system gave, which the window says.
    struct Row {
        const char* what;
        const char* call;
        int err;
        const char* refusal;
    };
    const Row rows[] = {
        {"its folder cannot be flushed", "fsync_dir", EIO, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: Input/output error (os error 5)"},
        {"its file cannot be flushed", "fsync", EIO, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: Input/output error (os error 5)"},
        {"its file cannot be written", "write", ENOSPC, "REMOTE_AUDIT_STORAGE_UNAVAILABLE: No space left on device (os error 28)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_support::TempDir dir;
        const fs::path app = dir.path() / "app";
        const rt::DataDirectory data = [app] { return rt::Result<fs::path>(app); };
        const rt::PendingMarker marker{"vandr.remote-audit-pending-marker.v1", std::string(48, 'c'),
                                       "request:" + std::string(48, 'd'), "sha256:" + std::string(64, 'e')};
        ASSERT_TRUE(rt::pending_marker_path(data));
        ASSERT_EQ(injector.arm(row.call, 1, 1, row.err), 0);
        auto written = rt::write_pending_marker(data, marker);
        const unsigned long injected = injector.injected();
        injector.disarm();
        EXPECT_EQ(injected, 1u);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), row.refusal);
        // No outcome is left open, and nothing half-made stays beside it.
        auto read = rt::read_pending_marker(data);
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(read->has_value());
        for (const auto& e : fs::directory_iterator(app / rt::PRIVATE_DIRECTORY)) ADD_FAILURE() << e.path();
        EXPECT_TRUE(rt::write_pending_marker(data, marker));
    }
}

}  // namespace
