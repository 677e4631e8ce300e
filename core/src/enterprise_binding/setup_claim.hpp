// A user's setup preferences may say the organization's AI binding is not
// (yet) bound, never that it holds: only the enterprise binding says that.
#pragma once

#include <expected>
#include <string>

#include "json/value.hpp"

namespace enterprise_binding {

// "SETUP_PREFERENCES_CANNOT_ASSERT_CANONICAL_BINDING" for any claim at
// /setup/universal_ai_binding_status beyond the three "not bound" words.
std::expected<void, std::string> validate_setup_binding_claim(const json::Value& document);

}  // namespace enterprise_binding
