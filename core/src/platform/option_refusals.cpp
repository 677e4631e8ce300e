/*
 * Builds the messages for refused or skipped start-up arguments. The functions only assemble and
 * return text: it starts with the caller's code or program name, and values and examples pass
 * through printable, while option names and descriptive words go in as given.
 */
#include "platform/option_refusals.hpp"

#include <filesystem>
#include <system_error>

#include "platform/contract/shell_word.hpp"
#include "platform/printable.hpp"

namespace platform {

std::string option_given_twice(std::string_view code, std::string_view option, std::string_view first,
                               std::string_view second) {
    return std::string(code) + ": " + std::string(option) + " is given twice (" + printable(first) + ", then " +
           (second.empty() ? std::string("once more") : printable(second)) + "); give it once";
}

std::string option_value_missing(std::string_view code, std::string_view option, std::string_view what,
                                 std::string_view example) {
    std::string text = std::string(code) + ": " + std::string(option) + " is the last argument and names no " +
                       std::string(what) + "; give its path after it";
    if (!example.empty()) text += ", such as " + printable(example);
    return text;
}

std::string path_not_absolute(std::string_view code, std::string_view value, std::string_view what) {
    std::string text = std::string(code) + ": " + (value.empty() ? std::string("the empty value") : printable(value)) +
                       " is not an absolute path; name " + std::string(what) + " from /";
    // An empty value names nothing to make absolute, so the message ends without an example.
    if (value.empty()) return text;
    std::error_code ec;
    // With the error code, an unreadable current folder costs only the example instead of
    // throwing. Normalising works on the text alone: ../x given in /home/a is shown as /home/x,
    // with links not resolved.
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(value), ec);
    if (!ec) text += ", such as " + printable(whole.lexically_normal().native());
    return text;
}

std::string argument_skipped(std::string_view program, std::string_view argument,
                             std::initializer_list<std::string_view> options, std::string_view takes,
                             std::string_view serves) {
    std::string why;
    // The character right after the option must be "=": with --data among the options, --data=x
    // matches and is shown as --data x, while --database=x does not match it.
    for (std::string_view option : options)
        if (argument.size() > option.size() && argument.starts_with(option) && argument[option.size()] == '=')
            why = "its value goes in the next argument, after a blank (" + std::string(option) + " " +
                  contract::shell_word(printable(argument.substr(option.size() + 1))) + ")";
    if (why.empty()) why = "it is none of the arguments this program takes (" + std::string(takes) + ")";
    return std::string(program) + ": skipped the argument " + printable(argument) + ": " + why +
           "; the window serves " + std::string(serves);
}

}  // namespace platform
