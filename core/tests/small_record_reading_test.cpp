// Reading rules of the small records endpoints and browsers send: every
// member optional in a probe body, bounded ports, passkey client data with
// an optional last member, and a pack's domain binding.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "headless/domain/pack_records.hpp"
#include "headless/web_authn/web_authn.hpp"
#include "json/record.hpp"
#include "network_runtime_discovery/records.hpp"
#include "ziz/records.hpp"

namespace {

namespace nrd = network_runtime_discovery;

// Turns success and failure alike into one text, so a single table can hold both. T has to be
// named by the caller, since the argument does not reveal it. The value read is dropped; tests
// that need it call from_text themselves.
template <class T>
std::string verdict(const std::string& text) {
    auto r = json::from_text<T>(text);
    return r ? "<ok>" : r.error().to_string();
}

// One table row, written as {input, expected}; both members are strings, so swapping them would
// still compile.
struct Case {
    std::string input;
    // "<ok>" or the start of the error text; an array longer than the record
    // read from text stops at its first extra element ("trailing characters").
    std::string expected;
};

// Compares only the start of the outcome, so an error may go on after the expected words. EXPECT
// rather than ASSERT lets the remaining rows run after a failure, and the input is printed to tell
// which row it was.
template <class T>
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::string got = verdict<T>(c.input);
        EXPECT_TRUE(got.starts_with(c.expected)) << c.input << "\n  got: " << got << "\n  expected: " << c.expected;
    }
}

TEST(ProbeMetadataReading, EveryMemberOptionalUnknownSkippedOneValueOnly) {
    auto empty = json::from_text<nrd::ProbeMetadata>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->protocol || empty->identity_reference || empty->serving_engine || empty->runtime_version ||
                 empty->capability_ids);
    // Three rules in one input: an unknown member is skipped with its nested value, white space
    // after the document is accepted, and an empty list counts as present. The newline stands in
    // an ordinary literal because a raw string would keep the backslash and the n as two
    // characters.
    auto listed = json::from_text<nrd::ProbeMetadata>(R"({"capability_ids":[],"vendor":{"x":[1]}} )" "\n");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(listed->capability_ids);
    EXPECT_TRUE(listed->capability_ids->empty());
    // For these members null means the same as leaving them out, unlike the empty list above.
    auto nulled = json::from_text<nrd::ProbeMetadata>(R"({"capability_ids":null,"protocol":"openai"})");
    ASSERT_TRUE(nulled);
    EXPECT_FALSE(nulled->capability_ids);
    EXPECT_EQ(nulled->protocol, "openai");
    // In array form the position names the member, and null fills a position without a value. The
    // repeated "a" is kept, as the ids are read into a list and not a set.
    auto array = json::from_text<nrd::ProbeMetadata>(R"([null,"id","engine",null,["a","a"]])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->capability_ids, (std::vector<std::string>{"a", "a"}));
    // Optional members do not loosen the record itself: a null in place of the whole record is
    // refused, and an array needs all 5 positions even though {} may leave everything out. A
    // repeated member is an error, so neither value silently wins.
    check<nrd::ProbeMetadata>({
        {"null", "invalid type: null, expected struct ProbeMetadata"},
        {R"({} {})", "trailing characters"},
        {R"({"protocol":"a","protocol":"b"})", "duplicate field `protocol`"},
        {R"({"capability_ids":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"([null,null])", "invalid length 2, expected struct ProbeMetadata with 5 elements"},
        {R"([null,null,null,null,null,null])", "trailing characters"},
    });
}

TEST(ApprovedPortRangeReading, BoundsAndPresence) {
    // Members may come in any order, and reading does not compare the two ports: 90 to 80 is
    // accepted as it stands. Code that relies on start <= end cannot take that from a successful
    // read.
    auto reversed = json::from_text<nrd::ApprovedPortRange>(R"({"end":80,"start":90})");
    ASSERT_TRUE(reversed);
    EXPECT_EQ(reversed->start, 90);
    EXPECT_EQ(reversed->end, 80);
    auto pair = json::from_text<nrd::ApprovedPortRange>("[8000,8080]");
    ASSERT_TRUE(pair);
    EXPECT_EQ(*pair, (nrd::ApprovedPortRange{8000, 8080}));
    // 65535 is the last port that fits and 65536 the first that does not. Out-of-range integers
    // are refused as values, while a fraction or a quoted number is refused as a type; nothing is
    // rounded, wrapped or converted. Unlike a probe body, both members are required, yet an
    // unknown one is still skipped.
    check<nrd::ApprovedPortRange>({
        {R"({"start":0,"end":65535})", "<ok>"},
        {R"({"start":0,"end":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"start":-1,"end":5})", "invalid value: integer `-1`, expected u16"},
        {R"({"start":1.5,"end":5})", "invalid type: floating point `1.5`, expected u16"},
        {R"({"start":8000})", "missing field `end`"},
        {R"({"end":8000})", "missing field `start`"},
        {R"({"start":1,"end":2,"note":"x"})", "<ok>"},
        {"[8000]", "invalid length 1, expected struct ApprovedPortRange with 2 elements"},
        {"[1,2,3]", "trailing characters"},
        {R"("8000")", "invalid type: string \"8000\", expected struct ApprovedPortRange"},
    });
}

TEST(PasskeyClientDataReading, OptionalCrossOriginAndStrictTypes) {
    using headless::web_authn::ClientData;
    auto three = json::from_text<ClientData>(R"({"type":"webauthn.get","challenge":"c","origin":"o"})");
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->cross_origin);
    // The array may stop before its last member, so three elements are enough here, where a probe
    // body in array form needs every position.
    auto array = json::from_text<ClientData>(R"(["webauthn.get","c","o"])");
    ASSERT_TRUE(array) << array.error().to_string();
    EXPECT_FALSE(array->cross_origin);
    auto four = json::from_text<ClientData>(R"(["webauthn.get","c","o",true])");
    ASSERT_TRUE(four);
    EXPECT_TRUE(four->cross_origin);
    // Leaving crossOrigin out is allowed, but null is not, and the text "false" is not taken for a
    // boolean. An array of two still fails because origin is required, though the message names
    // the full count of 4.
    check<ClientData>({
        {R"({"type":"t","challenge":"c","origin":"o","crossOrigin":null})", "invalid type: null, expected a boolean"},
        {R"({"type":"t","challenge":"c","origin":"o","crossOrigin":"false"})",
         "invalid type: string \"false\", expected a boolean"},
        {R"({"type":"t","challenge":"c"})", "missing field `origin`"},
        {R"({"type":"t","challenge":"c","challenge":"d","origin":"o"})", "duplicate field `challenge`"},
        {R"(["t","c"])", "invalid length 2, expected struct ClientData with 4 elements"},
        {R"(["t","c","o",false,1])", "trailing characters"},
    });
}

