/*
 * Checks the schema builder from both sides: validating a model's reply, and producing the JSON
 * schema that is sent with the request. Validation gives either a cleaned value, with defaults
 * filled in and unknown members dropped, or a list of issues with paths, which most checks here
 * compare as joined field names. The tests move from paths through plain members, text bounds and
 * fallbacks to variants with cross-checks, and end with the wire form. A shared correction schema
 * and a valid reply serve as the base that single tests alter.
 */
#include "core/ai/schema.hpp"

#include <gtest/gtest.h>

using lumetra::ai::IssuePath;
using lumetra::ai::joinFieldPath;
using lumetra::ai::Schema;
using nlohmann::json;

namespace {

// Also used for the expected enum of the wire schema, where the order counts because JSON arrays
// compare in order.
const std::vector<std::string> kCategories = {"grammar", "word-choice", "style", "meaning", "punctuation"};

// Four members are required; "suggestions" has a default and may therefore be missing or null in a
// reply.
Schema correctionSchema() {
    return Schema::object({
        {"perceived", Schema::string()},
        {"corrected", Schema::string()},
        {"errors", Schema::array(Schema::object({{"original", Schema::string()},
                                                 {"fixed", Schema::string()},
                                                 {"category", Schema::enumeration(kCategories)},
                                                 {"explanation", Schema::string()}}))},
        {"confidence", Schema::number()},
        {"suggestions", Schema::array(Schema::string()).withDefault(json::array())},
    });
}

// Leaves "suggestions" out on purpose, so the default has something to do. A new value is built on
// each call, so a test can change its copy freely.
json validCorrection() {
    return {
        {"perceived", "p"},
        {"corrected", "c"},
        {"errors",
         json::array({{{"original", "a"}, {"fixed", "b"}, {"category", "grammar"}, {"explanation", "e"}}})},
        {"confidence", 0.9}};
}

// Turns the issues into joined names in their reported order. Comparing the whole vector therefore
// also checks how many issues there are, not just where they lie.
std::vector<std::string> issuePaths(const lumetra::ai::SchemaResult& result) {
    std::vector<std::string> out;
    for (const auto& issue : result.issues)
        out.push_back(joinFieldPath(issue.path));
    return out;
}

} // namespace

TEST(SchemaPaths, JoinDropsIndicesAndKeepsNames) {
    // A path mixes names and list positions. Joining skips the positions without leaving a stray
    // dot: errors, 2, category gives "errors.category", and a path that is just a position gives
    // an empty text.
    EXPECT_EQ(joinFieldPath(IssuePath{std::string("errors"), std::size_t(2), std::string("category")}),
              "errors.category");
    EXPECT_EQ(joinFieldPath(IssuePath{std::size_t(0)}), "");
    EXPECT_EQ(joinFieldPath(IssuePath{std::string("deviation")}), "deviation");
}

TEST(SchemaValidation, DefaultsApplyAndUnknownMembersAreDropped) {
    json reply = validCorrection();
    reply["extra"] = "ignored";
    auto result = correctionSchema().validate(reply);
    ASSERT_TRUE(result.ok());
    // The default appears in the validated value, so callers must read that and not the reply they
    // passed in.
    EXPECT_EQ((*result.value)["suggestions"], json::array());
    EXPECT_FALSE(result.value->contains("extra"));
    reply["suggestions"] = nullptr; // strict mode sends null for an optional member
    result = correctionSchema().validate(reply);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ((*result.value)["suggestions"], json::array());
}

TEST(SchemaValidation, IssuesCarryTheirPath) {
    json reply = validCorrection();
    // Entry 1 is complete and entry 2 below lacks its category, so the one issue has to name
    // position 2 and the valid entries before it must stay silent.
    reply["errors"].push_back(
        {{"original", "x"}, {"fixed", "y"}, {"category", "grammar"}, {"explanation", "e"}});
    reply["errors"].push_back({{"original", "x"}, {"fixed", "y"}, {"explanation", "e"}});
    auto result = correctionSchema().validate(reply);
    ASSERT_FALSE(result.ok());
    ASSERT_EQ(result.issues.size(), 1u);
    // Compared as a raw path, since joining would drop the position that this test is about.
    const IssuePath expected{std::string("errors"), std::size_t(2), std::string("category")};
    EXPECT_EQ(result.issues[0].path, expected);
    EXPECT_EQ(result.issues[0].message, "Required");
}

