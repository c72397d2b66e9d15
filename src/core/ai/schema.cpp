/*
 * Turns one tree of nodes into two things: a JSON Schema for the request, and a cleaned copy of an
 * incoming value with a list of issues. The factories make a node, and the rule methods return a
 * new Schema around a changed copy of it. Validation recurses from validateNode through
 * validateBare, validateObject and validateProperty, while rendering recurses between wireSchema
 * and wireObject. The validating functions append to one shared issue list, and a step knows it
 * failed when the list is longer than it was on entry.
 */
#include "core/ai/schema.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <cmath>

namespace lumetra::ai {

enum class NodeType { String, Number, Integer, Boolean, Array, Object, Variants, Absent };

// One struct serves all node types, and fields that do not concern a type stay at their defaults.
// Children are held as pointers to const, so copying a node shares its subtrees instead of cloning
// them.
struct Schema::Node {
    NodeType type = NodeType::String;
    std::vector<std::string> enumValues;
    bool trim = false;
    std::optional<std::size_t> minLength, maxLength, minItems, maxItems;
    bool nonBlank = false;
    std::optional<double> minimum, maximum;
    // Must be set on an Array node, because both the validator and wireSchema dereference it
    // without a test.
    std::shared_ptr<const Node> items;
    std::vector<std::pair<std::string, std::shared_ptr<const Node>>> properties; // object, or variant shapes
    std::string discriminator;
    bool optional = false;
    // Replaces a missing property only; a value that is there but invalid still raises issues. The
    // fallback below covers both cases.
    std::optional<nlohmann::json> defaultValue;
    std::optional<nlohmann::json> fallback;
    std::vector<Schema::Check> checks;
};

namespace {

using Node = Schema::Node;
using NodePtr = std::shared_ptr<const Node>;

// Takes the path by value, so the caller's own path stays as it was for the next sibling.
IssuePath append(IssuePath path, PathElement element) {
    path.push_back(std::move(element));
    return path;
}

bool isBlank(const std::string& text) {
    return trim(text).empty();
}

// Declared ahead because validateProperty and validateBare call it for children, while it calls
// validateBare itself.
std::optional<nlohmann::json> validateNode(const Node& node, const nlohmann::json& value,
                                           const IssuePath& path, std::vector<SchemaIssue>& issues);

// A property's value: absent/null handling, then the node itself.
std::optional<nlohmann::json> validateProperty(const Node& node, const nlohmann::json* value,
                                               const IssuePath& path, std::vector<SchemaIssue>& issues,
                                               bool& present) {
    // Tells the caller whether the key belongs in the output. After a failed validation it stays
    // true with an empty result, whereas a missing value with no replacement sets it to false.
    present = true;
    // The null pointer is tested first, since is_null on it would dereference nothing.
    const bool missing = value == nullptr || value->is_null();
    if (node.type == NodeType::Absent) {
        present = false;
        if (!missing)
            issues.push_back({path, "Must be absent"});
        return std::nullopt;
    }
    if (missing) {
        // The default wins over the fallback when both are set. Either one is returned as it
        // stands: node type, bounds and cross-checks are not applied to it.
        if (node.defaultValue)
            return *node.defaultValue;
        if (node.fallback)
            return *node.fallback;
        present = false;
        if (!node.optional)
            issues.push_back({path, "Required"});
        return std::nullopt;
    }
    return validateNode(node, *value, path, issues);
}

// Walks the declared properties rather than the input, so undeclared keys are dropped without an
// issue: with only a declared, {"a":1,"x":2} becomes {"a":1}. It goes on after a failure to
// collect the issues of all properties, and returns the object even then, so the caller has to
// compare issue counts.
std::optional<nlohmann::json> validateObject(const std::vector<std::pair<std::string, NodePtr>>& properties,
                                             const nlohmann::json& value, const IssuePath& path,
                                             std::vector<SchemaIssue>& issues) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, child] : properties) {
        auto it = value.find(name);
        bool present = false;
        auto result =
            validateProperty(*child, it == value.end() ? nullptr : &*it, append(path, name), issues, present);
        if (present && result)
            out[name] = std::move(*result);
    }
    return out;
}

