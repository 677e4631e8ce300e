/*
 * Gives predicates their tagged JSON form and reduces each to one token.
 */
#include "vede/model/predicate.hpp"

#include "vede/model/text.hpp"

namespace vede::model {

JSON_ENUM_DEF(RelationKind, VEDE_RELATION_KIND)

JSON_TAGGED_DEF(Predicate, value, json::Tagging::Adjacent, "kind", "value", JSON_VARIANT("IDENTITY", "Identity"),
                JSON_VARIANT("ATTRIBUTE", "Attribute"), JSON_VARIANT("RELATION", "Relation"));

// A relation yields its enum name; an attribute its trimmed name with ASCII letters raised, so "
// port " becomes "PORT".
std::string Predicate::token() const {
    if (std::holds_alternative<std::monostate>(value)) return "IDENTITY";
    if (auto* kind = std::get_if<RelationKind>(&value)) return std::string(json::enum_name(*kind));
    std::string name(trim_unicode(std::get<std::string>(value)));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace vede::model