TEST(SchemaValidation, TypeAndEnumerationViolations) {
    // Each change breaks one thing in a fresh valid reply, and the path says where that has to be
    // reported.
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::string path;
    };
    // Positions are lost in the joined path, so a bad element reads like a bad list: the number
    // inside "suggestions" and the object in place of "errors" are both reported under the
    // member's name.
    const std::vector<Case> cases = {
        {"bad category", [](json& r) { r["errors"][0]["category"] = "spelling"; }, "errors.category"},
        {"number as text", [](json& r) { r["confidence"] = "0.9"; }, "confidence"},
        {"errors not a list", [](json& r) { r["errors"] = json::object(); }, "errors"},
        {"missing corrected", [](json& r) { r.erase("corrected"); }, "corrected"},
        {"boolean is no number", [](json& r) { r["confidence"] = true; }, "confidence"},
        {"suggestion not text", [](json& r) { r["suggestions"] = {1}; }, "suggestions"},
    };
    for (const auto& c : cases) {
        json reply = validCorrection();
        c.change(reply);
        auto result = correctionSchema().validate(reply);
        EXPECT_FALSE(result.ok()) << c.name;
        // Equality with a one-element list also rules out follow-on issues from the same fault.
        EXPECT_EQ(issuePaths(result), std::vector<std::string>{c.path}) << c.name;
    }
    // The root itself must be an object; a list is refused before any member matters.
    EXPECT_FALSE(correctionSchema().validate(json::array()).ok());
}

TEST(SchemaValidation, TextRulesTrimAndMeasureInUtf16Units) {
    // Trimming comes before measuring. "  ab \n" has six characters, over the limit of 3, yet
    // passes as "ab"; three blanks shrink to nothing and miss the minimum of 1.
    const Schema text = Schema::string().trimmed().minLength(1).maxLength(3);
    EXPECT_EQ(*text.validate("  ab \n").value, "ab");
    EXPECT_FALSE(text.validate("   ").ok());
    // The last character takes four bytes in UTF-8 but two units in UTF-16, so this text counts as
    // 3 and just fits, while a count of bytes would give 5.
    EXPECT_TRUE(text.validate("a\xF0\x9F\x98\x80").ok());   // 1 + 2 code units
    EXPECT_FALSE(text.validate("ab\xF0\x9F\x98\x80").ok()); // 4 code units
    // Rejects text made up of white space but leaves the surrounding blanks of other text in
    // place, unlike trimmed.
    const Schema nonBlank = Schema::string().nonBlank();
    EXPECT_FALSE(nonBlank.validate(" \t ").ok());
    EXPECT_EQ(*nonBlank.validate(" x ").value, " x "); // not trimmed unless asked
    // A text without a bound of its own is still bounded.
    EXPECT_TRUE(Schema::string().validate(std::string(lumetra::ai::text_bound::kAnyText, 'x')).ok());
    EXPECT_FALSE(Schema::string().validate(std::string(lumetra::ai::text_bound::kAnyText + 1, 'x')).ok());
    // An explicit maximum replaces the general bound and may even be higher: one character more
    // than the general bound passes under twice that limit.
    EXPECT_TRUE(Schema::string()
                    .maxLength(lumetra::ai::text_bound::kAnyText * 2)
                    .validate(std::string(lumetra::ai::text_bound::kAnyText + 1, 'x'))
                    .ok());
    // Both item limits are inclusive: none is too few, two still fit, three are too many.
    const Schema list = Schema::array(Schema::string()).minItems(1).maxItems(2);
    EXPECT_FALSE(list.validate(json::array()).ok());
    EXPECT_TRUE(list.validate({"a", "b"}).ok());
    EXPECT_FALSE(list.validate({"a", "b", "c"}).ok());
}

