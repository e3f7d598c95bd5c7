// Tunnelry on the desktop beside its window: the tray icon, the
// notifications, and the restore of the system's name servers once a run
// has ended. It only watches the controller (its state, the status line,
// the button and the server) and OpenVPN's relayed state, and never
// changes them; its ways into the
// controller are the connect button itself, pressed exactly as a user would,
// and, while connecting, the kill command that quitting runs too. It is told
// of each change by the controller and the window's controls as it is made,
// and otherwise sleeps.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppDelegate.h"
#include "desktop/ConnectFailure.h"
#include "desktop/DesktopNotifications.h"
#include "desktop/OpenVpnRestarts.h"
#include "platform/UrlLoader.h"
#include "protocol/OpenVpnState.h"

class QAction;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QWidget;

namespace tunnelry::desktop {

class DesktopCompanion final : public QObject {
public:
    // dnsRestoreCommand: the absolute path of tunnelry-dns, run with the
    // one argument "restore" through the program's rights; empty for none.
    DesktopCompanion(AppDelegate& app, QWidget* window, QPushButton* connectButton, platform::Log& log,
                     std::string dnsRestoreCommand);
    ~DesktopCompanion() override;

    // The launch has completed: the rights are there, the button has its
    // action.
    void launched();
    // The provisioning requests go through loader: one that finds no
    // provider is told beside the window. A loader of another kind tells
    // nothing.
    void watchRequests(platform::UrlLoader& loader);
    // The program is ending: what follows is not a dropped connection.
    void quitting();
    // The program's own termination has run.
    void ended();

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // For the items of the desktop's other parts (the lockdown), and a line
    // of theirs under the tooltip; empty for none.
    QMenu* trayMenu() const { return menu_.get(); }
    // Told of every change of the controller's state, as the tray is, for
    // what else stands beside the window (the leak guard).
    std::function<void()> stateTold;
    // A state of the run's OpenVPN, as the root side relays it from
    // OpenVPN's management interface; any thread may tell it, and it is
    // taken in on the companion's own. Once a run's OpenVPN is relayed,
    // its restarts are read from these alone, not from its output.
    void openVpnStateRelayed(helper::OpenVpnState state);
    // Told, from relayed states, when OpenVPN of a run that came up starts
    // restoring its connection (true) and when it has it up again (false).
    std::function<void(bool)> restoreTold;
    void setTrayNote(std::string note);

private:
    void stateChanged(ConnectionState state);
    void outputAppended(std::string_view text);
    void outputOfARunThatCameUp(std::string_view text);
    void openVpnStateTold(helper::OpenVpnState state);
    void restoringTold(bool restoring);
    void requestEnded(const std::optional<std::string>& failure);
    // What the tray shows is brought up to date once the change that is
    // being made has been made whole (the press, the poll, the run's end).
    void refreshSoon();
    void refresh();
    void pressed();
    void cancel();
    void runEnded();
    void restoreNameServers();
    void showTray();
    std::string serverShown() const;

    AppDelegate& app_;
    QPointer<QWidget> window_;
    QPointer<QPushButton> button_;
    platform::Log& log_;
    std::string dnsRestoreCommand_;
    DesktopNotifications notifications_;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* toggleAction_ = nullptr;
    QAction* cancelAction_ = nullptr;
    platform::UrlLoader* watchedLoader_ = nullptr;

    bool refreshPending_ = false;
    bool launched_ = false;
    bool quitting_ = false;
    std::optional<ConnectionState> shownState_;
    std::string shownTip_;
    std::string trayNote_;
    // The run that is going on, as seen from here.
    bool runGoing_ = false;
    bool runCameUp_ = false;
    bool upNoticePending_ = false;
    bool runEndPending_ = false;
    bool runEndedByPress_ = false;
    bool runCancelled_ = false;
    std::optional<std::string> runServer_;
    OpenVpnOutputWatch output_;
    // A run that came up and whose OpenVPN is restoring its connection: the
    // tray says "Reconnecting" while the window keeps its state.
    OpenVpnRestartWatch restarts_;
    bool reconnecting_ = false;
    bool reconnectNoticePending_ = false;
    // Whether the run's OpenVPN has relayed a state, and has said
    // CONNECTED, since the run began.
    bool statesRelayed_ = false;
    bool openVpnUp_ = false;
    bool shownReconnecting_ = false;
    // Why the last run did not come up, or why the provider was not
    // reached: said in the tooltip until a run starts or a reply comes.
    std::string runNotice_;
    std::string providerNotice_;
};

// The path of tunnelry-dns next to the running program's root helper.
std::string dnsCommandBesideExecutable();

}  // namespace tunnelry::desktop
