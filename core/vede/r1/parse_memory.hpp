// The memory tree-sitter parses in. Its own allocator ends the process on a
// failed allocation (abort, with no word of the program's); here a failed
// allocation ends the parse as one refused to `new` ends any other work, by
// std::bad_alloc, and what the parser held is given back whatever state the
// failure left it in.
#pragma once

#include <cstddef>

namespace vede::r1::discovery {

// While one is open, every block tree-sitter takes on this thread belongs to
// it, and goes when it closes. An allocation that fails throws std::bad_alloc
// out of tree-sitter's C code (compiled to let exceptions pass), which leaves
// the parser and its trees half-changed: none of them is touched again, and
// their memory goes with this. So a tree-sitter object never outlives the
// ParseMemory it was made in, never moves to another thread, and is not
// deleted through tree-sitter (a delete may itself need memory); a tree that
// is done with before the end may be, explicitly, outside a destructor.
class ParseMemory {
public:
    ParseMemory();
    ~ParseMemory();
    ParseMemory(const ParseMemory&) = delete;
    ParseMemory& operator=(const ParseMemory&) = delete;

    // Each block's header: its neighbours in the list of the ParseMemory it
    // belongs to. Kept at the alignment malloc gives, so what tree-sitter is
    // handed after it keeps that alignment too.
    struct alignas(alignof(std::max_align_t)) Block {
        Block* prev;
        Block* next;
    };

private:
    Block blocks_;  // the list's own end: blocks_.next is the first block
    Block* outer_;  // the list of the one open when this one opened, or none
};

}  // namespace vede::r1::discovery
