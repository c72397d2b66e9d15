#pragma once
// Renders the tray state with QSystemTrayIcon and QMenu. Without a tray host the icon shows nothing while
// still claiming to be visible, so availability is checked and a late host is picked up by itself.
#include "core/platform/platform.hpp"

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

namespace lumetra::shell {

// The tray image of a state, legible on light and dark panels.
QIcon trayIcon(platform::TrayImage image);

class QtTray : public QObject, public platform::TrayView {
    Q_OBJECT
public:
    QtTray();
    ~QtTray() override;

    bool exists() const override { return true; }
    void setImage(platform::TrayImage image) override;
    void setTooltip(const std::string& text) override;
    void setMenu(const std::vector<platform::TrayMenuEntry>& entries) override;
    void setItemText(const std::string& id, const std::string& text) override;

    static bool hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }
    QMenu* menu() const { return menu_.get(); }

private:
    QSystemTrayIcon icon_;
    std::unique_ptr<QMenu> menu_;
    std::map<std::string, QAction*> actions_;
    std::map<platform::TrayImage, QIcon> images_;
};

} // namespace lumetra::shell