TEST(SchemaValidation, FallbacksNeverFail) {
    // Each member that is not text becomes empty, a non-object entry becomes empty text and meaning,
    // and a missing or malformed list becomes empty.
    const Schema candidate =
        Schema::object({{"text", Schema::string().orElse("")}, {"meaning", Schema::string().orElse("")}})
            .orElse({{"text", ""}, {"meaning", ""}});
    // Faults are caught at the innermost level that has a fallback. A number as "text" blanks that
    // member and keeps the meaning "m", a plain string as entry becomes a blank entry, and text in
    // place of the list gives an empty list. "reply" has no fallback and can still fail.
    const Schema schema =
        Schema::object({{"reply", Schema::string().nonBlank()},
                        {"practiceCandidates", Schema::array(candidate).orElse(json::array())}});
    struct Case {
        json candidates;
        json expected;
    };
    // The null in the first row stands for a list that is left out of the reply; the loop below
    // turns it into that.
    const std::vector<Case> cases = {
        {json(nullptr), json::array()},
        {"not a list", json::array()},
        {json::array({{{"text", "olá"}, {"meaning", "hello"}}}),
         json::array({{{"text", "olá"}, {"meaning", "hello"}}})},
        {json::array({{{"text", 5}, {"meaning", "m"}}}), json::array({{{"text", ""}, {"meaning", "m"}}})},
        {json::array({"plain"}), json::array({{{"text", ""}, {"meaning", ""}}})},
    };
    for (const auto& c : cases) {
        json reply = {{"reply", "r"}};
        // Leaves the member out instead of sending null, so this row tries a missing list.
        if (!c.candidates.is_null())
            reply["practiceCandidates"] = c.candidates;
        auto result = schema.validate(reply);
        ASSERT_TRUE(result.ok()) << c.candidates.dump();
        EXPECT_EQ((*result.value)["practiceCandidates"], c.expected) << c.candidates.dump();
    }
    EXPECT_FALSE(schema.validate({{"reply", " "}}).ok()); // the fallback does not hide other failures
}

TEST(SchemaValidation, VariantsChooseTheShapeAndRunCrossChecks) {
    const Schema error = Schema::object({{"original", Schema::string()},
                                         {"fixed", Schema::string().trimmed().minLength(1)},
                                         {"category", Schema::enumeration(kCategories)}});
    const std::string answer = "eu gosto de gato";
    // A wrong answer needs at least one error. The check added by refine compares members with
    // something outside the reply, here the learner's answer, which the lambda holds as its own
    // copy.
    const Schema wrong = Schema::object({{"errors", Schema::array(error).minItems(1)},
                                         {"deviation", Schema::string().optional()}})
                             .refine([answer](const json& value, lumetra::ai::IssueReporter& report) {
                                 // The lookups assume a list of objects with text under
                                 // "original". Each offending entry is reported with its position,
                                 // so several can be told apart.
                                 for (std::size_t i = 0; i < value["errors"].size(); ++i) {
                                     const auto original = value["errors"][i]["original"].get<std::string>();
                                     // An empty original is skipped. Otherwise it must occur word
                                     // for word in the answer: "gato" is found in "eu gosto de
                                     // gato", "cão" is not.
                                     if (!original.empty() && answer.find(original) == std::string::npos)
                                         report.add({std::string("errors"), i, std::string("original")},
                                                    "annotation is not a learner-answer span");
                                 }
                             });
    // The counterpart shape: errors may be missing or empty but never filled, and a deviation must
    // not be there at all.
    const Schema equivalent =
        Schema::object({{"errors", Schema::array(error).maxItems(0).withDefault(json::array())},
                        {"deviation", Schema::absent()}});
    // The value of "verdict" picks which of the two shapes the rest of the object is checked
    // against.
    const Schema verdict = Schema::variants("verdict", {{"equivalent", equivalent}, {"wrong", wrong}});

    auto ok = verdict.validate({{"verdict", "equivalent"}});
    ASSERT_TRUE(ok.ok());
    // The result keeps the verdict itself and gains the default list, with no trace of the absent
    // deviation.
    EXPECT_EQ(*ok.value, json({{"verdict", "equivalent"}, {"errors", json::array()}}));

    EXPECT_EQ(issuePaths(verdict.validate({{"verdict", "equivalent"}, {"deviation", "x"}})),
              std::vector<std::string>{"deviation"});
    // An unknown verdict selects no shape, so the verdict is the one thing reported.
    EXPECT_EQ(issuePaths(verdict.validate({{"verdict", "maybe"}})), std::vector<std::string>{"verdict"});
    EXPECT_EQ(issuePaths(verdict.validate({{"verdict", "wrong"}, {"errors", json::array()}})),
              std::vector<std::string>{"errors"});

    // Well formed in every member, so nothing but the cross-check can object to it.
    const json misplaced = {
        {"verdict", "wrong"},
        {"errors", json::array({{{"original", "cão"}, {"fixed", "gatos"}, {"category", "grammar"}}})}};
    auto crossed = verdict.validate(misplaced);
    ASSERT_EQ(crossed.issues.size(), 1u);
    EXPECT_EQ(joinFieldPath(crossed.issues[0].path), "errors.original");
    EXPECT_EQ(crossed.issues[0].message, "annotation is not a learner-answer span");
    // Differs from the refused reply in one text, which shows that the cross-check was the sole
    // reason for refusing it.
    json fine = misplaced;
    fine["errors"][0]["original"] = "gato";
    EXPECT_TRUE(verdict.validate(fine).ok());
}

