// The modal alert on QMessageBox.
#include "ui/qt/QtAlert.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt/QtControls.h"

namespace tunnelry::platform {

// Builds the box on the stack and blocks in exec(), a nested event loop, until it is dismissed;
// timers and other events still run meanwhile.
void QtAlert::runModal(const std::string& messageText, const std::string& buttonTitle)
{
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    // The default, Qt::AutoText, would render a message that looks like HTML as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(toQString(messageText));
    box.setWindowTitle(QApplication::applicationDisplayName());
    QPushButton* button = box.addButton(toQString(buttonTitle), QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    box.exec();
}

}  // namespace tunnelry::platform
