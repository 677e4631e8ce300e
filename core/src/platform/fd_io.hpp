// Whole writes to, and bounded reads from, an open descriptor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Writes all of `bytes`, going on after an interrupted call; false at the
// first failure or a write that takes nothing.
bool write_all(int fd, std::string_view bytes);

// Reads into `out` (emptied first) until the end or `limit` bytes, going on
// after an interrupted call; false on a read error, errno then saying which.
bool read_at_most(int fd, std::size_t limit, std::string& out);

}  // namespace platform
