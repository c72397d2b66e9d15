#pragma once
// Response schemas, declared once: each yields the strict JSON Schema sent with the request and the local
// validator that applies what the wire schema cannot carry (trimming, minimum lengths, non-blank texts,
// defaults, never-failing fallbacks, shapes chosen by a discriminator, cross-checks).
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumetra::ai {

// The longest text the model may return in one field of an answer, by what the field holds (UTF-16 code
// units). A reply out of all proportion is an invalid answer (the corrective retry, then the validation
// error), never something shown, pasted or stored. Every text field is bounded: one without a bound of its
// own gets kAnyText.
namespace text_bound {
inline constexpr std::size_t kWord = 300;         // a word or short phrase, a lemma, a label
inline constexpr std::size_t kSentence = 1500;    // a sentence, an example and its translation
inline constexpr std::size_t kExplanation = 3000; // an explanation, a note, advice
inline constexpr std::size_t kReply = 8000;       // a tutor's whole reply
inline constexpr std::size_t kAnyText = kReply;
} // namespace text_bound

using PathElement = std::variant<std::string, std::size_t>;
using IssuePath = std::vector<PathElement>;

struct SchemaIssue {
    IssuePath path; // errors → 2 → category
    std::string message;
};

// The string components of the path joined with full stops, indices dropped: errors.category.
std::string joinFieldPath(const IssuePath& path);

// Collects the issues a cross-check finds; paths are relative to the checked value.
class IssueReporter {
public:
    void add(IssuePath relative, std::string message);
    const std::vector<SchemaIssue>& issues() const { return issues_; }

private:
    std::vector<SchemaIssue> issues_;
};

struct SchemaResult {
    std::optional<nlohmann::json> value; // set when there are no issues
    std::vector<SchemaIssue> issues;
    bool ok() const { return value.has_value(); }
};

class Schema {
public:
    using Check = std::function<void(const nlohmann::json& value, IssueReporter& report)>;
    using Property = std::pair<std::string, Schema>;

    static Schema string();
    static Schema enumeration(std::vector<std::string> values);
    static Schema literal(std::string value);
    static Schema number();
    static Schema integer();
    static Schema boolean();
    static Schema array(Schema items);
    static Schema object(std::vector<Property> properties);
    // An object whose shape is chosen by the text at key (for example a verdict); each shape is an object
    // schema without the key itself. The wire schema merges the shapes.
    static Schema variants(std::string key, std::vector<Property> shapes);
    // A property that must be absent (or null), for shapes that forbid a member another shape allows.
    static Schema absent();

    // Text rules (lengths in UTF-16 code units, measured after trimming when trimmed() is set); without
    // maxLength a text is bounded by text_bound::kAnyText.
    Schema trimmed() const;
    Schema minLength(std::size_t n) const;
    Schema maxLength(std::size_t n) const;
    Schema nonBlank() const; // at least one character that is not white space
    Schema minimum(double value) const;
    Schema maximum(double value) const;
    Schema minItems(std::size_t n) const;
    Schema maxItems(std::size_t n) const;

    // As a property: may be absent; null counts as absent.
    Schema optional() const;
    // As a property: absent or null becomes the value.
    Schema withDefault(nlohmann::json value) const;
    // Never fails: an absent or invalid value becomes the fallback.
    Schema orElse(nlohmann::json fallback) const;
    // Runs after the value itself validated, on the cleaned value.
    Schema refine(Check check) const;

    nlohmann::ordered_json jsonSchema() const;
    // The response_format member of a chat-completion request (strict, name "response").
    nlohmann::ordered_json responseFormat() const;
    SchemaResult validate(const nlohmann::json& value) const;

    struct Node;

private:
    explicit Schema(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    Schema with(const std::function<void(Node&)>& change) const;

    std::shared_ptr<const Node> node_;
};

} // namespace lumetra::ai
