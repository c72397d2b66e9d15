// AT-SPI (GLib) headers first: nothing of Qt is used here.
#include <atspi/atspi.h>

#include "shell/platform/linux/atspi_accessibility.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"

#include <chrono>
#include <memory>

namespace lumetra::shell::linux_backend {

namespace {

const Logger kLog("ax");

// An unresponsive application must not hold the main thread for long.
constexpr int kCallTimeoutMs = 1000;
// Without the collection interface the focus is searched element by element, one bus call each: the walk
// stops after this many elements or this long, whichever comes first.
constexpr int kSearchBudget = 2000;
constexpr auto kSearchTime = std::chrono::milliseconds(500);

// Drops one GObject reference, so a Ref must be given a reference of its own, not a borrowed
// pointer.
struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;

// Owns the error of the latest call and can be reused for a series of calls. It is freed on
// destruction, so early returns need no cleanup.
struct GErrorBox {
    GError* error = nullptr;
    ~GErrorBox() { clear(); }
    void clear() {
        if (error)
            g_error_free(error);
        error = nullptr;
    }
    int code() const { return error ? error->code : 0; }
    // GLib expects the error location to hold null on entry, so the previous error is freed first.
    // After a call, code() therefore speaks of that call alone.
    GError** out() {
        clear();
        return &error;
    }
};

std::string failed(const std::string& what, int code) {
    return what + " (AXError " + std::to_string(code) + ")";
}

// An object that gives no state set counts as not having the state.
bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// One budget is passed by reference through the whole recursion, so the limits apply to the search
// and not to each level. The time starts running when the object is constructed.
struct SearchBudget {
    int elements = kSearchBudget;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kSearchTime;
    // The walk counts an element before it asks: the 2000th brings elements to 0 and is still
    // examined, the 2001st brings it to -1 and stops the search.
    bool spent() const { return elements < 0 || std::chrono::steady_clock::now() > deadline; }
};

// Depth first through the visible elements, within the budget; the focused element, or null.
AtspiAccessible* walkForFocus(AtspiAccessible* object, SearchBudget& budget) {
    --budget.elements;
    if (budget.spent())
        return nullptr;
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    // The caller's Ref releases its own reference on the way out, so the result gets an extra one,
    // which the receiver must release.
    if (states && atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible*>(g_object_ref(object));
    // An element that is not showing is skipped with everything below it. A missing or empty state
    // set proves nothing about visibility, so the children are still searched.
    if (states && !atspi_state_set_is_empty(states.get()) &&
        !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING))
        return nullptr;
    GErrorBox error;
    const int children = atspi_accessible_get_child_count(object, error.out());
    // A failed count is negative and the loop does not run. The budget is checked again for each
    // child because the previous subtree may have used it up.
    for (int i = 0; i < children && !budget.spent(); ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, error.out()));
        if (!child)
            continue;
        if (AtspiAccessible* found = walkForFocus(child.get(), budget))
            return found;
    }
    return nullptr;
}

// One call when the application implements the collection interface; otherwise the walk.
AtspiAccessible* findFocused(AtspiAccessible* window) {
    if (Ref<AtspiCollection> collection{atspi_accessible_get_collection_iface(window)}) {
        Ref<AtspiStateSet> wanted(atspi_state_set_new(nullptr));
        atspi_state_set_add(wanted.get(), ATSPI_STATE_FOCUSED);
        // Only the states take part in the match; attributes, roles and interfaces are left null
        // and unrestricted.
        Ref<AtspiMatchRule> rule(atspi_match_rule_new(
            wanted.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GErrorBox error;
        // Asks for one match at most, since a single focused element is enough.
        GArray* matches = atspi_collection_get_matches(
            collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
        if (matches) {
            AtspiAccessible* found = nullptr;
            // Each element comes with a reference: the first one's passes to the caller, any
            // others are dropped here.
            for (guint i = 0; i < matches->len; ++i) {
                AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
                if (!found)
                    found = match; // keeps the array's reference
                else
                    g_object_unref(match);
            }
            g_array_free(matches, TRUE);
            // A failed or empty query does not end the search; control falls through to the walk
            // below.
            if (found)
                return found;
        }
    }
    SearchBudget budget;
    return walkForFocus(window, budget);
}

// The focused element, or the error text.
Result<Ref<AtspiAccessible>> focusedElement() {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return Error{"Failed to create system-wide AX element"};
    GErrorBox error;
    const int apps = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (apps < 0)
        return Error{failed("Failed to get focused application", error.code())};
    Ref<AtspiAccessible> activeWindow;
    // Looks through the windows of each application in turn and stops at the first one that is
    // active.
    for (int a = 0; a < apps && !activeWindow; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, error.out()));
        if (!app)
            continue;
        const int windows = atspi_accessible_get_child_count(app.get(), error.out());
        for (int w = 0; w < windows; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, error.out()));
            if (window && hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                // Moved out so that the window outlives this loop; the break ends the inner loop
                // and the outer condition then ends the other.
                activeWindow = std::move(window);
                break;
            }
        }
    }
    // The box holds the outcome of the last call only, so the code is 0 when that call succeeded,
    // even if an earlier application failed.
    if (!activeWindow)
        return Error{failed("Failed to get focused application", error.code())};
    Ref<AtspiAccessible> focused(findFocused(activeWindow.get()));
    if (!focused)
        return Error{failed("Failed to get focused UI element", 0)};
    return focused;
}

} // namespace

