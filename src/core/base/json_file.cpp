/*
 * Loads and saves small JSON files and hands I/O and syntax failures back as error values, each
 * message naming the file by the last part of its path.
 */
#include "core/base/json_file.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace lumetra {

namespace {
std::string fileName(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}
} // namespace

Result<nlohmann::json> readJsonObjectFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // Tested before open, so that a failed open means an existing file could not be read and is
    // reported, not treated as empty.
    if (!file.exists())
        return nlohmann::json::object();
    if (!file.open(QIODevice::ReadOnly))
        return Error{"cannot read " + fileName(path) + ": " + file.errorString().toStdString()};
    const QByteArray bytes = file.readAll();
    // A file of white space alone counts as empty too; the parser would reject it as a syntax
    // error.
    if (bytes.trimmed().isEmpty())
        return nlohmann::json::object();
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const nlohmann::json::exception& e) { // a syntax error, or a number beyond a double's range
        return Error{fileName(path) + " is not valid JSON (" + e.what() + "); it was left unchanged"};
    }
    if (!value.is_object())
        return Error{fileName(path) + " does not hold a JSON object; it was left unchanged"};
    return value;
}

Result<void> writeJsonFile(const std::string& path, const nlohmann::json& value) {
    const QString qpath = QString::fromStdString(path);
    QDir().mkpath(QFileInfo(qpath).absolutePath());
    QSaveFile file(qpath);
    if (!file.open(QIODevice::WriteOnly))
        return Error{"cannot write " + fileName(path) + ": " + file.errorString().toStdString()};
    // Invalid UTF-8 in a string is written as U+FFFD. The default handler would throw instead, out
    // of a function that reports failure through its result.
    const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A short write skips commit, so the target file keeps its old content.
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        return Error{"cannot write " + fileName(path) + ": " + file.errorString().toStdString()};
    return {};
}

} // namespace lumetra
