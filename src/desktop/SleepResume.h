// The machine waking from suspend under the tunnel: logind's PrepareForSleep
// going false on the system bus. While a connection runs, the program then
// asks OpenVPN for a soft restart, as it does when the default route
// changes: the server has long forgotten the connection, and OpenVPN would
// otherwise wait for its ping timeout.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <string>

#include "app/AppDelegate.h"

namespace tunnelry::desktop {

class SleepResume final : public QObject {
    Q_OBJECT

public:
    // killall: the absolute path of killall, as the root side finds it.
    SleepResume(AppDelegate& app, std::string killall, QDBusConnection bus = QDBusConnection::systemBus());

    // Whether the signal is subscribed to (no system bus: never).
    bool watching() const { return watching_; }
    // Soft restarts asked for so far.
    int restarts() const { return restarts_; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    AppDelegate& app_;
    std::string killall_;
    bool watching_ = false;
    int restarts_ = 0;
};

}  // namespace tunnelry::desktop
