// What a program says after the code of a start-up option it refuses: what
// is wrong with the value given and the value to give instead. The values
// are the person's own and go to a terminal, so each is shown printable.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// "CODE: OPTION is given twice (FIRST, then SECOND); give it once"; an
// empty SECOND is said as "once more" (no value, or an empty one).
std::string option_given_twice(std::string_view code, std::string_view option, std::string_view first,
                               std::string_view second);

// "CODE: OPTION is the last argument and names no WHAT; give its path after
// it, such as EXAMPLE" (without an example when EXAMPLE is empty).
std::string option_value_missing(std::string_view code, std::string_view option, std::string_view what,
                                 std::string_view example);

// The line a window program says for an argument it skips, as it reads only
// its own options: "PROGRAM: skipped the argument ARGUMENT: WHY; the window
// serves SERVES". WHY says, for OPTION=VALUE of one of `options` (those that
// take a value), that the value goes in the next argument, else that it is
// none of what the program takes (`takes`, as the person types it).
std::string argument_skipped(std::string_view program, std::string_view argument,
                             std::initializer_list<std::string_view> options, std::string_view takes,
                             std::string_view serves);

// "CODE: VALUE is not an absolute path; name WHAT from /, such as ABSOLUTE"
// (the value taken from the current folder, when there is one to take it
// from).
std::string path_not_absolute(std::string_view code, std::string_view value, std::string_view what);

}  // namespace platform
