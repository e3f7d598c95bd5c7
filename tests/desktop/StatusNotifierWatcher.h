// The panel's side of the StatusNotifierItem protocol, as a desktop's panel
// offers it on the session bus: it takes the registrations of tray items.
// It runs on a thread of its own, so that it answers while the test's main
// thread waits.
#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

namespace tunnelry::test {

class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const
    {
        QMutexLocker lock(&mutex_);
        return items_;
    }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service)
    {
        QMutexLocker lock(&mutex_);
        items_.append(service);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    mutable QMutex mutex_;
    QStringList items_;
};

// The watcher on its own connection and thread, under the well-known name.
class PanelOnBus {
public:
    PanelOnBus();
    ~PanelOnBus();
    bool registered() const { return registered_; }
    QStringList items() const { return watcher_->registeredStatusNotifierItems(); }

private:
    QThread thread_;
    StatusNotifierWatcher* watcher_;
    QDBusConnection connection_;
    bool registered_ = false;
};

}  // namespace tunnelry::test
