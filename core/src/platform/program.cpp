#include "platform/program.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/contract/stages.hpp"

namespace platform {

namespace {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Standard output's bytes on their way to its descriptor, through a buffer
// that keeps why the first write failed; after it nothing more is written.
// Every call takes the lock (the buffer is never handed to the stream), so
// threads may share it as they share a standard stream.
class CheckedStream final : public std::streambuf {
public:
    explicit CheckedStream(int fd) : fd_(fd) { buffer_.reserve(BUFFER_BYTES); }
    int error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    // What is buffered is dropped: the output of a run that could not end.
    void discard() {
        std::lock_guard lock(mutex_);
        buffer_.clear();
    }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    // The buffer's room is taken once: writing needs no memory.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        const std::string_view bytes(s, static_cast<std::size_t>(n));
        if (buffer_.size() + bytes.size() > BUFFER_BYTES && !drain()) return 0;
        if (bytes.size() >= BUFFER_BYTES) return write_out(bytes) ? n : 0;
        if (error_ != 0) return 0;
        buffer_.append(bytes);
        return n;
    }
    int sync() override {
        std::lock_guard lock(mutex_);
        return drain() ? 0 : -1;
    }

private:
    static constexpr std::size_t BUFFER_BYTES = 8192;

    bool drain() {
        const bool ok = write_out(buffer_);
        buffer_.clear();
        return ok;
    }
    bool write_out(std::string_view rest) {
        if (error_ != 0) return false;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    int fd_;
    std::mutex mutex_;
    std::string buffer_;
    int error_ = 0;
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

// Marked by throw_out_of_memory on its thread until the request it cut off
// is answered: an end for want of memory is the end of that thread, and a
// later, unrelated one is not said to be.
thread_local bool t_out_of_memory = false;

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
    if (g_memory_end.text != nullptr) {
        write_error_text(*g_memory_end.text);
        return;
    }
    // Before run_program has the program's own text, or outside it.
    write_error_text(program_invocation_short_name);
    write_error_text(": out of memory: the program needs more memory than this process may take (see ulimit -v)\n");
}

// A std::bad_alloc that met a function that may not throw, or one that could
// not be made at all, ends the process through std::terminate.
[[noreturn]] void terminate_out_of_memory() noexcept {
    bool memory = t_out_of_memory;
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

// Set before any static object of the program is made, so that memory
// refused that early (to those objects, or to the text run_program prepares)
// ends with a word and a failed status as later, never with abort's.
struct EarlyMemoryEnd {
    EarlyMemoryEnd() { g_memory_end.previous = std::set_terminate(terminate_out_of_memory); }
};
[[gnu::init_priority(101)]] EarlyMemoryEnd g_early_memory_end;

}  // namespace

void throw_out_of_memory() {
    t_out_of_memory = true;
    throw std::bad_alloc();
}

void out_of_memory_answered() { t_out_of_memory = false; }

void answer_file_size_limit_as_failed_writes() { ::signal(SIGXFSZ, SIG_IGN); }

sigset_t hold_stop_signals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
    return stops;
}

int run_program(const ProgramEnd& end, const std::function<int()>& body) {
    hold_standard_descriptors();
    answer_file_size_limit_as_failed_writes();
    // Standard error stays the C library's, shared by every thread; whether
    // a write to it failed is what ferror says.
    static CheckedStream output(STDOUT_FILENO);
    std::streambuf* const previous_output = std::cout.rdbuf(&output);
    auto restore = [&] {
        std::cout.rdbuf(previous_output);
        g_memory_end.text = nullptr;
        g_memory_end.status = 1;
    };
    // Made while memory is there: the run may end for want of it.
    const std::string out_of_memory = end.failure_text(
        "out of memory: the run needs more memory than this process may take (see ulimit -v), and nothing it "
        "staged is left");
    g_memory_end.text = &out_of_memory;
    g_memory_end.status = end.failure_status;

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
    std::fflush(stdout);
    if (output.error() != 0 || std::ferror(stdout) || std::cout.bad())
        why = stream_failure("output", STDOUT_FILENO, output.error());
    else if (std::ferror(stderr) || std::cerr.bad())
        why = stream_failure("error", STDERR_FILENO, 0);
    restore();
    if (why) {
        write_error_text(end.failure_text(*why));
        if (status == 0) status = end.failure_status;
    }
    return status;
}

}  // namespace platform

