// The tray's three icons, Tunnelry's own, drawn rather than taken from the
// desktop's theme so that they look the same on every desktop.
#pragma once

#include <QIcon>

#include "app/AppDelegate.h"

namespace tunnelry::desktop {

QIcon trayIcon(ConnectionState state);

}  // namespace tunnelry::desktop
