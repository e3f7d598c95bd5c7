// The tray icon, the notifications and the name-server restore, following
// the controller's state.
#include "desktop/DesktopCompanion.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include <unistd.h>

#include "desktop/TrayIcons.h"
#include "platform/linux/CurlUrlLoader.h"
#include "platform/posix/InstallLayout.h"
#include "ui/qt/QtControls.h"

namespace tunnelry::desktop {

DesktopCompanion::DesktopCompanion(AppDelegate& app, QWidget* window, QPushButton* connectButton, platform::Log& log,
                                   std::string dnsRestoreCommand)
    : app_(app), window_(window), button_(connectButton), log_(log), dnsRestoreCommand_(std::move(dnsRestoreCommand))
{
    // After the controller's own action, which was connected first; the
    // state seen here is the same whichever runs first (see pressed()).
    if (button_)
        connect(button_, &QPushButton::clicked, this, &DesktopCompanion::pressed);
    app_.setStateObserver([this](ConnectionState state) { stateChanged(state); });
    if (auto* title = dynamic_cast<platform::QtButton*>(app_.toggleConnect().get()))
        title->observeTitle([this] { refreshSoon(); });
    if (auto* status = dynamic_cast<platform::QtLabel*>(app_.statusLabel().get()))
        status->observeText([this] { refreshSoon(); });
    if (auto* view = dynamic_cast<platform::QtLogView*>(app_.logUi().get()))
        view->observeAppends([this](std::string_view text) { outputAppended(text); });
    if (auto* select = dynamic_cast<platform::QtComboBox*>(app_.serverSelect().get()))
        if (auto* combo = qobject_cast<QComboBox*>(select->widget()))
            connect(combo, &QComboBox::currentTextChanged, this, &DesktopCompanion::refreshSoon);
    showTray();
    refresh();
}

DesktopCompanion::~DesktopCompanion()
{
    app_.setStateObserver({});
    if (auto* title = dynamic_cast<platform::QtButton*>(app_.toggleConnect().get()))
        title->observeTitle({});
    if (auto* status = dynamic_cast<platform::QtLabel*>(app_.statusLabel().get()))
        status->observeText({});
    if (auto* view = dynamic_cast<platform::QtLogView*>(app_.logUi().get()))
        view->observeAppends({});
    if (auto* loader = dynamic_cast<platform::CurlUrlLoader*>(watchedLoader_))
        loader->observeOutcomes({});
}

void DesktopCompanion::watchRequests(platform::UrlLoader& loader)
{
    if (auto* curl = dynamic_cast<platform::CurlUrlLoader*>(&loader)) {
        watchedLoader_ = curl;
        curl->observeOutcomes([this](const std::optional<std::string>& failure) { requestEnded(failure); });
    }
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
    // While connecting the button names no action; the run can still be
    // ended, as quitting ends it.
    cancelAction_ = menu_->addAction(QStringLiteral("Cancel"));
    cancelAction_->setVisible(false);
    connect(cancelAction_, &QAction::triggered, this, &DesktopCompanion::cancel);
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
    if (runGoing_)
        return runServer_.value_or(app_.selectedServer().value_or(""));
    const auto select = app_.serverSelect();
    return select ? select->stringValue() : std::string();
}

void DesktopCompanion::stateChanged(ConnectionState state)
{
    // Taken in as the state changes, so that a run that comes and goes
    // between two turns of the event loop is seen whole.
    if (state != Idle && !runGoing_) {
        runGoing_ = true;
        runCameUp_ = false;
        runEndedByPress_ = false;
        runCancelled_ = false;
        runServer_.reset();
        runNotice_.clear();
        output_.clear();
        restarts_.clear();
        reconnecting_ = false;
        statesRelayed_ = false;
        openVpnUp_ = false;
    }
    if (state == Connected && !runCameUp_) {
        runCameUp_ = true;
        upNoticePending_ = !quitting_;
    }
    if (state == Idle && runGoing_) {
        // The run's values are complete by its end.
        if (!runServer_)
            runServer_ = app_.selectedServer().value_or("");
        runEndPending_ = true;
    }
    refreshSoon();
    if (stateTold)
        stateTold();
}

void DesktopCompanion::outputAppended(std::string_view text)
{
    if (runGoing_ && runCameUp_) {
        outputOfARunThatCameUp(text);
        return;
    }
    // Only a run's own output says why that run failed; once it is up,
    // there is nothing left to tell.
    if (!runGoing_)
        return;
    const std::optional<ConnectFailure> before = output_.cause();
    output_.take(text);
    if (output_.cause() != before)
        refreshSoon();
}

void DesktopCompanion::outputOfARunThatCameUp(std::string_view text)
{
    // The output reaches the window in whole chunks, long after OpenVPN
    // wrote it; what the root side relays is what OpenVPN says now.
    if (statesRelayed_)
        return;
    if (const std::optional<OpenVpnLink> told = restarts_.take(text))
        restoringTold(*told == OpenVpnLink::Restarting);
}

void DesktopCompanion::openVpnStateRelayed(helper::OpenVpnState state)
{
    // A companion gone meanwhile takes nothing in.
    QMetaObject::invokeMethod(this, [this, state] { openVpnStateTold(state); }, Qt::QueuedConnection);
}

void DesktopCompanion::openVpnStateTold(helper::OpenVpnState state)
{
    using helper::OpenVpnState;
    // EXITING is the end of an OpenVPN, which may be told after a new run
    // has begun; the run's end is told by the controller.
    if (!runGoing_ || state == OpenVpnState::Exiting)
        return;
    statesRelayed_ = true;
    if (state == OpenVpnState::Connected) {
        openVpnUp_ = true;
        if (runCameUp_)
            restoringTold(false);
        return;
    }
    switch (state) {
    case OpenVpnState::Reconnecting:
    case OpenVpnState::Wait:
    case OpenVpnState::Resolve:
    case OpenVpnState::TcpConnect:
    case OpenVpnState::Auth:
    case OpenVpnState::GetConfig:
    case OpenVpnState::AssignIp:
    case OpenVpnState::AddRoutes:
        // Before OpenVPN's first CONNECTED these are the run coming up.
        if (openVpnUp_ && runCameUp_)
            restoringTold(true);
        break;
    default:
        break;
    }
}

void DesktopCompanion::restoringTold(bool restoring)
{
    if (restoring == reconnecting_)
        return;
    reconnecting_ = restoring;
    // One notice for each loss, however often OpenVPN tries again before
    // the connection is back.
    if (reconnecting_ && !quitting_)
        reconnectNoticePending_ = true;
    refreshSoon();
    if (statesRelayed_ && restoreTold)
        restoreTold(restoring);
}

void DesktopCompanion::requestEnded(const std::optional<std::string>& failure)
{
    const std::string notice = failure ? "The provider could not be reached: " + *failure : std::string();
    if (notice == providerNotice_)
        return;
    providerNotice_ = notice;
    // Told once for each new reason, not once for each request that meets it.
    if (failure && !quitting_)
        notifications_.providerUnreachable(*failure);
    refreshSoon();
}

void DesktopCompanion::refreshSoon()
{
    if (refreshPending_)
        return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &DesktopCompanion::refresh, Qt::QueuedConnection);
}

