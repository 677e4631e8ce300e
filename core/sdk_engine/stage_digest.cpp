/*
 * Defines the JSON form of StageDigest, asking for unknown fields to be refused.
 */
#include "sdk_engine/stage_digest.hpp"

namespace sdk_engine {

JSON_RECORD_DEF(StageDigest, json::Unknown::Refuse,
    JSON_F(stage),
    JSON_F(input_sha256),
    JSON_F(output_sha256));

}  // namespace sdk_engine
