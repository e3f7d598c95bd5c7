// The tray icon, the notifications and the name-server restore, following
// the controller's state.
#include "desktop/DesktopCompanion.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <unistd.h>

#include "desktop/TrayIcons.h"
#include "platform/posix/InstallLayout.h"

namespace tunnelry::desktop {
namespace {

// The tray follows the window closely enough for the eye; reading the state
// costs next to nothing.
constexpr int kWatchMilliseconds = 100;

}  // namespace

DesktopCompanion::DesktopCompanion(AppDelegate& app, QWidget* window, QPushButton* connectButton, platform::Log& log,
                                   std::string dnsRestoreCommand)
    : app_(app), window_(window), button_(connectButton), log_(log), dnsRestoreCommand_(std::move(dnsRestoreCommand))
{
    // After the controller's own action, which was connected first; the
    // state seen here is the same whichever runs first (see pressed()).
    if (button_)
        connect(button_, &QPushButton::clicked, this, &DesktopCompanion::pressed);
    connect(&watcher_, &QTimer::timeout, this, &DesktopCompanion::watch);
    showTray();
    watch();
    watcher_.start(kWatchMilliseconds);
}

DesktopCompanion::~DesktopCompanion()
{
    watcher_.stop();
}

void DesktopCompanion::showTray()
{
    menu_ = std::make_unique<QMenu>();
    QAction* show = menu_->addAction(QStringLiteral("Show Tunnelry"));
    connect(show, &QAction::triggered, this, [this] {
        if (!window_)
            return;
        window_->showNormal();
        window_->raise();
        window_->activateWindow();
    });
    toggleAction_ = menu_->addAction(QString());
    toggleAction_->setVisible(false);
    // Exactly what a press of the window's button does, because it is one.
    // While a modal alert runs, the window's button cannot be pressed
    // either.
    connect(toggleAction_, &QAction::triggered, this, [this] {
        if (button_ && launched_ && QApplication::activeModalWidget() == nullptr)
            button_->click();
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, this, [] { QCoreApplication::quit(); });

    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && window_) {
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        }
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log_.write("No system tray on this desktop: Tunnelry's state shows in its window only");
    tray_->setIcon(desktop::trayIcon(app_.connectionState()));
    tray_->show();
}

std::string DesktopCompanion::serverShown() const
{
    if (app_.connectionState() != Idle)
        return app_.selectedServer().value_or("");
    const auto select = app_.serverSelect();
    return select ? select->stringValue() : std::string();
}

void DesktopCompanion::watch()
{
    const ConnectionState state = app_.connectionState();
    if (state != shownState_) {
        if (state == Connected && shownState_ != Connected && !quitting_) {
            runGoing_ = true;
            runServer_ = app_.selectedServer().value_or("");
            notifications_.tunnelUp(runServer_);
        }
        if (state == Connecting && !runGoing_) {
            runGoing_ = true;
            runServer_ = app_.selectedServer().value_or("");
        }
        shownState_ = state;
        tray_->setIcon(desktop::trayIcon(state));
    }
    if (state == Idle && runGoing_)
        runEnded();

    // Before the launch has given the status line its first text, the
    // tooltip says no more than the window does.
    const auto status = app_.statusLabel();
    const std::string statusText = status ? status->stringValue() : std::string();
    const std::string tip = statusText.empty() ? std::string("Tunnelry") : "Tunnelry: " + statusText + "\n" + serverShown();
    const std::string noted = trayNote_.empty() ? tip : tip + "\n" + trayNote_;
    if (noted != shownTip_) {
        shownTip_ = noted;
        tray_->setToolTip(QString::fromStdString(noted));
    }
    const auto button = app_.toggleConnect();
    const QString title = QString::fromStdString(button ? button->title() : std::string());
    // In Connecting the button carries no title: there is no action to name.
    toggleAction_->setText(title);
    toggleAction_->setVisible(launched_ && !title.isEmpty());
}

void DesktopCompanion::setTrayNote(std::string note)
{
    trayNote_ = std::move(note);
    watch();
}

void DesktopCompanion::pressed()
{
    // A press in Connected ends the run: the kill command has returned by
    // now (or is about to run), and the return to Idle is still queued, so
    // the state reads Connected either way.
    if (app_.connectionState() == Connected)
        runEndedByPress_ = true;
    // A press from Idle starts a run, which may end again before the next
    // look at the state.
    if (app_.connectionState() == Connecting && !runGoing_) {
        runGoing_ = true;
        runServer_ = app_.selectedServer().value_or("");
    }
}

void DesktopCompanion::runEnded()
{
    if (quitting_)
        return;
    if (!runEndedByPress_)
        notifications_.tunnelEnded(runServer_);
    runGoing_ = false;
    runEndedByPress_ = false;
    runServer_.clear();
    // OpenVPN's down script has put the name servers back unless OpenVPN
    // was killed; then it is done here.
    restoreNameServers();
}

void DesktopCompanion::restoreNameServers()
{
    if (dnsRestoreCommand_.empty() || ::access(dnsRestoreCommand_.c_str(), X_OK) != 0)
        return;
    // A fixed command: no value of the server or the window is part of it.
    const char* const arguments[] = {"restore", nullptr};
    app_.runBesideWithPrivileges(dnsRestoreCommand_.c_str(), arguments);
}

void DesktopCompanion::launched()
{
    launched_ = true;
    // A run that a crash of the program cut short may have left the
    // tunnel's name servers in place.
    restoreNameServers();
    watch();
}

void DesktopCompanion::quitting()
{
    quitting_ = true;
    watcher_.stop();
}

void DesktopCompanion::ended()
{
    // The kill command has stopped OpenVPN, which puts the name servers
    // back itself when it can.
    if (launched_)
        restoreNameServers();
}

std::string dnsCommandBesideExecutable()
{
    // Beside the root helper, where the helper's list names it.
    return posix::nameServerScriptUnder(posix::programPrefix());
}

}  // namespace tunnelry::desktop
