#pragma once
// UTF-8 is the core's text form; these helpers cover the lengths and conversions it needs.
#include <QString>
#include <string>
#include <string_view>

namespace lumetra {

// Length in UTF-16 code units, the unit of every input limit.
std::size_t utf16Length(std::string_view utf8);
std::size_t codePointCount(std::string_view utf8);
bool isValidUtf8(std::string_view bytes);

inline QString toQ(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}
inline std::string fromQ(const QString& text) {
    return text.toStdString();
}

std::string trim(std::string_view text);

// ASCII letters only, the rest kept: for codes, keys and class names, never for learner text.
std::string asciiUpper(std::string_view text);
std::string asciiLower(std::string_view text);

// A language tag without its region or script: "pt" for "pt-BR".
std::string baseOf(std::string_view code);

} // namespace lumetra
