// AT-SPI (GLib) headers first: nothing of Qt is used here.
#include <atspi/atspi.h>

#include "shell/platform/linux/atspi_accessibility.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace lumetra::shell::linux_backend {

namespace {

const Logger kLog("ax");

// An unresponsive application must not hold the main thread for long.
constexpr int kCallTimeoutMs = 1000;
// The focus search stops after this many elements; big trees are walked only this far.
constexpr int kSearchBudget = 5000;

struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;

struct GErrorBox {
    GError* error = nullptr;
    ~GErrorBox() { clear(); }
    void clear() {
        if (error)
            g_error_free(error);
        error = nullptr;
    }
    int code() const { return error ? error->code : 0; }
    GError** out() {
        clear();
        return &error;
    }
};

std::string failed(const std::string& what, int code) { return what + " (AXError " + std::to_string(code) + ")"; }

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.get(), state);
}

// Depth first, within the budget; the element with the focused state, or null.
AtspiAccessible* findFocused(AtspiAccessible* object, int& budget) {
    if (--budget < 0)
        return nullptr;
    if (hasState(object, ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible*>(g_object_ref(object));
    GErrorBox error;
    const int children = atspi_accessible_get_child_count(object, error.out());
    for (int i = 0; i < children && budget >= 0; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, error.out()));
        if (!child)
            continue;
        if (AtspiAccessible* found = findFocused(child.get(), budget))
            return found;
    }
    return nullptr;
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
    for (int a = 0; a < apps && !activeWindow; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, error.out()));
        if (!app)
            continue;
        const int windows = atspi_accessible_get_child_count(app.get(), error.out());
        for (int w = 0; w < windows; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, error.out()));
            if (window && hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                activeWindow = std::move(window);
                break;
            }
        }
    }
    if (!activeWindow)
        return Error{failed("Failed to get focused application", error.code())};
    int budget = kSearchBudget;
    Ref<AtspiAccessible> focused(findFocused(activeWindow.get(), budget));
    if (!focused)
        return Error{failed("Failed to get focused UI element", 0)};
    return focused;
}

} // namespace

AtspiAccessibility::AtspiAccessibility() {
    // 0: started, 1: already running; anything else leaves the accessibility calls failing.
    const int rc = atspi_init();
    initialized_ = rc == 0 || rc == 1;
    if (initialized_)
        atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
    else
        kLog.warn("AT-SPI could not be initialised (" + std::to_string(rc) + ")");
}

Result<std::string> AtspiAccessibility::readSelection() {
    kLog.debug("reading selected text");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return readSelectionNow();
}

Result<std::string> AtspiAccessibility::readSelectionNow() {
    if (!initialized_)
        return Error{"Failed to create system-wide AX element"};
    auto focused = focusedElement();
    if (!focused)
        return Error{focused.error()};
    Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.value().get()));
    if (!text)
        return Error{failed("Failed to read AXSelectedText", 0)};
    GErrorBox error;
    const int selections = atspi_text_get_n_selections(text.get(), error.out());
    if (error.error)
        return Error{failed("Failed to read AXSelectedText", error.code())};
    std::string selected;
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
        if (!range)
            return Error{failed("Failed to read AXSelectedText", error.code())};
        const int start = range->start_offset, end = range->end_offset;
        g_free(range);
        if (end > start) {
            gchar* chars = atspi_text_get_text(text.get(), start, end, error.out());
            if (!chars)
                return Error{failed("Failed to read AXSelectedText", error.code())};
            selected = chars;
            g_free(chars);
        }
    }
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
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(element));
    Ref<AtspiText> text(atspi_accessible_get_text_iface(element));
    if (!editable || !text)
        return refused(0);
    GErrorBox error;
    int start = -1, end = -1;
    if (atspi_text_get_n_selections(text.get(), error.out()) > 0) {
        if (AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out())) {
            start = range->start_offset;
            end = range->end_offset;
            g_free(range);
        }
    }
    if (start < 0) {
        start = end = atspi_text_get_caret_offset(text.get(), error.out());
        if (start < 0)
            return refused(error.code());
    }
    if (end > start && !atspi_editable_text_delete_text(editable.get(), start, end, error.out()))
        return refused(error.code());
    if (!atspi_editable_text_insert_text(editable.get(), start, replacement.c_str(), int(replacement.size()),
                                         error.out()))
        return refused(error.code());
    kLog.debug("selection replaced successfully");
    return {};
}

} // namespace lumetra::shell::linux_backend