void DesktopCompanion::refresh()
{
    refreshPending_ = false;
    if (runGoing_ && !runServer_)
        runServer_ = app_.selectedServer().value_or("");
    if (upNoticePending_) {
        upNoticePending_ = false;
        if (!quitting_)
            notifications_.tunnelUp(*runServer_);
    }
    if (reconnectNoticePending_) {
        reconnectNoticePending_ = false;
        if (!quitting_ && reconnecting_)
            notifications_.reconnecting(*runServer_);
    }
    if (runEndPending_) {
        runEndPending_ = false;
        runEnded();
    }

    const ConnectionState state = app_.connectionState();
    const bool reconnecting = runGoing_ && reconnecting_;
    if (state != shownState_ || reconnecting != shownReconnecting_) {
        shownState_ = state;
        shownReconnecting_ = reconnecting;
        tray_->setIcon(reconnecting ? desktop::reconnectingTrayIcon() : desktop::trayIcon(state));
    }
    if (runGoing_ && !runCameUp_ && output_.cause())
        runNotice_ = couldNotConnectText(output_.cause());

    // Before the launch has given the status line its first text, the
    // tooltip says no more than the window does.
    const auto status = app_.statusLabel();
    const std::string statusText = status ? status->stringValue() : std::string();
    // While OpenVPN restores the connection the window still says what it
    // says; the tray tells the restore.
    const std::string stateText = reconnecting ? std::string("Reconnecting") : statusText;
    std::string tip = stateText.empty() ? std::string("Tunnelry") : "Tunnelry: " + stateText + "\n" + serverShown();
    for (const std::string* notice : {&runNotice_, &providerNotice_, &trayNote_})
        if (!notice->empty())
            tip += "\n" + *notice;
    if (tip != shownTip_) {
        shownTip_ = tip;
        tray_->setToolTip(QString::fromStdString(tip));
    }
    const auto button = app_.toggleConnect();
    const QString title = QString::fromStdString(button ? button->title() : std::string());
    // In Connecting the button carries no title: there is no action to name.
    toggleAction_->setText(title);
    toggleAction_->setVisible(launched_ && !title.isEmpty());
    cancelAction_->setVisible(launched_ && state == Connecting);
}

void DesktopCompanion::setTrayNote(std::string note)
{
    trayNote_ = std::move(note);
    // At once: a note comes from the user's own choice in the menu.
    refresh();
}

void DesktopCompanion::pressed()
{
    // A press in Connected ends the run: the kill command has returned by
    // now (or is about to run), and the return to Idle is still queued, so
    // the state reads Connected either way.
    if (app_.connectionState() == Connected)
        runEndedByPress_ = true;
}

void DesktopCompanion::cancel()
{
    // As the window's button, not while a modal alert runs.
    if (!launched_ || QApplication::activeModalWidget() != nullptr || app_.connectionState() != Connecting)
        return;
    runCancelled_ = true;
    // The kill command that quitting runs: OpenVPN ends, and the run's end
    // brings the window back to "Connect" and "Ready".
    const char* const kill[] = {"sudo", "killall", "openvpn", nullptr};
    app_.sudo(3, kill);
}

void DesktopCompanion::runEnded()
{
    const bool cameUp = runCameUp_;
    const std::string server = runServer_.value_or("");
    runGoing_ = false;
    runCameUp_ = false;
    reconnecting_ = false;
    runServer_.reset();
    if (!cameUp && runNotice_.empty() && !runCancelled_)
        runNotice_ = couldNotConnectText(output_.cause());
    if (quitting_)
        return;
    // A run that never came up did not end a connection: it says why it
    // could not connect, unless the user called it off.
    if (cameUp && !runEndedByPress_)
        notifications_.tunnelEnded(server);
    if (!cameUp && !runCancelled_)
        notifications_.couldNotConnect(runNotice_, server);
    runEndedByPress_ = false;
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
    refresh();
}

void DesktopCompanion::quitting()
{
    quitting_ = true;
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