// Checks the type and the node's own bounds, and leaves the node's fallback and cross-checks to
// validateNode. Only the chosen shape of a Variants node has its checks run here.
std::optional<nlohmann::json> validateBare(const Node& node, const nlohmann::json& value,
                                           const IssuePath& path, std::vector<SchemaIssue>& issues) {
    switch (node.type) {
    case NodeType::String: {
        if (!value.is_string()) {
            issues.push_back({path, "Expected string"});
            return std::nullopt;
        }
        std::string text = value.get<std::string>();
        // Trimming comes first, so that the rules below and the returned value see the same text.
        // With trimmed() and a minimum length of 3, " ab " is measured as 2 and refused.
        if (node.trim)
            text = trim(text);
        // The rules below do not return one by one, so a text that breaks several of them reports
        // each.
        const std::size_t before = issues.size();
        if (!node.enumValues.empty() &&
            std::find(node.enumValues.begin(), node.enumValues.end(), text) == node.enumValues.end())
            issues.push_back({path, "Invalid option"});
        // Units differ from bytes and from visible characters: an emoji outside the Basic
        // Multilingual Plane is four bytes in UTF-8 but counts as 2 here.
        const std::size_t length = utf16Length(text);
        if (node.minLength && length < *node.minLength)
            issues.push_back(
                {path, "Too small: expected at least " + std::to_string(*node.minLength) + " characters"});
        const std::size_t maxLength = node.maxLength.value_or(text_bound::kAnyText);
        if (length > maxLength)
            issues.push_back(
                {path, "Too big: expected at most " + std::to_string(maxLength) + " characters"});
        // Looks at a trimmed copy even when trimmed() is not set, and leaves the returned text
        // alone. A single space meets a minimum length of 1 but fails here.
        if (node.nonBlank && isBlank(text))
            issues.push_back({path, "Expected a non-blank text"});
        if (issues.size() != before)
            return std::nullopt;
        return text;
    }
    case NodeType::Number:
    case NodeType::Integer: {
        // A json value built in memory can hold NaN or infinity. NaN compares false with both
        // bounds and infinity equals its own floor, so the later tests would let them through.
        if (!value.is_number() || !std::isfinite(value.get<double>())) {
            issues.push_back({path, node.type == NodeType::Integer ? "Expected integer" : "Expected number"});
            return std::nullopt;
        }
        const double number = value.get<double>();
        // Judges the value, not how it is stored: 3.0 passes and 3.5 does not. The original json
        // is returned, so 3.0 stays a floating-point number in the output.
        if (node.type == NodeType::Integer && std::floor(number) != number) {
            issues.push_back({path, "Expected integer"});
            return std::nullopt;
        }
        // Both bounds are inclusive.
        if ((node.minimum && number < *node.minimum) || (node.maximum && number > *node.maximum)) {
            issues.push_back({path, "Number out of range"});
            return std::nullopt;
        }
        return value;
    }
    case NodeType::Boolean:
        if (!value.is_boolean()) {
            issues.push_back({path, "Expected boolean"});
            return std::nullopt;
        }
        return value;
    case NodeType::Array: {
        if (!value.is_array()) {
            issues.push_back({path, "Expected array"});
            return std::nullopt;
        }
        const std::size_t before = issues.size();
        nlohmann::json out = nlohmann::json::array();
        // Items go straight to validateNode, so a null item is not treated as missing: optional()
        // and withDefault() on the item schema have no effect, while orElse() still does. A failed
        // item is skipped, but its issue rejects the whole array below.
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto item = validateNode(*node.items, value[i], append(path, i), issues);
            if (item)
                out.push_back(std::move(*item));
        }
        // Counts the items received, not those that passed, so a bad item does not also cause a
        // false "Too small".
        if (node.minItems && value.size() < *node.minItems)
            issues.push_back(
                {path, "Too small: expected at least " + std::to_string(*node.minItems) + " items"});
        if (node.maxItems && value.size() > *node.maxItems)
            issues.push_back(
                {path, "Too big: expected at most " + std::to_string(*node.maxItems) + " items"});
        if (issues.size() != before)
            return std::nullopt;
        return out;
    }
    case NodeType::Object:
    case NodeType::Variants: {
        if (!value.is_object()) {
            issues.push_back({path, "Expected object"});
            return std::nullopt;
        }
        const std::size_t before = issues.size();
        std::optional<nlohmann::json> out;
        if (node.type == NodeType::Object) {
            out = validateObject(node.properties, value, path, issues);
        } else {
            // The discriminator must match a shape name exactly; it is not trimmed. Without a
            // match there is no shape to check the other members against, so only this issue is
            // reported.
            auto it = value.find(node.discriminator);
            const NodePtr* shape = nullptr;
            if (it != value.end() && it->is_string())
                for (const auto& [name, candidate] : node.properties)
                    if (name == it->get_ref<const std::string&>())
                        shape = &candidate;
            if (!shape) {
                issues.push_back({append(path, node.discriminator), "Invalid option"});
                return std::nullopt;
            }
            // Shapes do not declare the discriminator, so validateObject drops it. It is copied
            // back before the checks run, which lets them read it.
            out = validateObject((*shape)->properties, value, path, issues);
            if (out)
                (*out)[node.discriminator] = *it;
            // The shape's own cross-checks run on the object as a whole.
            if (issues.size() == before && out)
                for (const auto& check : (*shape)->checks) {
                    // A new reporter for each check keeps its issues apart, and their relative
                    // paths are then put behind the path of this object. At errors → 2, an issue
                    // on category becomes errors → 2 → category.
                    IssueReporter reporter;
                    check(*out, reporter);
                    for (const auto& issue : reporter.issues()) {
                        IssuePath full = path;
                        full.insert(full.end(), issue.path.begin(), issue.path.end());
                        issues.push_back({std::move(full), issue.message});
                    }
                }
        }
        if (issues.size() != before)
            return std::nullopt;
        return out;
    }
    // Reached when an absent() schema is the root or an array item, as validateProperty deals with
    // properties itself. Here even null is refused.
    case NodeType::Absent:
        issues.push_back({path, "Must be absent"});
        return std::nullopt;
    }
    return std::nullopt;
}

