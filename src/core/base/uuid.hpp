#pragma once
#include <string>
#include <string_view>

namespace lumetra {

// A random (version 4) UUID in the canonical lower-case 8-4-4-4-12 form.
std::string newUuid();
bool isCanonicalUuid(std::string_view text);

} // namespace lumetra
