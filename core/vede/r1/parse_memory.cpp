#include "vede/r1/parse_memory.hpp"

#include <tree_sitter/api.h>

#include <cstdlib>
#include <limits>

#include "platform/program.hpp"

namespace vede::r1::discovery {

namespace {

using Block = ParseMemory::Block;

thread_local Block* t_blocks = nullptr;  // the open ParseMemory's list, or none

void add_block(Block* b) {
    if (t_blocks == nullptr) {
        // Taken outside any ParseMemory: a list of its own, freed by tree-sitter alone.
        b->prev = b->next = b;
        return;
    }
    b->prev = t_blocks;
    b->next = t_blocks->next;
    t_blocks->next->prev = b;
    t_blocks->next = b;
}

void remove_block(Block* b) {
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

std::size_t with_header(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - sizeof(Block)) platform::throw_out_of_memory();
    return size + sizeof(Block);
}

void* handed_out(Block* b) { return b + 1; }
Block* header_of(void* p) { return static_cast<Block*>(p) - 1; }

void* take(std::size_t size) {
    auto* b = static_cast<Block*>(std::malloc(with_header(size)));
    if (b == nullptr) platform::throw_out_of_memory();
    add_block(b);
    return handed_out(b);
}

void* take_zeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) platform::throw_out_of_memory();
    auto* b = static_cast<Block*>(std::calloc(1, with_header(count * size)));
    if (b == nullptr) platform::throw_out_of_memory();
    add_block(b);
    return handed_out(b);
}

// A failed resize leaves the block where it was, still in its list.
void* resize(void* p, std::size_t size) {
    if (p == nullptr) return take(size);
    Block* old = header_of(p);
    const bool alone = old->next == old;
    auto* b = static_cast<Block*>(std::realloc(old, with_header(size)));
    if (b == nullptr) platform::throw_out_of_memory();
    if (alone) {
        b->prev = b->next = b;
    } else {
        b->prev->next = b;
        b->next->prev = b;
    }
    return handed_out(b);
}

void give_back(void* p) {
    if (p == nullptr) return;
    Block* b = header_of(p);
    remove_block(b);
    std::free(b);
}

}  // namespace

static_assert(sizeof(Block) % alignof(std::max_align_t) == 0);

ParseMemory::ParseMemory() : blocks_{&blocks_, &blocks_}, outer_(t_blocks) {
    // Set once, before the first parse: tree-sitter takes memory only inside
    // a ParseMemory, so none of its blocks was taken without a header.
    [[maybe_unused]] static const bool installed = (ts_set_allocator(take, take_zeroed, resize, give_back), true);
    t_blocks = &blocks_;
}

ParseMemory::~ParseMemory() {
    for (Block* b = blocks_.next; b != &blocks_;) {
        Block* next = b->next;
        std::free(b);
        b = next;
    }
    t_blocks = outer_;
}

}  // namespace vede::r1::discovery
