// The digests of one stage of an SDK candidate: what went in, what came out.
#pragma once

#include <string>

#include "json/record.hpp"

namespace sdk_engine {

struct StageDigest {
    std::string stage;
    std::string input_sha256;
    std::string output_sha256;
};
JSON_RECORD(StageDigest);

}  // namespace sdk_engine