TEST(PackDomainBindingReading, ExtraMembersDroppedArrayOfTwoOnly) {
    using headless::domain::PackDomainBinding;
    // The unknown note is accepted but not carried along: writing the record back gives the two
    // known members only, so a read followed by a write does not preserve the input text.
    auto extra = json::from_text<PackDomainBinding>(R"({"domain_id":"d","display_name":"D","note":[1]})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(json::to_compact(*extra).value(), R"({"domain_id":"d","display_name":"D"})");
    // Both members are required, so no array shorter or longer than two is read.
    check<PackDomainBinding>({
        {R"(["d","D"])", "<ok>"},
        {R"(["d","D","x"])", "trailing characters"},
        {R"(["d"])", "invalid length 1, expected struct PackDomainBinding with 2 elements"},
        {R"({"domain_id":"d"})", "missing field `display_name`"},
        {R"({"domain_id":"d","domain_id":"e","display_name":"D"})", "duplicate field `domain_id`"},
    });
}

// Planner records taken from an already parsed document, in their array form.
TEST(PlannerRecordValues, ArrayFormBoundsAndSets) {
    // Parses first and converts afterwards, so the cases below exercise from_value on a finished
    // document and not the reading of text.
    auto value = [](std::string_view text) { return json::parse(text).value(); };
    auto policy = json::from_value<ziz::FallbackPolicy>(value("[3,true]"));
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->retry_ceiling, 3);
    EXPECT_TRUE(policy->authority_recheck_required_for_fallback);
    // An extra element is reported here as a wrong length, 3, where reading from text says
    // "trailing characters". 256 is one past the largest u8, and 3.0 is refused as a floating
    // point number even though its value is whole.
    const std::pair<const char*, const char*> refused[] = {
        {"[256,true]", "invalid value: integer `256`, expected u8"},
        {"[-1,true]", "invalid value: integer `-1`, expected u8"},
        {"[3.0,true]", "invalid type: floating point `3.0`, expected u8"},
        {"[3]", "invalid length 1, expected struct FallbackPolicy with 2 elements"},
        {"[3,true,false]", "invalid length 3, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct FallbackPolicy"},
    };
    for (auto [input, expected] : refused) {
        auto r = json::from_value<ziz::FallbackPolicy>(value(input));
        ASSERT_FALSE(r) << input;
        // The whole message is compared, not just its start as in check.
        EXPECT_EQ(r.error().to_string(), expected) << input;
    }
    // The ids go into a set, so "b", "a", "a" becomes {a, b}: order and repeats are lost, unlike
    // the list in a probe body.
    auto candidate = json::from_value<ziz::ResolverCandidate>(value(R"(["c",["b","a","a"],[],[],"AVAILABLE",false])"));
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->capability_ids, (std::set<std::string>{"a", "b"}));
    // Variant names are matched with their case, so "available" is an unknown variant and not
    // another spelling of "AVAILABLE".
    auto lower = json::from_value<ziz::ResolverCandidate>(value(R"(["c",[],[],[],"available",false])"));
    ASSERT_FALSE(lower);
    EXPECT_TRUE(lower.error().to_string().starts_with("unknown variant `available`")) << lower.error().to_string();
}

}  // namespace
