#pragma once
// Size and position of the main and logs windows in .window-state.json; the popup is never saved.
#include <QJsonObject>
#include <QRect>
#include <QString>
#include <optional>

namespace lumetra::shell {

class WindowStateFile {
public:
    explicit WindowStateFile(QString path) : path_(std::move(path)) {}
    std::optional<QRect> load(const QString& label) const;
    // Merges one window's geometry into the file; false when it cannot be written.
    bool save(const QString& label, const QRect& geometry) const;

private:
    QJsonObject read() const;
    QString path_;
};

} // namespace lumetra::shell