TEST(SchemaWire, StrictObjectsWithNullableOptionals) {
    // Writing and parsing again gives plain json values, whose objects compare without regard to
    // member order. Lists such as "required" still compare in order.
    const json wire = json::parse(correctionSchema().responseFormat().dump());
    EXPECT_EQ(wire["type"], "json_schema");
    EXPECT_EQ(wire["json_schema"]["name"], "response");
    EXPECT_EQ(wire["json_schema"]["strict"], true);
    const json& schema = wire["json_schema"]["schema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    // Strict mode wants every property listed, so "suggestions" is here too despite its default.
    // That it may be left out is expressed by allowing null, which validation turns back into the
    // default.
    EXPECT_EQ(schema["required"], json({"perceived", "corrected", "errors", "confidence", "suggestions"}));
    EXPECT_EQ(schema["properties"]["errors"]["items"]["properties"]["category"],
              json({{"type", "string"}, {"enum", kCategories}}));
    EXPECT_EQ(schema["properties"]["suggestions"],
              json({{"anyOf", {{{"type", "array"}, {"items", {{"type", "string"}}}}, {{"type", "null"}}}}}));
    // Local-only rules do not reach the wire.
    const json text = json::parse(Schema::string().trimmed().minLength(2).jsonSchema().dump());
    EXPECT_EQ(text, json({{"type", "string"}}));
}

TEST(SchemaWire, VariantsMergeIntoOneObject) {
    // The two shapes disagree about "deviation": one forbids it, the other takes optional text.
    const Schema verdict = Schema::variants(
        "verdict", {{"equivalent", Schema::object({{"errors", Schema::array(Schema::string())},
                                                   {"deviation", Schema::absent()}})},
                    {"wrong", Schema::object({{"errors", Schema::array(Schema::string())},
                                              {"deviation", Schema::string().optional()}})}});
    const json wire = json::parse(verdict.jsonSchema().dump());
    EXPECT_EQ(wire["properties"]["verdict"], json({{"type", "string"}, {"enum", {"equivalent", "wrong"}}}));
    // Both variants describe this member alike, so it stays a plain list type and is not wrapped
    // in alternatives.
    EXPECT_EQ(wire["properties"]["errors"], json({{"type", "array"}, {"items", {{"type", "string"}}}}));
    // Null has to be allowed, because a strict reply must name the member even for the variant
    // that has no deviation.
    EXPECT_EQ(wire["properties"]["deviation"]["anyOf"][1], json({{"type", "null"}}));
    // The deciding member comes first, and members shared by the variants are listed once.
    EXPECT_EQ(wire["required"], json({"verdict", "errors", "deviation"}));
}
