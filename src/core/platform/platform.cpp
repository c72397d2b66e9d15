/*
 * Maps each window label to its fixed lowercase name and back. An unknown name gives nullopt,
 * while a label value outside the enum falls through the switch and becomes "main".
 */
#include "core/platform/platform.hpp"

namespace lumetra::platform {

std::string windowLabelName(WindowLabel label) {
    switch (label) {
    case WindowLabel::Main:
        return "main";
    case WindowLabel::Logs:
        return "logs";
    case WindowLabel::Popup:
        return "popup";
    }
    return "main";
}

std::optional<WindowLabel> windowLabelFromName(std::string_view name) {
    if (name == "main")
        return WindowLabel::Main;
    if (name == "logs")
        return WindowLabel::Logs;
    if (name == "popup")
        return WindowLabel::Popup;
    return std::nullopt;
}

} // namespace lumetra::platform
