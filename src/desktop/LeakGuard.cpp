// Following the controller's state with the leak guard.
#include "desktop/LeakGuard.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <memory>

#include <unistd.h>

#include "guard/GuardAddress.h"
#include "guard/GuardCommand.h"
#include "guard/TunnelRoutes.h"
#include "platform/posix/InstallLayout.h"

namespace tunnelry::desktop {
namespace {

// How often the routes are looked at while a new connection's are judged.
constexpr int kWatchMilliseconds = 100;
// OpenVPN sets its routes just after the tunnel's address, which is what
// "Connected" follows; a tunnel with no default route by then carries only
// some networks.
constexpr std::chrono::milliseconds kRoutesSettle{3000};

// The server as the root side takes it: an address printed again, or a host
// name, which the root side resolves itself (a user's lookup is held back
// while a guard is up). A text that is neither names no server to let
// through.
std::vector<std::string> serverOf(const std::string& server)
{
    if (const std::optional<guard::IpAddress> address = guard::parseAddress(server))
        return {guard::printAddress(*address)};
    if (guard::isHostName(server))
        return {server};
    return {};
}

}  // namespace

LeakGuard::LeakGuard(AppDelegate& app, QPushButton* connectButton, std::string guardCommand, QString lockdownFile)
    : app_(app), button_(connectButton), guardCommand_(std::move(guardCommand)), lockdownFile_(std::move(lockdownFile))
{
    if (!lockdownFile_.isEmpty()) {
        const QSettings stored(lockdownFile_, QSettings::IniFormat);
        lockdown_ = stored.value(QStringLiteral("block"), false).toBool();
    }
    // After the controller's own action: the press has made the state
    // Connecting and taken the server and port by then, or it has ended a
    // connected run.
    if (button_)
        connect(button_, &QPushButton::clicked, this, &LeakGuard::pressed);
    // The timer runs only while a new connection's routes are judged; every
    // other change comes with the state (stateChanged()).
    watcher_.setInterval(kWatchMilliseconds);
    connect(&watcher_, &QTimer::timeout, this, &LeakGuard::watch);
}

void LeakGuard::stateChanged()
{
    // After the controller's own step: a press has taken the server and the
    // port by then.
    QMetaObject::invokeMethod(this, &LeakGuard::watch, Qt::QueuedConnection);
}

LeakGuard::~LeakGuard()
{
    watcher_.stop();
}

bool LeakGuard::run(const std::vector<std::string>& arguments)
{
    if (guardCommand_.empty() || ::access(guardCommand_.c_str(), X_OK) != 0)
        return false;
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    // Told before the command runs: a program killed in between leaves the
    // keeper a guard to take down rather than one it does not know of.
    if (warden_)
        warden_->tell(arguments.front());
    return app_.runBesideWithPrivileges(guardCommand_.c_str(), pointers.data());
}

void LeakGuard::store() const
{
    if (lockdownFile_.isEmpty())
        return;
    QSettings stored(lockdownFile_, QSettings::IniFormat);
    stored.setValue(QStringLiteral("block"), lockdown_);
    // Whether a guard of the lockdown may be up, for the next launch after
    // the program was killed.
    stored.setValue(QStringLiteral("held"), lockdown_ && up_);
    stored.sync();
}

void LeakGuard::setBlocking(bool blocking)
{
    if (blocking == blocking_)
        return;
    blocking_ = blocking;
    if (blockingChanged)
        blockingChanged(blocking_);
}

void LeakGuard::pressed()
{
    if (!launched_ || quitting_)
        return;
    const ConnectionState state = app_.connectionState();
    if (state == Connected)
        endedByPress_ = true;
    if (state == Connecting && !runGoing_)
        putUp();
}

void LeakGuard::putUp()
{
    runGoing_ = true;
    endedByPress_ = false;
    server_ = {app_.selectedPort().value_or("1194")};
    for (std::string& address : serverOf(app_.selectedServer().value_or("")))
        server_.push_back(std::move(address));
    judged_ = false;
    connectedSince_ = {};
    restoring_ = false;
    send();
    setBlocking(false);
}

void LeakGuard::openVpnRestoring(bool restoring)
{
    if (!launched_ || quitting_ || !runGoing_ || app_.connectionState() != Connected)
        return;
    if (!restoring) {
        if (!restoring_)
            return;
        restoring_ = false;
        // As at Connected: the routes that OpenVPN set this time decide.
        watch();
        return;
    }
    if (restoring_ || (up_ && judged_))
        return;  // a guard that stays for the whole run holds the restore too
    restoring_ = true;
    watcher_.stop();
    judged_ = false;
    connectedSince_ = {};
    // The same server and port as at the press: a server changed in the
    // window since then is not this run's.
    if (!up_)
        send();
}

// The guard as it stands now, on or kept for the lockdown, replacing the
// one before in one transaction. A failed nft says so itself, in the log;
// the run goes on either way.
void LeakGuard::send()
{
    std::vector<std::string> arguments{lockdown_ ? "lock" : "on"};
    arguments.insert(arguments.end(), server_.begin(), server_.end());
    // Known as up before it is: a program killed in between finds it at
    // its next launch rather than losing it.
    up_ = true;
    store();
    run(arguments);
}

void LeakGuard::takeDown()
{
    run({"off"});
    up_ = false;
    store();
    setBlocking(false);
}

void LeakGuard::setLockdown(bool on)
{
    if (on == lockdown_)
        return;
    lockdown_ = on;
    store();
    if (!up_)
        return;
    if (!on && !runGoing_)
        takeDown();  // the lockdown's block after a run
    else
        send();  // the same guard, now kept or no longer kept by the helper
}

void LeakGuard::watch()
{
    watcher_.stop();
    if (!launched_ || quitting_)
        return;
    const ConnectionState state = app_.connectionState();
    if (state == Idle) {
        if (runGoing_) {
            runGoing_ = false;
            judged_ = false;
            restoring_ = false;
            // A run that ended by itself, with the lockdown on, leaves the
            // guard up until the user connects again or lets it go.
            if (up_ && lockdown_ && !endedByPress_)
                setBlocking(true);
            else if (up_)
                takeDown();
            endedByPress_ = false;
        }
        return;
    }
    if (state == Connecting && !runGoing_) {
        putUp();  // a press that this side did not hear
        return;
    }
    if (state != Connected || !up_ || judged_ || restoring_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (connectedSince_ == std::chrono::steady_clock::time_point{})
        connectedSince_ = now;
    if (guard::defaultRoutesOnTunnel().any()) {
        judged_ = true;  // the guard stays for the whole run
    } else if (now - connectedSince_ >= kRoutesSettle) {
        // A split tunnel: the rest of the user's traffic is the user's own.
        judged_ = true;
        takeDown();
    } else {
        watcher_.start();
    }
}

void LeakGuard::launched()
{
    launched_ = true;
    if (::geteuid() == 0 && !guardCommand_.empty() && ::access(guardCommand_.c_str(), X_OK) == 0)
        warden_ = GuardWarden::start(guardCommand_);
    bool held = false;
    if (!lockdownFile_.isEmpty())
        held = QSettings(lockdownFile_, QSettings::IniFormat).value(QStringLiteral("held"), false).toBool();
    if (lockdown_ && held) {
        // The program was killed with the lockdown's guard up: it holds
        // until the user connects, turns the lockdown off or quits.
        up_ = true;
        setBlocking(true);
    } else {
        // A run that a crash of the program cut short may have left its
        // guard.
        takeDown();
    }
    watch();
}

void LeakGuard::quitting()
{
    quitting_ = true;
    watcher_.stop();
}

void LeakGuard::ended()
{
    if (launched_)
        takeDown();
}

std::string guardCommandBesideExecutable()
{
    return posix::guardProgramUnder(posix::programPrefix());
}

QString lockdownFileBesideSettings()
{
    // The settings store's own file is <config>/<name>/<name>.ini.
    const QString name = QCoreApplication::applicationName();
    return QFileInfo(QSettings(QSettings::IniFormat, QSettings::UserScope, name, name).fileName()).absolutePath() +
           QStringLiteral("/Lockdown.ini");
}

}  // namespace tunnelry::desktop
