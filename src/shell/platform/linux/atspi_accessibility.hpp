#pragma once
// The focused element's text selection through AT-SPI. The focused element is the focused descendant of the
// active top-level window; error texts carry the AT-SPI (GError) code, 0 when a call answered without a
// value.
#include "core/platform/platform.hpp"

#include <memory>

typedef struct _AtspiText AtspiText;

namespace lumetra::shell::linux_backend {

class AtspiAccessibility : public platform::Accessibility {
public:
    AtspiAccessibility();

    // Read at once: the hotkey's grab leaves the focus and the selection where they were.
    QCoro::Task<Result<std::string>> readSelection() override;
    Result<std::string> focusedRole() override;
    Result<void> replaceSelection(const std::string& text) override;

    // The same, for callers outside a coroutine.
    Result<std::string> readSelectionNow();

private:
    struct Unref {
        void operator()(AtspiText* text) const;
    };
    using TextRef = std::unique_ptr<AtspiText, Unref>;

    Result<TextRef> focusedTextElement();
    static Result<std::string> selectionOf(AtspiText* text);

    bool initialized_ = false;
};

} // namespace lumetra::shell::linux_backend
