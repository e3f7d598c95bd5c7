// The lockdown in the tray: the check item "Block traffic outside the
// tunnel", and the tooltip's line and the notification that say when
// traffic is blocked with no tunnel to carry it.
#pragma once

#include <QObject>

class QAction;

namespace tunnelry::desktop {

class DesktopCompanion;
class LeakGuard;

class LockdownItem final : public QObject {
public:
    LockdownItem(DesktopCompanion& companion, LeakGuard& guard);

    QAction* action() const { return action_; }

private:
    void blockingChanged(bool blocking);

    DesktopCompanion& companion_;
    LeakGuard& guard_;
    QAction* action_ = nullptr;
};

inline constexpr const char* kLockdownItemText = "Block traffic outside the tunnel";
inline constexpr const char* kBlockedNote = "Traffic outside the tunnel is blocked";

}  // namespace tunnelry::desktop
