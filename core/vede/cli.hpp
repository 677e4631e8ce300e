// vandr-vede's command line: one verb per invocation, its result on standard
// output, or a failure document on standard error.
#pragma once

#include <string>
#include <vector>

#include "platform/program.hpp"

namespace vede {

int run_cli(const std::vector<std::string>& args);
// Exit status 1 and the failure document ("PROJECTION_FAILURE") when the run
// cannot finish: its output lost, or memory refused.
platform::ProgramEnd program_end();

}  // namespace vede
