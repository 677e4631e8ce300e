/*
 * Emits the definitions for the enum that the header declares.
 */
#include "headless/registry/runtime_type.hpp"


namespace headless::registry {

JSON_ENUM_DEF(HeadlessRuntimeType, HEADLESS_REGISTRY_HEADLESS_RUNTIME_TYPE_VARIANTS)
}  // namespace headless::registry
