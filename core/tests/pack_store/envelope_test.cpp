// The governed transfer envelope: its checks in order, and a text that
// decodes back to an equal envelope and encodes to the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sandbox_support.hpp"

namespace {

using namespace pack_store_test;
using Code = TresmillErrorCode;

// The digest is that of "x" for every reference, so two calls with the same asset and revision
// give equal references, which the duplicate dependency row relies on.
GovernedAssetReference ref(std::string asset, std::string revision = "rev:1") {
    return {std::move(asset), std::move(revision), digest_payload("x")};
}

TEST(PackStoreEnvelope, ChecksRefuseInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because the lambdas capture nothing; their auto
        // parameter becomes the envelope type on conversion.
        void (*edit)(GovernedTransferEnvelope&);
        TresmillError expected;
    };
    const Case cases[] = {
        {"schema", [](auto& e) { e.schema_version += "x"; },
         {Code::RequestRevisionUnsupported, "governed transfer envelope version unsupported"}},
        {"owner", [](auto& e) { e.owner_subject_ref = "a/b"; }, {Code::InvalidReference, "invalid bounded reference"}},
        {"media type without slash", [](auto& e) { e.content_type = "text"; },
         {Code::InvalidReference, "bounded media type required"}},
        {"media type with backslash", [](auto& e) { e.content_type = "text/plain\\"; },
         {Code::InvalidReference, "bounded media type required"}},
        {"media type too long", [](auto& e) { e.content_type = "a/" + std::string(254, 'b'); },
         {Code::InvalidReference, "bounded media type required"}},
        {"sequence before digest", [](auto& e) {
             // Both the sequence and the digest are broken here, and the expected error is the
             // sequence one, which shows that it is checked first.
             e.revision_sequence = 0;
             e.content_bytes.push_back('!');
         },
         {Code::InvalidReference, "revision sequence must be positive"}},
        {"content digest", [](auto& e) { e.content_bytes.push_back('!'); },
         {Code::PayloadDigestMismatch, "governed content digest mismatch"}},
        {"duplicate acquirer", [](auto& e) { e.acquisition_subject_refs.push_back("user:a"); },
         {Code::InvalidReference, "duplicate acquisition subject"}},
        {"self dependency", [](auto& e) { e.dependencies = {ref("asset:self")}; },
         {Code::InvalidReference, "self or duplicate governed dependency forbidden"}},
        {"duplicate dependency", [](auto& e) { e.dependencies = {ref("asset:o"), ref("asset:o")}; },
         {Code::InvalidReference, "self or duplicate governed dependency forbidden"}},
        {"origin is self", [](auto& e) { e.derivation_origin = ref("asset:self"); },
         {Code::RevisionIdentityConflict, "derivative origin must use a distinct asset identity"}},
        {"later revision without base", [](auto& e) { e.revision_sequence = 2; },
         {Code::RevisionIdentityConflict, "revision base relationship is incomplete"}},
        {"first revision with base", [](auto& e) { e.base_revision = ref("asset:self"); },
         {Code::RevisionIdentityConflict, "revision base relationship is incomplete"}},
        {"base of another asset", [](auto& e) {
             // Sequence 2 with a base makes the relationship complete, so the only thing left to
             // refuse is that the base belongs to asset:o and not asset:self.
             e.revision_sequence = 2;
             e.base_revision = ref("asset:o");
         },
         {Code::RevisionIdentityConflict, "revision base asset identity mismatch"}},
    };
    for (const auto& c : cases) {
        // Each row edits a new valid envelope. Its asset and acquirer are the names that the self
        // and duplicate rows repeat.
        auto e = envelope("asset:self", "content", {"user:a"});
        c.edit(e);
        auto r = validate_governed_envelope(e);
        ASSERT_FALSE(r) << c.name;
        // Several rows share a code, so the message is compared too; the code alone would not tell
        // which check refused.
        EXPECT_EQ(r.error(), c.expected) << c.name;
    }
    // These values sit just inside the limits: "a/" plus 253 letters is 255 characters and passes,
    // while the 256 of the row above are refused. Two revisions of one asset are distinct
    // dependencies, not duplicates.
    auto ok = envelope("asset:self", "content", {"synthetic:subject:owner", "user:a"},
                       {ref("asset:o", "rev:1"), ref("asset:o", "rev:2")}, "a/" + std::string(253, 'b'));
    EXPECT_TRUE(validate_governed_envelope(ok));
    // Sequence and base have to move together, since either one without the other is refused as
    // incomplete.
    ok.revision_sequence = 2;
    ok.base_revision = ref("asset:self");
    EXPECT_TRUE(validate_governed_envelope(ok));
}

TEST(PackStoreEnvelope, CanonicalTextRoundTrips) {
    auto e = envelope("asset:a", "PK", {"user:a"});
    const std::string text = *encode_governed_envelope(e);
    // Content is written as an array of decimal byte values, not as a string: 'P' is 80 and 'K' is
    // 75.
    EXPECT_NE(text.find("\"content_bytes\":[80,75]"), std::string::npos);
    EXPECT_NE(text.find("\"base_revision\":null"), std::string::npos);
    // The two optional references differ when absent: the base is written as null, while the
    // origin's key is left out altogether.
    EXPECT_EQ(text.find("derivation_origin"), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"schema_version":"zantic.tresmill-governed-transfer-envelope.v1","asset_id":"asset:a",)"
                                 R"("revision_sequence":1,)"));
    auto back = decode_governed_envelope(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
    // Encoding the decoded envelope again must give the same bytes, so equality of the fields
    // alone is not enough.
    EXPECT_EQ(*encode_governed_envelope(*back), text);

    e.derivation_origin = ref("asset:o");
    // Once set, the origin is the last member: the first closing brace ends the origin and the
    // second ends the envelope.
    EXPECT_TRUE(encode_governed_envelope(e)->ends_with(
        R"("derivation_origin":{"asset_id":"asset:o","revision_id":"rev:1","payload_digest":")" + digest_payload("x") +
        "\"}}"));

    // The second text is well-formed JSON with the right schema but lacks the other members.
    // Broken syntax and missing members give the same error, so a caller cannot tell them apart.
    for (const char* bad : {"not json", R"({"schema_version":"zantic.tresmill-governed-transfer-envelope.v1"})"}) {
        auto r = decode_governed_envelope(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (TresmillError{Code::UnknownProtectedState, "governed transfer envelope is invalid"}));
    }
}

}  // namespace
