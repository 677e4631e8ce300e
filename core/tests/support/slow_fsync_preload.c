// Loaded into a program under test (LD_PRELOAD): every fsync, fdatasync,
// syncfs and sync_file_range waits SLOW_FSYNC_MS milliseconds (100 unless
// set) before it runs, as on a disk that other writers keep busy, so that a
// test can hold a durable write out long enough to see what a window does
// meanwhile. SLOW_FSYNC_MS=0 turns it off; with SLOW_FSYNC_MS_FILE=FILE the
// wait is read from FILE at each call instead (none while it is missing), so
// that a test can make the disk slow at the moment it chooses (or, where
// FILE says "stop", have the process stop itself, SIGSTOP, before the call:
// a write under way held for as long as the test needs, till SIGCONT); with
// SLOW_FSYNC_LOG=FILE each slowed process appends its name to FILE at its
// first slowed call.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void say_once(void) {
    static int said;
    const char* log = getenv("SLOW_FSYNC_LOG");
    if (said || !log) return;
    said = 1;
    char name[64] = "?";
    int in = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        ssize_t n = read(in, name, sizeof name - 1);
        name[n > 0 ? n : 0] = 0;
        close(in);
    }
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
        ssize_t ignored = write(out, name, strlen(name));
        (void)ignored;
        close(out);
    }
}

// The wait FILE names, in milliseconds; 0 while it is missing or unread,
// -1 for "stop".
static long wait_in_file(const char* file) {
    char text[32] = "";
    int in = open(file, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    ssize_t n = read(in, text, sizeof text - 1);
    close(in);
    text[n > 0 ? n : 0] = 0;
    return strncmp(text, "stop", 4) == 0 ? -1 : atol(text);
}

static void wait_a_while(void) {
    const char* file = getenv("SLOW_FSYNC_MS_FILE");
    const char* s = getenv("SLOW_FSYNC_MS");
    long ms = file ? wait_in_file(file) : s ? atol(s) : 100;
    if (ms < 0) {
        raise(SIGSTOP);
        return;
    }
    if (ms > 0) say_once();
    if (ms <= 0) return;
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {}
}

#define PASS_ON(ret, name, params, args)                                    \
    ret name params {                                                        \
        static ret (*real) params;                                           \
        if (!real) real = (ret(*) params)dlsym(RTLD_NEXT, #name);            \
        wait_a_while();                                                      \
        return real args;                                                    \
    }

PASS_ON(int, fsync, (int fd), (fd))
PASS_ON(int, fdatasync, (int fd), (fd))
PASS_ON(int, syncfs, (int fd), (fd))
PASS_ON(int, sync_file_range, (int fd, off64_t off, off64_t n, unsigned int flags), (fd, off, n, flags))
