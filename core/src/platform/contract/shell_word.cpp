#include "platform/contract/shell_word.hpp"

namespace platform::contract {

namespace {

// Characters no POSIX shell expands, splits at or treats as syntax anywhere
// in a word ('~' and '=' only mean something at a word's start or in an
// assignment, so both are quoted there by the leading-character rule).
bool plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

}  // namespace

std::string shell_word(std::string_view text) {
    std::string word(text);
    if (!word.empty() && word.front() == '-') word.insert(0, "./");
    bool quote = word.empty();
    for (char c : word) quote = quote || !plain(c);
    if (!quote) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace platform::contract
