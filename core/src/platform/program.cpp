#include "platform/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>
#include <string>

#include "platform/contract/stages.hpp"

namespace platform {

namespace {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// A standard stream's bytes on their way to its descriptor, through a buffer
// that keeps why the first write failed; after it nothing more is written.
class CheckedStream final : public std::streambuf {
public:
    explicit CheckedStream(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    int error() const { return error_; }
    // What is buffered is dropped: the output of a run that could not end.
    void discard() { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const char* at = pbase();
        const char* const end = pptr();
        setp(buffer_, buffer_ + sizeof buffer_);
        if (error_ != 0) return false;
        while (at < end) {
            const ssize_t n = ::write(fd_, at, static_cast<std::size_t>(end - at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            at += n;
        }
        return true;
    }

    int fd_;
    int error_ = 0;
    char buffer_[8192];
};

// Which of the standard descriptors were closed when the program started.
bool g_closed[3] = {false, false, false};

// A closed standard descriptor would be the number the next open takes, so
// the program's own messages would land in that file. It is held by the null
// device opened the other way round, through which every read or write fails
// (EBADF) as it would on the closed one.
void hold_standard_descriptors() {
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        g_closed[fd] = true;
        const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

std::string stream_failure(std::string_view stream, int fd, int error) {
    std::string why = "standard " + std::string(stream) + " could not be written: ";
    if (g_closed[fd]) return why + "it is closed";
    return why + (error != 0 ? os_error_text(error) : std::string("the write failed"));
}

void write_error_text(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::atomic<bool> g_out_of_memory{false};

// The end of a run out of memory, for every way it is reached: what is
// staged removed, the program's text (made before the run) written, the
// failure status; nothing here needs memory.
struct MemoryEnd {
    const std::string* text = nullptr;
    int status = 1;
    std::terminate_handler previous = nullptr;
};
MemoryEnd g_memory_end;

void end_out_of_memory() noexcept {
    contract::remove_pending_stages();
    if (g_memory_end.text != nullptr) write_error_text(*g_memory_end.text);
}

// A std::bad_alloc that met a function that may not throw, or one that could
// not be made at all, ends the process through std::terminate.
[[noreturn]] void terminate_out_of_memory() noexcept {
    bool memory = g_out_of_memory.load();
    if (std::exception_ptr active = std::current_exception()) {
        try {
            std::rethrow_exception(active);
        } catch (const std::bad_alloc&) {
            memory = true;
        } catch (...) {
            memory = false;
        }
    }
    if (memory) {
        end_out_of_memory();
        ::_exit(g_memory_end.status);
    }
    if (g_memory_end.previous != nullptr) g_memory_end.previous();
    std::abort();
}

}  // namespace

void throw_out_of_memory() {
    g_out_of_memory = true;
    throw std::bad_alloc();
}

void answer_file_size_limit_as_failed_writes() { ::signal(SIGXFSZ, SIG_IGN); }

int run_program(const ProgramEnd& end, const std::function<int()>& body) {
    hold_standard_descriptors();
    answer_file_size_limit_as_failed_writes();
    static CheckedStream output(STDOUT_FILENO);
    static CheckedStream errors(STDERR_FILENO);
    std::streambuf* const previous_output = std::cout.rdbuf(&output);
    std::streambuf* const previous_errors = std::cerr.rdbuf(&errors);
    auto restore = [&] {
        std::cout.rdbuf(previous_output);
        std::cerr.rdbuf(previous_errors);
        std::set_terminate(g_memory_end.previous);
        g_memory_end = {};
    };
    // Made while memory is there: the run may end for want of it.
    const std::string out_of_memory = end.failure_text(
        "out of memory: the run needs more memory than this process may take (see ulimit -v), and nothing it "
        "staged is left");
    g_memory_end = {&out_of_memory, end.failure_status, std::set_terminate(terminate_out_of_memory)};

    int status = 0;
    try {
        status = body();
    } catch (const std::bad_alloc&) {
        output.discard();
        end_out_of_memory();
        restore();
        return end.failure_status;
    }

    std::cout.flush();
    std::cerr.flush();
    std::optional<std::string> why;
    if (output.error() != 0 || std::ferror(stdout) || std::cout.bad())
        why = stream_failure("output", STDOUT_FILENO, output.error());
    else if (errors.error() != 0 || std::ferror(stderr) || std::cerr.bad())
        why = stream_failure("error", STDERR_FILENO, errors.error());
    restore();
    if (why) {
        write_error_text(end.failure_text(*why));
        if (status == 0) status = end.failure_status;
    }
    return status;
}

}  // namespace platform

#if defined(VANDR_THROWING_NEW)
// The allocator the programs link (mimalloc) ends the process when `new`
// finds no memory, so no handler would ever run: `new` as the language
// defines it, on the allocator's malloc, which answers null instead.
namespace {

void* allocate(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) platform::throw_out_of_memory();
        handler();
    }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    if (size == 0) size = 1;
    for (;;) {
        void* p = nullptr;
        if (::posix_memalign(&p, align, size) == 0) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) platform::throw_out_of_memory();
        handler();
    }
}

template <class Allocate>
void* allocate_or_null(Allocate&& allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null([&] { return allocate(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate_or_null([&] { return allocate(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null([&] { return allocate_aligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_or_null([&] { return allocate_aligned(size, alignment); });
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
