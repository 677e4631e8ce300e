// The request that hands selected input files, with their bytes, to the
// control plane for staging.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "headless/service/invocation/records.hpp"
#include "json/record.hpp"

namespace headless::input_staging {

struct SelectedInputBytes {
    std::string input_id;
    std::string bundle_id;
    std::string display_name;
    std::string media_type;
    std::vector<std::uint8_t> bytes;
};
JSON_RECORD(SelectedInputBytes);

struct LocalInputStageRequest {
    headless::service::invocation::HeadlessInvocation invocation;
    std::vector<SelectedInputBytes> inputs;
};
JSON_RECORD(LocalInputStageRequest);

}  // namespace headless::input_staging
