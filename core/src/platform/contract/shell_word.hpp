// The one rule for naming a path, or any argument, in a command a message
// gives as its way on: the person pastes the line into a shell, so each word
// must reach the program as written, whatever the path holds.
#pragma once

#include <string>
#include <string_view>

namespace platform::contract {

// `text` as one word a POSIX shell reads back as `text`: as it is where it
// holds only characters no shell treats specially, else in single quotes
// (a quote inside as '\''). A relative word starting with '-' is led by
// "./", which quoting alone would not keep from being read as an option.
// A path goes in as `path.native()`.
std::string shell_word(std::string_view text);

}  // namespace platform::contract
