// vandr-vede's command line: one verb per invocation, its result on standard
// output, or a failure document on standard error.
#pragma once

#include <string>
#include <vector>

namespace vede {

int run_cli(const std::vector<std::string>& args);

}  // namespace vede
