// The leak guard's user side: it follows the controller's state and has the
// root side put up the guard when a connection begins, keep it while the
// tunnel carries the default route, and take it down when the run has
// ended, at the launch (after a crash) and at the end. It never changes the
// controller; its commands go beside the described ones, through the
// program's rights.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "app/AppDelegate.h"

class QPushButton;

namespace tunnelry::desktop {

class LeakGuard final : public QObject {
public:
    // guardCommand: the absolute path of tunnelry-guard; empty for none.
    LeakGuard(AppDelegate& app, QPushButton* connectButton, std::string guardCommand);
    ~LeakGuard() override;

    void launched();
    void quitting();
    void ended();

    bool guarding() const { return up_; }

private:
    void watch();
    void pressed();
    void putUp();
    void takeDown();
    bool run(const std::vector<std::string>& arguments);

    AppDelegate& app_;
    QPointer<QPushButton> button_;
    std::string guardCommand_;
    QTimer watcher_;
    bool launched_ = false;
    bool quitting_ = false;
    bool up_ = false;
    // While connected: whether the tunnel's routes have been judged, and
    // since when the run has been connected.
    bool judged_ = false;
    std::chrono::steady_clock::time_point connectedSince_{};
};

// The path of tunnelry-guard next to the running program's root helper.
std::string guardCommandBesideExecutable();

}  // namespace tunnelry::desktop