// Defined here because the header only forward-declares AtspiText and stays free of GLib.
void AtspiAccessibility::Unref::operator()(AtspiText* text) const {
    if (text)
        g_object_unref(text);
}

AtspiAccessibility::AtspiAccessibility() {
    // 0: started, 1: already running; anything else leaves the accessibility calls failing.
    const int rc = atspi_init();
    initialized_ = rc == 0 || rc == 1;
    if (initialized_)
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    else
        kLog.warn("AT-SPI could not be initialised (" + std::to_string(rc) + ")");
}

QCoro::Task<Result<std::string>> AtspiAccessibility::readSelection() {
    // Nothing is awaited, so the read runs straight through on the calling thread and blocks it
    // until it is done.
    co_return readSelectionNow();
}

Result<std::string> AtspiAccessibility::readSelectionNow() {
    kLog.debug("reading selected text");
    auto focused = focusedTextElement();
    // Right after start the bus may not answer the first lookup yet: it is asked once more. No wait in
    // between: an application without accessibility fails every time, and its copy path must not wait.
    if (!focused)
        focused = focusedTextElement();
    if (!focused)
        return Error{focused.error()};
    // focused keeps the text interface alive for the length of this call.
    return selectionOf(focused.value().get());
}

Result<AtspiAccessibility::TextRef> AtspiAccessibility::focusedTextElement() {
    if (!initialized_)
        return Error{"Failed to create system-wide AX element"};
    auto focused = focusedElement();
    if (!focused)
        return Error{focused.error()};
    // The text interface carries its own reference and stays valid after focused is released on
    // return. It is null when the element offers no text, which sets no error, hence code 0 below.
    TextRef text(atspi_accessible_get_text_iface(focused.value().get()));
    if (!text)
        return Error{failed("Failed to read AXSelectedText", 0)};
    return text;
}

Result<std::string> AtspiAccessibility::selectionOf(AtspiText* text) {
    // Without a selection the first range is empty, so the count is asked for only when an application
    // refuses a range it does not have (one bus call less on the way that matters).
    GErrorBox error;
    AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
    // The offsets are copied before the range is freed. Without a range both are -1, so the text
    // is not asked for below.
    const int start = range ? range->start_offset : -1, end = range ? range->end_offset : -1;
    g_free(range);
    if (error.error) {
        // A second box keeps the first error's code for the message. Only a count of exactly 0,
        // obtained without an error, turns the refusal into a successful empty result.
        GErrorBox countError;
        if (atspi_text_get_n_selections(text, countError.out()) != 0 || countError.error)
            return Error{failed("Failed to read AXSelectedText", error.code())};
        kLog.debug("read selection: nothing selected");
        return std::string();
    }
    std::string selected;
    // An empty range, such as 3 to 3, skips the call and returns an empty string as a success.
    if (end > start) {
        // The end offset is exclusive: 4 to 9 reads five characters.
        gchar* chars = atspi_text_get_text(text, start, end, error.out());
        if (!chars)
            return Error{failed("Failed to read AXSelectedText", error.code())};
        selected = chars;
        g_free(chars);
    }
    // The log gets the length in code points, not the text the user selected.
    kLog.debug("read selection: " + std::to_string(codePointCount(selected)) + " chars");
    return selected;
}

Result<std::string> AtspiAccessibility::focusedRole() {
    if (!initialized_)
        return Error{"Failed to create system-wide AX element"};
    auto focused = focusedElement();
    if (!focused)
        return Error{focused.error()};
    GErrorBox error;
    gchar* name = atspi_accessible_get_role_name(focused.value().get(), error.out());
    if (!name)
        return Error{failed("Failed to read AXRole", error.code())};
    std::string role = name;
    g_free(name);
    kLog.debug("focused role: " + role);
    return role;
}

Result<void> AtspiAccessibility::replaceSelection(const std::string& replacement) {
    kLog.debug("replacing selection with " + std::to_string(codePointCount(replacement)) + " chars");
    const auto refused = [](int code) {
        return Error{"Failed to set AXSelectedText (AXError " + std::to_string(code) +
                     "). App may not support writable AXSelectedText."};
    };
    if (!initialized_)
        return refused(0);
    auto focused = focusedElement();
    if (!focused)
        return Error{focused.error()};
    AtspiAccessible* element = focused.value().get();
    // Both interfaces are needed: the text one finds the range, the editable one changes it.
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
    Ref<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!editable || !text)
        return refused(0);
    GErrorBox error;
    // -1 means that no range has been found yet. The selection is tried first, then the caret.
    int start = -1, end = -1;
    if (atspi_text_get_n_selections(text.get(), error.out()) > 0) {
        if (AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out())) {
            start = range->start_offset;
            end = range->end_offset;
            g_free(range);
        }
    }
    if (start < 0) {
        // Without a selection the caret becomes an empty range, so the replacement is inserted
        // there and nothing is deleted.
        start = end = atspi_text_get_caret_offset(text.get(), error.out());
        if (start < 0)
            return refused(error.code());
    }
    // Deletion comes first, which leaves start as the right place to insert. For a selection from
    // 4 to 9, five characters go and the replacement is put in at 4.
    if (end > start && !atspi_editable_text_delete_text(editable.get(), start, end, error.out()))
        return refused(error.code());
    if (!atspi_editable_text_insert_text(editable.get(), start, replacement.c_str(), int(replacement.size()),
                                         error.out()))
        return refused(error.code());
    kLog.debug("selection replaced successfully");
    return {};
}

} // namespace lumetra::shell::linux_backend