// Runs the type and bound rules first and the cross-checks only if these added no issue, so a
// check can rely on a value of the declared form. Once the checks start, all of them run, even
// after one has reported something. The fallback comes last and so covers failures from both
// stages.
std::optional<nlohmann::json> validateNode(const Node& node, const nlohmann::json& value,
                                           const IssuePath& path, std::vector<SchemaIssue>& issues) {
    const std::size_t before = issues.size();
    auto out = validateBare(node, value, path, issues);
    if (out && issues.size() == before)
        for (const auto& check : node.checks) {
            IssueReporter reporter;
            check(*out, reporter);
            for (const auto& issue : reporter.issues()) {
                IssuePath full = path;
                full.insert(full.end(), issue.path.begin(), issue.path.end());
                issues.push_back({std::move(full), issue.message});
            }
        }
    if (issues.size() != before) {
        if (node.fallback) {
            // Cuts off only what this node and its children added. If the list held 2 issues on
            // entry and 3 came from here, it goes back to 2 and the issues of earlier siblings
            // remain.
            issues.resize(before);
            return *node.fallback;
        }
        return std::nullopt;
    }
    return out;
}

// The null this allows is what validateProperty later reads as a missing value, so the default,
// the fallback or the omission takes effect there.
nlohmann::ordered_json nullable(nlohmann::ordered_json schema) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["anyOf"] = nlohmann::ordered_json::array({std::move(schema), {{"type", "null"}}});
    return out;
}

nlohmann::ordered_json wireSchema(const Node& node);

