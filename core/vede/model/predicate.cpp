#include "vede/model/predicate.hpp"

namespace vede::model {

JSON_ENUM_DEF(RelationKind, VEDE_RELATION_KIND)

JSON_TAGGED_DEF(Predicate, value, json::Tagging::Adjacent, "kind", "value", JSON_VARIANT("IDENTITY", "Identity"),
                JSON_VARIANT("ATTRIBUTE", "Attribute"), JSON_VARIANT("RELATION", "Relation"));

}  // namespace vede::model
