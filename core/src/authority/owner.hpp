// The owner of an authority: which authority, who holds it, whether that
// holder is the canonical one, and its status.
#pragma once

#include <optional>
#include <string>

#include "json/record.hpp"

namespace authority {

struct AuthorityOwner {
    std::string authority;
    std::string owner;
    bool canonical = false;
    std::optional<std::string> status;
    friend auto operator<=>(const AuthorityOwner&, const AuthorityOwner&) = default;
};
JSON_RECORD(AuthorityOwner);

}  // namespace authority
