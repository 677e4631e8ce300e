// Large buffers in huge pages. Memory mapped afresh faults in page by page as
// it is first touched, and on a virtual machine one fault can cost a hundred
// times the writing of its page; asked for in huge pages before any byte is
// touched, a buffer of many megabytes takes a few faults instead of
// thousands. Only advice: where the system has huge pages off, nothing changes.
#pragma once

#include <sys/mman.h>
#if __has_include(<mimalloc.h>)
#include <mimalloc.h>
// Resolved only where the program is linked with mimalloc (not in the
// sanitizer builds, which keep the default allocator).
extern "C" void mi_option_enable(mi_option_t option) __attribute__((weak));
extern "C" int mi_reserve_os_memory(size_t size, bool commit, bool allow_large) noexcept __attribute__((weak));
#define VANDR_PLATFORM_MIMALLOC_HEADER 1
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Buffers from this size on are worth the advice (smaller ones come from
// memory the allocator keeps).
inline constexpr std::size_t HUGE_PAGE_WORTHY_BYTES = std::size_t(4) << 20;

// Advises huge pages for [begin, begin + size), and brings in at once the
// small pages before the first huge page boundary.
inline void advise_huge_pages([[maybe_unused]] char* begin, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t from = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t to = (start + size) & ~(huge - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // The head before the first huge page is written first and whole: its
    // small pages come in one call rather than one fault each.
    const std::uintptr_t page = 4096;
    const std::uintptr_t head = (start + page - 1) & ~(page - 1);
    const std::uintptr_t head_end = std::min(from, start + size);
    if (head_end > head) (void)::madvise(reinterpret_cast<void*>(head), head_end - head, MADV_POPULATE_WRITE);
#endif
#endif
}

// Large buffers are made and dropped again and again (a store's snapshot at
// every commit, a reply of many records). mimalloc gives a block above 16 MiB
// back to the system as soon as it is freed, so the next one is new memory
// faulted in page by page: on a virtual machine 80 MB took 330 ms to fill
// where memory already mapped took 2 ms. Memory of an arena reserved up
// front stays mapped when freed and serves the next large block on any
// thread; glibc's allocator keeps such blocks below 32 MiB the same way. The
// price: what the allocator takes from the arena stays with the process (at
// most its size). Once per process, at its first large buffer, so programs
// that never make one are unchanged; nothing where the program is not linked
// with mimalloc, or where the system refuses the reservation. Answers whether
// large buffers stay mapped in this process.
inline constexpr std::size_t LARGE_BUFFER_ARENA_BYTES = std::size_t(1) << 30;
inline bool keep_large_buffers_mapped() {
#ifdef VANDR_PLATFORM_MIMALLOC_HEADER
    // Committed, as mimalloc's own start-up reservation is: an arena that was
    // not committed gives freed memory back to the system like the rest.
    static const bool reserved =
        &mi_reserve_os_memory != nullptr && mi_reserve_os_memory(LARGE_BUFFER_ARENA_BYTES, true, true) == 0;
    return reserved;
#else
    return false;
#endif
}

// Room for `capacity` bytes in `out`, its contents kept; a room of
// HUGE_PAGE_WORTHY_BYTES or more is fresh memory advised as above, taken
// where large buffers stay mapped.
inline void reserve_in_huge_pages(std::string& out, std::size_t capacity) {
    if (capacity <= out.capacity()) return;
    if (capacity < HUGE_PAGE_WORTHY_BYTES) {
        out.reserve(capacity);
        return;
    }
    keep_large_buffers_mapped();
    std::string fresh;
    fresh.reserve(capacity);
    advise_huge_pages(fresh.data(), capacity);
    fresh.append(out);
    out.swap(fresh);
}


// The allocator's own memory in huge pages too, for a program that builds a
// large state of many small records (the control-plane service: its store,
// replayed at every start). Costs up to a huge page of memory per region
// touched; nothing where the program is not linked with mimalloc.
inline void prefer_huge_pages_for_the_heap() {
#ifdef VANDR_PLATFORM_MIMALLOC_HEADER
    if (&mi_option_enable != nullptr) mi_option_enable(mi_option_large_os_pages);
#endif
}

}  // namespace platform
