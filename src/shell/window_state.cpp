/*
 * Keeps window rectangles in one JSON object keyed by label. Nothing is cached: load and save both
 * read the file afresh, and save replaces one entry in what it read before writing the whole
 * object back.
 */
#include "shell/window_state.hpp"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

namespace lumetra::shell {

QJsonObject WindowStateFile::read() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A file that is absent or does not parse gives an empty object, so load then finds no entry.
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::optional<QRect> WindowStateFile::load(const QString& label) const {
    const QJsonObject entry = read().value(label).toObject();
    if (!entry.contains(QStringLiteral("width")) || !entry.contains(QStringLiteral("height")))
        return std::nullopt;
    // A missing x or y counts as 0.
    const QRect rect(entry.value(QStringLiteral("x")).toInt(), entry.value(QStringLiteral("y")).toInt(),
                     entry.value(QStringLiteral("width")).toInt(),
                     entry.value(QStringLiteral("height")).toInt());
    if (rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    return rect;
}

bool WindowStateFile::save(const QString& label, const QRect& geometry) const {
    QJsonObject all = read();
    all.insert(label, QJsonObject{{QStringLiteral("x"), geometry.x()},
                                  {QStringLiteral("y"), geometry.y()},
                                  {QStringLiteral("width"), geometry.width()},
                                  {QStringLiteral("height"), geometry.height()}});
    // QSaveFile replaces the old file only on commit, so a failed write leaves it as it was.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(all).toJson(QJsonDocument::Indented));
    return file.commit();
}

} // namespace lumetra::shell