nlohmann::ordered_json wireObject(const std::vector<std::pair<std::string, NodePtr>>& properties) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = "object";
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    // Keys are written in declaration order, which ordered_json keeps in the output.
    for (const auto& [name, child] : properties) {
        // Left out altogether, and since additionalProperties is false the schema then forbids the
        // key.
        if (child->type == NodeType::Absent)
            continue;
        const bool mayBeMissing = child->optional || child->defaultValue || child->fallback;
        // Strict mode wants every property listed as required; optional ones accept null instead.
        props[name] = mayBeMissing ? nullable(wireSchema(*child)) : wireSchema(*child);
        required.push_back(name);
    }
    out["properties"] = std::move(props);
    out["required"] = std::move(required);
    out["additionalProperties"] = false;
    return out;
}

// Writes only types, enumerations and structure. Lengths, ranges, item counts and cross-checks do
// not appear in the output, so changing them alters validation but not the request.
nlohmann::ordered_json wireSchema(const Node& node) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    switch (node.type) {
    case NodeType::String:
        out["type"] = "string";
        if (!node.enumValues.empty())
            out["enum"] = node.enumValues;
        return out;
    case NodeType::Number:
        out["type"] = "number";
        return out;
    case NodeType::Integer:
        out["type"] = "integer";
        return out;
    case NodeType::Boolean:
        out["type"] = "boolean";
        return out;
    case NodeType::Array:
        out["type"] = "array";
        out["items"] = wireSchema(*node.items);
        return out;
    case NodeType::Object:
        return wireObject(node.properties);
    case NodeType::Variants: {
        // One object: the key enumerates the shapes; a member every shape requires stays required,
        // any other member becomes nullable. The local validator applies the chosen shape.
        std::vector<std::pair<std::string, NodePtr>> merged;
        // A new node is a String by default, so filling enumValues is enough to make it an
        // enumeration. It goes in first and therefore heads the properties.
        auto key = std::make_shared<Node>();
        for (const auto& [name, shape] : node.properties)
            key->enumValues.push_back(name);
        merged.emplace_back(node.discriminator, key);
        // Member names in order of first appearance, without duplicates. A name that is Absent in
        // every shape never gets in.
        std::vector<std::string> order;
        for (const auto& [shapeName, shape] : node.properties)
            for (const auto& [name, child] : shape->properties)
                if (child->type != NodeType::Absent &&
                    std::find(order.begin(), order.end(), name) == order.end())
                    order.push_back(name);
        // With shapes ok {a, b} and bad {a, c}, all required, a is found in both and stays plain,
        // while b and c are each missing from one shape and become nullable.
        for (const auto& name : order) {
            NodePtr first;
            bool everywhereRequired = true;
            for (const auto& [shapeName, shape] : node.properties) {
                NodePtr found;
                for (const auto& [childName, child] : shape->properties)
                    if (childName == name && child->type != NodeType::Absent)
                        found = child;
                // A shape that marks the member as Absent leaves found empty, so it counts as not
                // having it.
                if (!found || found->optional || found->defaultValue || found->fallback)
                    everywhereRequired = false;
                // The first shape that declares the member supplies its wire form.
                if (found && !first)
                    first = found;
            }
            // first is set, because order holds only names that some shape declares as not Absent.
            // The node is copied since the original is shared with the shape and must not change.
            auto member = std::make_shared<Node>(*first);
            if (!everywhereRequired && !member->optional && !member->defaultValue && !member->fallback)
                member->optional = true;
            merged.emplace_back(name, member);
        }
        return wireObject(merged);
    }
    case NodeType::Absent:
        out["type"] = "null";
        return out;
    }
    return out;
}

} // namespace

std::string joinFieldPath(const IssuePath& path) {
    std::string out;
    for (const auto& element : path)
        if (const auto* name = std::get_if<std::string>(&element)) {
            // Tests the text built so far, not the position, so a leading index leaves no stray
            // full stop. A path of indices alone gives an empty string.
            if (!out.empty())
                out += '.';
            out += *name;
        }
    return out;
}

void IssueReporter::add(IssuePath relative, std::string message) {
    issues_.push_back({std::move(relative), std::move(message)});
}

// Every rule method goes through here. The change is made on a copy before it is shared as const,
// so one base schema can be extended in several ways without the results affecting each other.
Schema Schema::with(const std::function<void(Node&)>& change) const {
    auto copy = std::make_shared<Node>(*node_);
    change(*copy);
    return Schema(std::move(copy));
}

