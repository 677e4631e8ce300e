// A preload library that makes one system call refuse, as the operating
// system would: the Nth call of the chosen kind fails with the chosen errno.
// Nothing else changes; every other call goes through to the C library.
//
//   VANDR_FAULT_CALL   open (open, openat, their 64 and fortified forms),
//                      open_dir (those opening a directory), write, fsync
//                      (fsync, fdatasync), fsync_dir (of a directory),
//                      rename (rename, renameat, renameat2), link (link,
//                      linkat), fchmod, accept4 (accept, accept4), epoll_ctl,
//                      bind, listen, pthread_create, malloc (malloc, calloc,
//                      realloc and operator new, which throws
//                      std::bad_alloc), c_malloc
//                      (the C allocations alone, as a C library meets them);
//                      several kinds separated by commas ("rename,link"),
//                      each counted apart, make a file system that lacks
//                      more than one call
//   VANDR_FAULT_NTH    the first call to fail, counted from 1
//   VANDR_FAULT_TIMES  how many calls fail from there on (default 1; 0: all)
//   VANDR_FAULT_ERRNO  the error: a name (EMFILE, ENOMEM, EFBIG, ENOSYS,
//                      EINTR, ENOSPC, EIO, EAGAIN, EPERM, EINVAL) or a
//                      number; with several kinds, one for each separated by
//                      commas, the last one for the kinds past them
//   VANDR_FAULT_AFTER  a file: calls are counted only once it exists (the
//                      start signal), so that start-up is left alone; every
//                      call made after it was made is counted, the first
//                      one included; unset, counting starts with the process
//   VANDR_FAULT_LOG    a file each injection is reported to, one line each:
//                      "VANDR_FAULT_INJECTED call=... n=... errno=... pid=..."
//   VANDR_FAULT_HOLD_MARK, VANDR_FAULT_HOLD_GATE
//                      two files: the chosen calls are held instead of
//                      failed, as vandr_fault_hold below holds one (a
//                      service held between its bind and its listen)
//
// A process can also arm it itself (tests in one process): the functions
// vandr_fault_arm, vandr_fault_also, vandr_fault_disarm and
// vandr_fault_injected below, found with dlsym; and vandr_fault_hold, which holds a call instead of failing it:
// the call waits until a file (the gate) exists, then goes through, so that
// a test can keep a process at one step while another runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum Call : int { Open, OpenDir, Write, Fsync, FsyncDir, Rename, Link, Fchmod, Accept, EpollCtl, Bind, Listen,
                  ThreadCreate, Malloc, CMalloc, None };
constexpr const char* kNames[] = {"open",    "open_dir",  "write", "fsync",  "fsync_dir",      "rename",
                                  "link",    "fchmod",    "accept4", "epoll_ctl", "bind", "listen",
                                  "pthread_create", "malloc", "c_malloc"};

