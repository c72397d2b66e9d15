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

    // Waits 200 ms (the application updates its selection after the hotkey; awaited), then reads it. The
    // focused element is looked up during the wait.
    QCoro::Task<Result<std::string>> readSelection() override;
    Result<std::string> focusedRole() override;
    Result<void> replaceSelection(const std::string& text) override;

    // The read without the wait.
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
