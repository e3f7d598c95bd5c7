// The tray's icons: a grey ring while idle, an amber ring with a gap while
// connecting (with an arrowhead while a connection that was up is being
// restored), a green disc with a tick once connected.
#include "desktop/TrayIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tunnelry::desktop {
namespace {

QPixmap drawn(ConnectionState state, int size, bool reconnecting = false)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = size / 8.0;
    const QRectF ring(pen, pen, size - 2 * pen, size - 2 * pen);
    switch (state) {
    case Idle:
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), pen));
        painter.drawEllipse(ring);
        break;
    case Connecting:
        painter.setPen(QPen(QColor(0xe0, 0x9a, 0x10), pen, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree: three quarters of a ring.
        painter.drawArc(ring, 90 * 16, -270 * 16);
        if (reconnecting) {
            // An arrowhead where the arc ends, at nine o'clock, pointing up.
            const qreal x = pen, y = size / 2.0;
            QPainterPath head;
            head.moveTo(x - 1.5 * pen, y);
            head.lineTo(x + 1.5 * pen, y);
            head.lineTo(x, y - 2 * pen);
            head.closeSubpath();
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xe0, 0x9a, 0x10));
            painter.drawPath(head);
        }
        break;
    case Connected: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2e, 0xa0, 0x43));
        painter.drawEllipse(QRectF(0, 0, size, size));
        QPainterPath tick;
        tick.moveTo(size * 0.27, size * 0.52);
        tick.lineTo(size * 0.44, size * 0.69);
        tick.lineTo(size * 0.75, size * 0.33);
        painter.setPen(QPen(Qt::white, pen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
        break;
    }
    }
    return pixmap;
}

}  // namespace

QIcon reconnectingTrayIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawn(Connecting, size, true));
    return icon;
}

QIcon trayIcon(ConnectionState state)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawn(state, size));
    return icon;
}

}  // namespace tunnelry::desktop
