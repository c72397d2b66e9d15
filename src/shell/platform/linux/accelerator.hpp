#pragma once
// Accelerator texts as the settings store them: "Control+Shift+C", "CommandOrControl+Shift+E", "Escape".
// On Linux "CommandOrControl" is Control; Command, Super and Meta are the Super (Windows) key.
#include "core/base/result.hpp"

#include <string>

namespace lumetra::shell::linux_backend {

enum AcceleratorModifier : unsigned {
    kModControl = 1u << 0,
    kModShift = 1u << 1,
    kModAlt = 1u << 2,
    kModSuper = 1u << 3,
};

struct Accelerator {
    unsigned modifiers = 0; // AcceleratorModifier bits
    std::string keysym;     // the X keysym name of the key, e.g. "c", "Escape", "F5", "comma"
    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parseAccelerator(const std::string& text);

} // namespace lumetra::shell::linux_backend
