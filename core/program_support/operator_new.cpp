// The programs' allocator, mimalloc, ends the process without a word when a
// `new` finds no memory: it calls abort() instead of throwing, so a request
// that could fail alone takes every other one down with it. These are the
// standard's replaceable forms over the same allocator, with the standard's
// rule: the new handler while there is one, then std::bad_alloc (thrown
// where the program's end knows it as memory that ran out).
#include <mimalloc.h>

#include <cstddef>
#include <new>

#include "platform/program.hpp"

namespace {

void* allocate(std::size_t size) {
    for (;;) {
        if (void* p = mi_malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) platform::throw_out_of_memory();
        handler();
    }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* p = mi_malloc_aligned(size, static_cast<std::size_t>(alignment))) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) platform::throw_out_of_memory();
        handler();
    }
}

void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* allocate_aligned_or_null(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned_or_null(size, alignment);
}

// mimalloc frees every block it gave, aligned or not, sized or not.
void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
