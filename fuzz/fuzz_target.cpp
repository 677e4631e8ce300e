/*
 * Ends the process on a broken invariant, after reporting it on stderr. The build picks one of two
 * entry points, and both hand raw bytes to the target's fuzz::one.
 */
#include "fuzz_target.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

void fuzz::check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz invariant failed: %s\n", what);
        std::abort();
    }
}

#ifdef VANDR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::one(reinterpret_cast<const char*>(data), size);
    return 0;
}
#else
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fuzz::one(s.data(), s.size());
    }
    // Reached only when no check failed, since a failure aborts.
    return 0;
}
#endif
