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

inline QString toQ(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
inline std::string fromQ(const QString& text) { return text.toStdString(); }

std::string trim(std::string_view text);

} // namespace lumetra