static std::shared_ptr<Schema::Node> makeNode(NodeType type) {
    auto node = std::make_shared<Schema::Node>();
    node->type = type;
    return node;
}

Schema Schema::string() {
    return Schema(makeNode(NodeType::String));
}
// An empty list puts no limit on the text: the validator skips the test and wireSchema writes no
// enum.
Schema Schema::enumeration(std::vector<std::string> values) {
    auto node = makeNode(NodeType::String);
    node->enumValues = std::move(values);
    return Schema(node);
}
Schema Schema::literal(std::string value) {
    return enumeration({std::move(value)});
}
Schema Schema::number() {
    return Schema(makeNode(NodeType::Number));
}
Schema Schema::integer() {
    return Schema(makeNode(NodeType::Integer));
}
Schema Schema::boolean() {
    return Schema(makeNode(NodeType::Boolean));
}
Schema Schema::absent() {
    return Schema(makeNode(NodeType::Absent));
}

Schema Schema::array(Schema items) {
    auto node = makeNode(NodeType::Array);
    node->items = items.node_;
    return Schema(node);
}

Schema Schema::object(std::vector<Property> properties) {
    auto node = makeNode(NodeType::Object);
    for (auto& [name, schema] : properties)
        node->properties.emplace_back(name, schema.node_);
    return Schema(node);
}

// Only the properties and checks of a shape are read later, so optional(), withDefault() or
// orElse() set on the shape itself has no effect.
Schema Schema::variants(std::string key, std::vector<Property> shapes) {
    auto node = makeNode(NodeType::Variants);
    node->discriminator = std::move(key);
    for (auto& [name, schema] : shapes)
        node->properties.emplace_back(name, schema.node_);
    return Schema(node);
}

Schema Schema::trimmed() const {
    return with([](Node& n) { n.trim = true; });
}
Schema Schema::minLength(std::size_t v) const {
    return with([v](Node& n) { n.minLength = v; });
}
Schema Schema::maxLength(std::size_t v) const {
    return with([v](Node& n) { n.maxLength = v; });
}
Schema Schema::nonBlank() const {
    return with([](Node& n) { n.nonBlank = true; });
}
Schema Schema::minimum(double v) const {
    return with([v](Node& n) { n.minimum = v; });
}
Schema Schema::maximum(double v) const {
    return with([v](Node& n) { n.maximum = v; });
}
Schema Schema::minItems(std::size_t v) const {
    return with([v](Node& n) { n.minItems = v; });
}
Schema Schema::maxItems(std::size_t v) const {
    return with([v](Node& n) { n.maxItems = v; });
}
Schema Schema::optional() const {
    return with([](Node& n) { n.optional = true; });
}
// Capturing by reference and moving out works because with() calls the change once, before it
// returns.
Schema Schema::withDefault(nlohmann::json value) const {
    return with([&value](Node& n) { n.defaultValue = std::move(value); });
}
Schema Schema::orElse(nlohmann::json fallback) const {
    return with([&fallback](Node& n) { n.fallback = std::move(fallback); });
}
// Checks add up and run in the order they were added. They always see the finished value, so
// trimmed() has the same effect before or after refine() in a chain.
Schema Schema::refine(Check check) const {
    return with([&check](Node& n) { n.checks.push_back(std::move(check)); });
}

nlohmann::ordered_json Schema::jsonSchema() const {
    return wireSchema(*node_);
}

nlohmann::ordered_json Schema::responseFormat() const {
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    inner["name"] = "response";
    inner["strict"] = true;
    inner["schema"] = jsonSchema();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = "json_schema";
    out["json_schema"] = std::move(inner);
    return out;
}

// The root is not a property, so optional() and withDefault() on it are not consulted and a null
// root meets the type rule. A fallback on the root does apply, and then the result is ok.
SchemaResult Schema::validate(const nlohmann::json& value) const {
    SchemaResult result;
    auto out = validateNode(*node_, value, {}, result.issues);
    if (result.issues.empty() && out)
        result.value = std::move(out);
    return result;
}

} // namespace lumetra::ai
