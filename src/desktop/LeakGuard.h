// The leak guard's user side: it follows the controller's state and has the
// root side put up the guard when a connection begins, keep it while the
// tunnel carries the default route, and take it down when the run has
// ended, at the launch (after a crash) and at the end; while OpenVPN
// restores a connection, the guard is up in its connecting form. With the
// user's lockdown on, the guard also stays after a run that ended by itself
// and after the program was killed, until the next connection, the
// lockdown turned off, or the quit. It never changes the controller; its commands
// go beside the described ones, through the program's rights.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "desktop/GuardWarden.h"

class QPushButton;

namespace tunnelry::desktop {

class LeakGuard final : public QObject {
public:
    // guardCommand: the absolute path of tunnelry-guard, empty for none;
    // lockdownFile: the file of its own that keeps the lockdown.
    LeakGuard(AppDelegate& app, QPushButton* connectButton, std::string guardCommand, QString lockdownFile);
    ~LeakGuard() override;

    void launched();
    // The controller's state has changed.
    void stateChanged();
    // OpenVPN of a connected run has begun to restore its connection
    // (true) or has it up again (false), as the root side relays it: a
    // guard that came off for a split tunnel goes back up in its connecting
    // form for the restore, and the tunnel's routes are judged again once
    // the connection is back.
    void openVpnRestoring(bool restoring);
    void quitting();
    void ended();

    bool lockdown() const { return lockdown_; }
    void setLockdown(bool on);
    // Whether the guard holds traffic back with no run going on.
    bool blocking() const { return blocking_; }
    // Told whenever blocking() changes.
    std::function<void(bool)> blockingChanged;

    bool guarding() const { return up_; }

private:
    void watch();
    void pressed();
    void putUp();
    void send();
    void takeDown();
    void setBlocking(bool blocking);
    void store() const;
    bool run(const std::vector<std::string>& arguments);

    AppDelegate& app_;
    QPointer<QPushButton> button_;
    std::string guardCommand_;
    QString lockdownFile_;
    QTimer watcher_;
    bool launched_ = false;
    bool quitting_ = false;
    bool lockdown_ = false;
    bool up_ = false;
    bool blocking_ = false;
    bool runGoing_ = false;
    bool endedByPress_ = false;
    // The server's port and address or name of the guard that is up.
    std::vector<std::string> server_;
    // While connected: whether the tunnel's routes have been judged, and
    // since when the run has been connected.
    bool judged_ = false;
    std::chrono::steady_clock::time_point connectedSince_{};
    // OpenVPN is restoring the connection: its routes are not judged until
    // it is back.
    bool restoring_ = false;
    // Only where the program runs as root, with no helper to outlive it.
    std::unique_ptr<GuardWarden> warden_;
};

// The path of tunnelry-guard next to the running program's root helper.
std::string guardCommandBesideExecutable();
// The lockdown's file, beside the settings file of the application.
QString lockdownFileBesideSettings();

}  // namespace tunnelry::desktop
