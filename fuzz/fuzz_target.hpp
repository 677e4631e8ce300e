// The driver every fuzz target shares. Under libFuzzer (VANDR_LIBFUZZER) each
// input goes to the target's fuzz::one; built plainly, main replays the files
// named on the command line through it.
#pragma once

#include <cstddef>

namespace fuzz {

// The target's check of one input, any bytes; defined once per target.
void one(const char* data, std::size_t size);

// Aborts, naming `what`, when an invariant does not hold: libFuzzer keeps the input.
void check(bool ok, const char* what);

}  // namespace fuzz
