// How every command-line program starts and ends. It starts with its
// standard descriptors held (a closed one fails every write instead of
// lending its number to the next file opened), a file-size limit answered as
// a failed write (EFBIG) rather than a signal, and memory refused as
// std::bad_alloc. It ends with its output flushed and checked: output that
// could not be written, or a run that ran out of memory, ends in the
// program's failure status with one message on standard error, and what the
// run staged is removed.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct ProgramEnd {
    // The program's usual failure status.
    int failure_status = 1;
    // What standard error says when the run could not finish, in the
    // program's own form, one line or document ending in a line feed. `why`
    // says what happened ("standard output could not be written: No space
    // left on device (os error 28)"). Asked for the out-of-memory text before
    // the run starts, while memory is there.
    std::function<std::string(std::string_view why)> failure_text;
};

// Runs `body` as the whole program and answers the process exit status: the
// body's, or the failure status when its output could not be written (the
// body's own failure status stands, the message is added), or when it ran
// out of memory (the stages still registered are removed first).
int run_program(const ProgramEnd& end, const std::function<int()>& body);

// A file-size limit reached is a failed write (EFBIG), answered with the
// program's own message, never the end of the process by SIGXFSZ. For the
// programs that do not run through run_program (the desktop windows).
void answer_file_size_limit_as_failed_writes();

// A serving program's signals, set before it starts a thread: TERM, INT and
// HUP (a terminal closing) blocked in this thread and every thread it starts,
// for the program to take as a stop once what it has in hand is answered;
// USR1 and USR2, which nothing asks of it, change nothing; a peer that closed
// its end is a failed write, never SIGPIPE. Answers the stop signals.
sigset_t hold_stop_signals();

// Throws std::bad_alloc for an allocation that found no memory, marked so
// that a run which cannot even make that exception (the memory for it is
// gone too) still ends as run_program ends a run out of memory.
[[noreturn]] void throw_out_of_memory();
// The calling thread's work that ran out of memory (the request
// throw_out_of_memory cut off) has been answered: a later end of the process
// on this thread is no longer said to be for want of memory.
void out_of_memory_answered();

}  // namespace platform
