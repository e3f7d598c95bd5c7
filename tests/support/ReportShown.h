// For the start-to-window benchmark: with TUNNELRY_TEST_REPORT_SHOWN set, a
// program prints "shown" on its standard output as soon as its first window
// is exposed, and ends at once. Installed when the Qt application is made.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace tunnelry::test {

class ReportShown final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && qobject_cast<QWindow*>(watched) != nullptr) {
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            ::_exit(0);
        }
        return false;
    }
};

inline void installReportShown()
{
    if (std::getenv("TUNNELRY_TEST_REPORT_SHOWN") != nullptr)
        QCoreApplication::instance()->installEventFilter(new ReportShown(QCoreApplication::instance()));
}

}  // namespace tunnelry::test

// The macro wants a name without namespace.
inline void installTunnelryReportShown()
{
    tunnelry::test::installReportShown();
}
