// The main interface loaded from MainWindow.ui.
#include "ui/qt/QtMainInterface.h"

#include <QComboBox>
#include <QPushButton>

#include "ui/qt/QtControls.h"
#include "ui/qt/QtWindowAccess.h"
#include "ui_MainWindow.h"

namespace tunnelry::platform {

// Builds the main window from its generated layout and offers each control through a
// platform-neutral wrapper. The widgets belong to the window and the wrappers hold bare pointers
// to them, so a wrapper must not be used after this object is gone. Clicks travel back through
// setAction.
QtMainInterface::QtMainInterface() : window_(std::make_unique<QWidget>())
{
    // Has to precede setupUi, because Qt keeps the first interface made for a widget and setup may
    // already ask for one.
    installAccessibleInterfaces();
    Ui::MainWindow ui;
    ui.setupUi(window_.get());
    // lineEdit() is null unless the combo box is editable, so Enter in serverSelect depends on the
    // layout making it so.
    setUpWindowAccess({
        .window = window_.get(),
        .code = ui.quickConfigureUi,
        .getAccount = ui.quickConfigureGo,
        .fullViewFirst = ui.usernameUi,
        .accountFields = {ui.serverUi, ui.usernameUi, ui.passwordUi, ui.serverSelect->lineEdit()},
        .connect = ui.toggleConnect,
        .configuration = ui.configUi,
    });
    controls_.window = std::make_shared<QtWindow>(window_.get());
    controls_.toggleConnect = std::make_shared<QtButton>(ui.toggleConnect);
    controls_.statusLabel = std::make_shared<QtLabel>(ui.statusLabel);
    controls_.serverUi = std::make_shared<QtLineEdit>(ui.serverUi);
    controls_.usernameUi = std::make_shared<QtLineEdit>(ui.usernameUi);
    controls_.passwordUi = std::make_shared<QtLineEdit>(ui.passwordUi);
    controls_.quickConfigureUi = std::make_shared<QtLineEdit>(ui.quickConfigureUi);
    controls_.quickConfigureGo = std::make_shared<QtButton>(ui.quickConfigureGo);
    controls_.configureManuallyUi = std::make_shared<QtButton>(ui.configureManuallyUi);
    controls_.logScrollUi = std::make_shared<QtScrollView>(ui.logScrollUi);
    controls_.portUi = std::make_shared<QtSegmentedControl>(ui.portUi, std::initializer_list<QAbstractButton*>{
                                                                           ui.portSegment0, ui.portSegment1});
    controls_.configUi = std::make_shared<QtTextView>(ui.configUi);
    controls_.logUi = std::make_shared<QtLogView>(ui.logUi);
    controls_.serverSelect = std::make_shared<QtComboBox>(ui.serverSelect);
}

QtMainInterface::~QtMainInterface() = default;

// Throws std::bad_cast if the button is not a QtButton. The connection refers to the wrapper,
// which controls_ keeps alive; a second call adds another action beside the first.
void QtMainInterface::setAction(Button& button, Action action)
{
    auto& wrapper = dynamic_cast<QtButton&>(button);
    QObject::connect(wrapper.button(), &QPushButton::clicked, wrapper.button(),
                     [&wrapper, action = std::move(action)] { action(&wrapper); });
}

}  // namespace tunnelry::platform
