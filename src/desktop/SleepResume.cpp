// Hearing of a resume from logind.
#include "desktop/SleepResume.h"

#include "desktop/NetworkChange.h"

namespace tunnelry::desktop {

SleepResume::SleepResume(AppDelegate& app, std::string killall, QDBusConnection bus)
    : app_(app), killall_(std::move(killall))
{
    // Only logind's own name is heard: a signal of the same name from any
    // other sender on the bus is not a resume.
    watching_ = bus.isConnected() &&
                bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                            SLOT(prepareForSleep(bool)));
}

void SleepResume::prepareForSleep(bool sleeping)
{
    if (!sleeping && askForSoftRestart(app_, killall_))
        ++restarts_;
}

}  // namespace tunnelry::desktop
