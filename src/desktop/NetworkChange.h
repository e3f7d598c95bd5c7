// The network changing under the tunnel: a default route of the machine's
// links added, changed or removed (netlink). While a connection runs and,
// once the routes have settled, the way out is another one than the tunnel
// was set up over (another device, gateway or source), the program asks
// OpenVPN for a soft restart (SIGUSR1, through the program's rights), so
// that the tunnel is back within seconds instead of at OpenVPN's ping
// timeout. A route that is only gone (a link down, a network being left)
// asks nothing: a restart then would only fail on the dead link and wait
// out its retry, while the same route back needs none. OpenVPN keeps
// running, so the window keeps its state and texts; the guard holds during
// the gap.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "desktop/LinkRoutes.h"
#include "platform/posix/UniqueFd.h"

namespace tunnelry::desktop {

class NetworkChange final : public QObject {
public:
    // killall: the absolute path of killall, as the root side finds it.
    NetworkChange(AppDelegate& app, std::string killall);
    ~NetworkChange() override;

    // Soft restarts asked for so far.
    int restarts() const { return restarts_; }

private:
    void readRoutes();
    void settled();

    AppDelegate& app_;
    std::string killall_;
    UniqueFd socket_;
    // The way out that the tunnel was set up over, as far as this watch
    // knows: the last one seen once the routes settled.
    LinkRoutes known_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer settle_;
    int restarts_ = 0;
};

// The killall of this build's command search list; empty for none.
std::string killallOfTheRootSide();

// Asks a running connection's OpenVPN for a soft restart through the
// program's rights; whether it was asked.
bool askForSoftRestart(AppDelegate& app, const std::string& killall);

}  // namespace tunnelry::desktop
