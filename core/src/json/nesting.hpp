// What the nesting limit of a document read from text covers: every array and
// object in it, skipped or read (the rule of a document read whole), or only
// those of values that are read, a skipped value passing at any depth (the
// rule of the core's record codecs, as serde_json's typed readers have it).
#pragma once

#include <cstdint>

namespace json {

enum class Nesting : std::uint8_t { EveryValue, ReadValues };

}  // namespace json
