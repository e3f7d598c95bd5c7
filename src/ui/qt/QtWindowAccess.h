// The window by keyboard and screen reader: where the focus goes, what Enter
// presses, and how the controls present themselves to assistive technology.
#pragma once

#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tunnelry::platform {

struct WindowAccessControls {
    QWidget* window = nullptr;
    QLineEdit* code = nullptr;                // the one-time-code view's field
    QPushButton* getAccount = nullptr;        // what Enter in the code field presses
    QWidget* fullViewFirst = nullptr;         // the full view's first field to fill
    std::vector<QLineEdit*> accountFields;    // where Enter presses the connect button
    QPushButton* connect = nullptr;
    QPlainTextEdit* configuration = nullptr;  // where Ctrl+Tab types the tab that Tab no longer does
};

// Showing a view puts the focus on its first field; Enter presses the button
// the field belongs to; Ctrl+Tab types a tab into the configuration (Tab
// leaves the text views, as the window's layout sets); the standard Quit key
// closes the window.
void setUpWindowAccess(const WindowAccessControls& controls);

// Presents the controls as what they are: an editable combo box by its
// accessible name (with its text as its value); a widget whose
// "accessibleRole" property is "RadioGroup" as a named group, and the
// checkable buttons in it as its radio buttons; a line edit with its whole
// text readable, and a password field with its length alone; the log view
// as read-only text in a plain pane. A hidden field's text events stay
// unsent, and a password field's carry a mask. Once per process.
void installAccessibleInterfaces();

}  // namespace tunnelry::platform
