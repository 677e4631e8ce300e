// Loaded into a program under test (LD_PRELOAD): every fsync, fdatasync,
// syncfs and sync_file_range waits VANDR_SLOW_FSYNC_MS milliseconds first,
// as on a disk that other writers keep busy, so a window test can take a
// step whose durable writes outlast the window's wait.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void wait_first(void) {
    const char* setting = getenv("VANDR_SLOW_FSYNC_MS");
    const long ms = setting ? atol(setting) : 0;
    if (ms <= 0) return;
    struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

#define SLOWED(ret, name, params, args)                                  \
    ret name params {                                                     \
        static ret(*real) params;                                         \
        if (real == NULL) real = (ret(*) params)dlsym(RTLD_NEXT, #name);  \
        wait_first();                                                     \
        return real args;                                                 \
    }

SLOWED(int, fsync, (int fd), (fd))
SLOWED(int, fdatasync, (int fd), (fd))
SLOWED(int, syncfs, (int fd), (fd))
SLOWED(int, sync_file_range, (int fd, off64_t offset, off64_t bytes, unsigned int flags), (fd, offset, bytes, flags))
