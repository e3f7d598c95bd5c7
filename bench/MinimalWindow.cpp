// The least a Qt Widgets program does to show a window: the limit of the
// start-to-window figure, built the same way as Tunnelry.
#include <QApplication>
#include <QWidget>

#include "ReportShown.h"

Q_COREAPP_STARTUP_FUNCTION(installTunnelryReportShown)

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(480, 640);
    window.show();
    return app.exec();
}