struct Errno {
    const char* name;
    int value;
};
constexpr Errno kErrnos[] = {{"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"EFBIG", EFBIG},
                             {"ENOSYS", ENOSYS}, {"EINTR", EINTR},   {"ENOSPC", ENOSPC}, {"EIO", EIO},
                             {"EAGAIN", EAGAIN}, {"EPERM", EPERM},   {"EOPNOTSUPP", EOPNOTSUPP},
                             {"EINVAL", EINVAL}};

// The plan, read once: for each kind whether it is armed, its error and
// its counter.
std::atomic<bool> g_on[None];
std::atomic<int> g_errno_of[None];
std::atomic<unsigned long> g_count_of[None];
std::atomic<unsigned long> g_nth{0}, g_times{1}, g_injected{0};
std::atomic<bool> g_armed{false};
char g_after[4096];
char g_log[4096];
// A held call: made when it starts to wait, and the gate it waits for.
std::atomic<bool> g_hold{false};
char g_hold_mark[4096];
char g_hold_gate[4096];

// Inside the library's own calls (the log, dlsym): nothing is counted there.
thread_local int t_inside = 0;

// The error named by the first `length` characters of `text`.
int errno_of(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return EIO;
    for (const auto& e : kErrnos)
        if (std::strlen(e.name) == length && std::strncmp(e.name, text, length) == 0) return e.value;
    const int n = std::atoi(text);
    return n > 0 ? n : EIO;
}

// The kind named by `text` of `length` characters, or None.
int call_of(const char* text, std::size_t length) {
    for (int i = 0; i < None; ++i)
        if (std::strlen(kNames[i]) == length && std::strncmp(kNames[i], text, length) == 0) return i;
    return None;
}

void disarm_all() {
    for (int i = 0; i < None; ++i) g_on[i] = false;
}

// Arms each kind of the comma-separated `calls`, the i-th with the i-th
// error of `errnos` (the last one for those past them), or `err` where
// `errnos` is null; false when a kind is unknown.
bool arm_calls(const char* calls, const char* errnos, int err) {
    int which[None];
    int errs[None];
    int count = 0;
    for (const char* at = calls;; ++at) {
        const char* end = std::strchr(at, ',');
        const std::size_t length = end != nullptr ? std::size_t(end - at) : std::strlen(at);
        const int call = call_of(at, length);
        if (call == None || count == None) return false;
        which[count] = call;
        errs[count] = err;
        if (errnos != nullptr) {
            const char* e = std::strchr(errnos, ',');
            errs[count] = errno_of(errnos, e != nullptr ? std::size_t(e - errnos) : std::strlen(errnos));
            if (e != nullptr) errnos = e + 1;
        }
        ++count;
        if (end == nullptr) break;
        at = end;
    }
    for (int i = 0; i < count; ++i) {
        g_errno_of[which[i]] = errs[i];
        g_count_of[which[i]] = 0;
        g_on[which[i]] = true;
    }
    return true;
}

const char* errno_name(int value) {
    for (const auto& e : kErrnos)
        if (e.value == value) return e.name;
    return "?";
}

void copy_env(char* out, std::size_t size, const char* name) {
    const char* v = std::getenv(name);
    if (v != nullptr && std::strlen(v) < size) std::strcpy(out, v);
}

__attribute__((constructor)) void read_plan() {
    const char* call = std::getenv("VANDR_FAULT_CALL");
    if (call == nullptr) return;
    const char* nth = std::getenv("VANDR_FAULT_NTH");
    const char* times = std::getenv("VANDR_FAULT_TIMES");
    g_nth = nth != nullptr ? std::strtoul(nth, nullptr, 10) : 1;
    g_times = times != nullptr ? std::strtoul(times, nullptr, 10) : 1;
    copy_env(g_after, sizeof g_after, "VANDR_FAULT_AFTER");
    copy_env(g_log, sizeof g_log, "VANDR_FAULT_LOG");
    g_armed = g_after[0] == 0;
    const char* errnos = std::getenv("VANDR_FAULT_ERRNO");
    if (!arm_calls(call, errnos != nullptr ? errnos : "", EIO)) disarm_all();
    copy_env(g_hold_mark, sizeof g_hold_mark, "VANDR_FAULT_HOLD_MARK");
    copy_env(g_hold_gate, sizeof g_hold_gate, "VANDR_FAULT_HOLD_GATE");
    g_hold = g_hold_mark[0] != 0 && g_hold_gate[0] != 0;
}

// The start signal: the file named by VANDR_FAULT_AFTER, looked for at every
// call of the chosen kind until it is there (a direct system call, never
// counted). A look skipped to save the call would let a call made after the
// signal go uncounted, and a test that gives the signal and then causes the
// one call it means to fail would see nothing fail.
bool armed() {
    if (g_armed.load(std::memory_order_relaxed)) return true;
    if (g_after[0] == 0) return false;
    struct stat st {};
    if (syscall(SYS_newfstatat, AT_FDCWD, g_after, &st, 0) == 0) g_armed = true;
    return g_armed.load();
}

void report(int which, unsigned long n, int err) {
    if (g_log[0] == 0) return;
    char line[256];
    const int len = std::snprintf(line, sizeof line, "VANDR_FAULT_INJECTED call=%s n=%lu errno=%s pid=%ld\n",
                                  kNames[which], n, errno_name(err), long(getpid()));
    const long fd = syscall(SYS_openat, AT_FDCWD, g_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)syscall(SYS_write, fd, line, std::size_t(len));
    (void)syscall(SYS_close, fd);
}

bool exists(const char* path) {
    struct stat st {};
    return syscall(SYS_newfstatat, AT_FDCWD, path, &st, 0) == 0;
}

// Makes the mark, then waits, looking again every few milliseconds, until
// the gate exists.
void hold_until_gate() {
    const long fd = syscall(SYS_openat, AT_FDCWD, g_hold_mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) (void)syscall(SYS_close, fd);
    while (!exists(g_hold_gate)) {
        struct timespec t = {0, 5000000};
        (void)syscall(SYS_nanosleep, &t, nullptr);
    }
}

// The errno this call is to fail with, or 0 when it goes through.
int refusal(int which) {
    if (!g_on[which].load(std::memory_order_relaxed) || t_inside != 0) return 0;
    if (!armed()) return 0;
    const unsigned long n = ++g_count_of[which];
    const unsigned long first = g_nth.load(), times = g_times.load();
    if (n < first || (times != 0 && n >= first + times)) return 0;
    ++g_injected;
    if (g_hold.load()) {
        hold_until_gate();
        return 0;
    }
    const int err = g_errno_of[which].load();
    ++t_inside;
    report(which, n, err);
    --t_inside;
    return err;
}

template <class F>
F next(const char* name) {
    ++t_inside;
    void* p = dlsym(RTLD_NEXT, name);
    --t_inside;
    return reinterpret_cast<F>(p);
}

bool is_directory_open(int flags) { return (flags & O_DIRECTORY) != 0; }

bool is_directory_fd(int fd) {
    struct stat st {};
    return syscall(SYS_fstat, fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int open_refusal(int flags) {
    if (int e = refusal(Open)) return e;
    if (is_directory_open(flags)) return refusal(OpenDir);
    return 0;
}

int fsync_refusal(int fd) {
    if (int e = refusal(Fsync)) return e;
    if (g_on[FsyncDir].load(std::memory_order_relaxed) && is_directory_fd(fd)) return refusal(FsyncDir);
    return 0;
}

int c_alloc_refusal() {
    if (int e = refusal(Malloc)) return e;
    return refusal(CMalloc);
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

// Allocations before dlsym has found the allocator come from here.
alignas(std::max_align_t) char g_early[65536];
std::atomic<std::size_t> g_early_used{0};

void* early_alloc(std::size_t n) {
    n = (n + 15) & ~std::size_t(15);
    const std::size_t at = g_early_used.fetch_add(n);
    return at + n <= sizeof g_early ? g_early + at : nullptr;
}

bool is_early(void* p) { return p >= static_cast<void*>(g_early) && p < static_cast<void*>(g_early + sizeof g_early); }

using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
std::atomic<MallocFn> g_malloc{nullptr};
std::atomic<CallocFn> g_calloc{nullptr};
std::atomic<ReallocFn> g_realloc{nullptr};
std::atomic<FreeFn> g_free{nullptr};
thread_local bool t_finding = false;

bool find_allocator() {
    if (g_malloc.load() != nullptr) return true;
    if (t_finding) return false;
    t_finding = true;
    g_calloc = next<CallocFn>("calloc");
    g_realloc = next<ReallocFn>("realloc");
    g_free = next<FreeFn>("free");
    g_malloc = next<MallocFn>("malloc");
    t_finding = false;
    return g_malloc.load() != nullptr;
}

}  // namespace

extern "C" {

// In-process control: fail `times` calls of `call` from the `nth` one
// counted from now (0 times: all of them) with `err`.
__attribute__((visibility("default"))) int vandr_fault_arm(const char* call, unsigned long nth, unsigned long times,
                                                           int err) {
    disarm_all();
    g_injected = 0;
    g_nth = nth;
    g_times = times;
    g_after[0] = 0;
    g_hold = false;
    g_armed = true;
    return arm_calls(call, nullptr, err) ? 0 : -1;
}

// In-process control: also fails the calls of `call`, counted apart, with
// `err`, as armed last (a file system that lacks two calls); 0 when armed.
__attribute__((visibility("default"))) int vandr_fault_also(const char* call, int err) {
    return arm_calls(call, nullptr, err) ? 0 : -1;
}

// In-process control: the `nth` call of `call` counted from now makes the
// file `mark`, then waits until the file `gate` exists and goes through.
__attribute__((visibility("default"))) int vandr_fault_hold(const char* call, unsigned long nth, const char* mark,
                                                            const char* gate) {
    if (std::strlen(mark) >= sizeof g_hold_mark || std::strlen(gate) >= sizeof g_hold_gate) return -1;
    if (vandr_fault_arm(call, nth, 1, 0) != 0) return -1;
    disarm_all();
    std::strcpy(g_hold_mark, mark);
    std::strcpy(g_hold_gate, gate);
    g_hold = true;
    return arm_calls(call, nullptr, 0) ? 0 : -1;
}

__attribute__((visibility("default"))) void vandr_fault_disarm() { disarm_all(); }

// How many calls were made to fail since the last arming.
__attribute__((visibility("default"))) unsigned long vandr_fault_injected() { return g_injected.load(); }

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

int __open_2(const char* path, int flags) {
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(const char*, int)>("__open_2");
    return real(path, flags);
}

int __open64_2(const char* path, int flags) {
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(const char*, int)>("__open64_2");
    return real(path, flags);
}

int __openat64_2(int dir, const char* path, int flags) {
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int)>("__openat64_2");
    return real(dir, path, flags);
}

int __openat_2(int dir, const char* path, int flags) {
    if (int e = open_refusal(flags)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int)>("__openat_2");
    return real(dir, path, flags);
}

ssize_t write(int fd, const void* buf, size_t n) {
    if (int e = refusal(Write)) return errno = e, -1;
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, buf, n);
}

int fsync(int fd) {
    if (int e = fsync_refusal(fd)) return errno = e, -1;
    static auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd) {
    if (int e = fsync_refusal(fd)) return errno = e, -1;
    static auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    if (int e = refusal(Rename)) return errno = e, -1;
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

int renameat(int a, const char* from, int b, const char* to) {
    if (int e = refusal(Rename)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(a, from, b, to);
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    if (int e = refusal(Rename)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(a, from, b, to, flags);
}

int link(const char* from, const char* to) {
    if (int e = refusal(Link)) return errno = e, -1;
    static auto real = next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
    if (int e = refusal(Link)) return errno = e, -1;
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(a, from, b, to, flags);
}

int fchmod(int fd, mode_t mode) {
    if (int e = refusal(Fchmod)) return errno = e, -1;
    static auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}

int accept(int fd, sockaddr* addr, socklen_t* len) {
    if (int e = refusal(Accept)) return errno = e, -1;
    static auto real = next<int (*)(int, sockaddr*, socklen_t*)>("accept");
    return real(fd, addr, len);
}

int accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
    if (int e = refusal(Accept)) return errno = e, -1;
    static auto real = next<int (*)(int, sockaddr*, socklen_t*, int)>("accept4");
    return real(fd, addr, len, flags);
}

int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    if (int e = refusal(EpollCtl)) return errno = e, -1;
    static auto real = next<int (*)(int, int, int, epoll_event*)>("epoll_ctl");
    return real(epfd, op, fd, event);
}

int bind(int fd, const sockaddr* addr, socklen_t len) {
    if (int e = refusal(Bind)) return errno = e, -1;
    static auto real = next<int (*)(int, const sockaddr*, socklen_t)>("bind");
    return real(fd, addr, len);
}

int listen(int fd, int backlog) {
    if (int e = refusal(Listen)) return errno = e, -1;
    static auto real = next<int (*)(int, int)>("listen");
    return real(fd, backlog);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (int e = refusal(ThreadCreate)) return e;
    static auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    return real(thread, attr, start, arg);
}

void* malloc(size_t n) {
    if (!find_allocator()) return early_alloc(n);
    if (int e = c_alloc_refusal()) return errno = e, nullptr;
    return g_malloc.load()(n);
}

void* calloc(size_t count, size_t n) {
    if (!find_allocator()) {
        // Fresh static memory is zeroed already.
        return n != 0 && count > SIZE_MAX / n ? nullptr : early_alloc(count * n);
    }
    if (int e = c_alloc_refusal()) return errno = e, nullptr;
    return g_calloc.load()(count, n);
}

void* realloc(void* p, size_t n) {
    if (!find_allocator()) return nullptr;
    if (is_early(p)) {
        void* fresh = g_malloc.load()(n);
        if (fresh != nullptr) std::memcpy(fresh, p, n);
        return fresh;
    }
    if (int e = c_alloc_refusal()) return errno = e, nullptr;
    return g_realloc.load()(p, n);
}

void free(void* p) {
    if (p == nullptr || is_early(p)) return;
    if (!find_allocator()) return;
    g_free.load()(p);
}

}  // extern "C"

// operator new fails as a failed allocation does in C++: std::bad_alloc.
void* operator new(std::size_t n) {
    if (refusal(Malloc) != 0) throw std::bad_alloc();
    static auto real = next<void* (*)(std::size_t)>("_Znwm");
    return real(n);
}

void* operator new[](std::size_t n) {
    if (refusal(Malloc) != 0) throw std::bad_alloc();
    static auto real = next<void* (*)(std::size_t)>("_Znam");
    return real(n);
}
