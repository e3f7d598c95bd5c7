// The tray's four icons, Tunnelry's own, drawn rather than taken from the
// desktop's theme so that they look the same on every desktop.
#pragma once

#include <QIcon>

#include "app/AppDelegate.h"

namespace tunnelry::desktop {

QIcon trayIcon(ConnectionState state);
// While OpenVPN restores a connection that was up: the connecting ring
// with an arrow, going round again.
QIcon reconnectingTrayIcon();

}  // namespace tunnelry::desktop
