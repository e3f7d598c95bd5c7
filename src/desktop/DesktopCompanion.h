// Tunnelry on the desktop beside its window: the tray icon, the
// notifications, and the restore of the system's name servers once a run
// has ended. It only watches the controller (its state, the status line,
// the button and the server) and never changes them; its one way into the
// controller is the connect button itself, pressed exactly as a user would.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "desktop/DesktopNotifications.h"

class QAction;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

namespace tunnelry::desktop {

class DesktopCompanion final : public QObject {
public:
    // dnsRestoreCommand: the absolute path of tunnelry-dns, run with the
    // one argument "restore" through the program's rights; empty for none.
    DesktopCompanion(AppDelegate& app, QWidget* window, QPushButton* connectButton, platform::Log& log,
                     std::string dnsRestoreCommand);
    ~DesktopCompanion() override;

    // The launch has completed: the rights are there, the button has its
    // action.
    void launched();
    // The program is ending: what follows is not a dropped connection.
    void quitting();
    // The program's own termination has run.
    void ended();

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // For the items of the desktop's other parts (the lockdown), and a line
    // of theirs under the tooltip; empty for none.
    QMenu* trayMenu() const { return menu_.get(); }
    void setTrayNote(std::string note);

private:
    void watch();
    void pressed();
    void runEnded();
    void restoreNameServers();
    void showTray();
    std::string serverShown() const;

    AppDelegate& app_;
    QPointer<QWidget> window_;
    QPointer<QPushButton> button_;
    platform::Log& log_;
    std::string dnsRestoreCommand_;
    DesktopNotifications notifications_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* toggleAction_ = nullptr;
    QTimer watcher_;

    bool launched_ = false;
    bool quitting_ = false;
    std::optional<ConnectionState> shownState_;
    std::string shownTip_;
    std::string trayNote_;
    // The run that is going on, as seen from here.
    bool runGoing_ = false;
    bool runEndedByPress_ = false;
    std::string runServer_;
};

// The path of tunnelry-dns next to the running program's root helper.
std::string dnsCommandBesideExecutable();

}  // namespace tunnelry::desktop
