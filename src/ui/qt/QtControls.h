// The window's controls on Qt Widgets: thin wrappers that give the system's
// logic the setters and getters it uses.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Controls.h"
#include "platform/linux/QtStrings.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tunnelry::platform {

class LogView;

// What watches the window beside the controller (the tray) is told of a
// change as it is made, through these, instead of looking again and again.
using ChangeObserver = std::function<void()>;
using AppendObserver = std::function<void(std::string_view appended)>;

// Hiding and showing, shared by every wrapper.
template <typename Base>
class QtControl : public Base {
public:
    explicit QtControl(QWidget* widget) : widget_(widget) {}
    void setHidden(bool hidden) override;
    bool isHidden() const override;
    QWidget* widget() const { return widget_; }

private:
    QWidget* widget_;
};

class QtWindow final : public QtControl<Window> {
public:
    using QtControl::QtControl;
};

class QtScrollView final : public QtControl<ScrollView> {
public:
    using QtControl::QtControl;
};

class QtButton final : public QtControl<Button> {
public:
    explicit QtButton(QPushButton* button);
    void setTitle(const std::string& title) override;
    std::string title() const override;
    QPushButton* button() const { return button_; }
    void observeTitle(ChangeObserver observer) { titleObserver_ = std::move(observer); }

private:
    QPushButton* button_;
    ChangeObserver titleObserver_;
};

class QtLineEdit final : public QtControl<TextField> {
public:
    explicit QtLineEdit(QLineEdit* edit);
    void setStringValue(const std::string& text) override;
    std::string stringValue() const override;

private:
    QLineEdit* edit_;
};

// The status line: a text field used as a label.
class QtLabel final : public QtControl<TextField> {
public:
    explicit QtLabel(QLabel* label);
    void setStringValue(const std::string& text) override;
    std::string stringValue() const override;
    void observeText(ChangeObserver observer) { textObserver_ = std::move(observer); }

private:
    QLabel* label_;
    ChangeObserver textObserver_;
};

class QtComboBox final : public QtControl<ComboBox> {
public:
    explicit QtComboBox(QComboBox* combo);
    void setStringValue(const std::string& text) override;
    std::string stringValue() const override;
    void removeAllItems() override;
    void addItemWithObjectValue(const std::string& item) override;
    std::vector<std::string> items() const override;

private:
    QComboBox* combo_;
};

// Two or more checkable buttons in one exclusive group, segment i being the
// button with id i.
class QtSegmentedControl final : public QtControl<SegmentedControl> {
public:
    QtSegmentedControl(QWidget* container, std::initializer_list<QAbstractButton*> segments);
    int selectedSegment() const override;
    void setSelectedSegment(int segment) override;

private:
    QButtonGroup* group_;
};

// The document is the text's only store. string() gives back exactly the
// bytes that were set and appended: for the stretches that the document
// cannot give back byte for byte (a carriage return, bytes that are not
// UTF-8, a sequence split between two appends), and only for those, the
// bytes are kept beside their place in the document. A configuration is
// plain text, so the view normally keeps nothing beside the document.
class QtTextView final : public QtControl<TextView> {
public:
    explicit QtTextView(QPlainTextEdit* edit);
    void setString(const std::string& text) override;
    std::string string() const override;
    void appendString(const std::string& text) override;

private:
    struct Decoded;
    // The bytes decoded as the view shows them; the unfinished sequence at
    // their end, if any, is left out.
    static Decoded decode(std::string bytes);
    // Inserts the bytes at the document's end, as shown text.
    void insertAtEnd(std::string_view bytes);
    void insertDecoded(Decoded& decoded);

    struct Verbatim {
        qsizetype position;  // in the document's plain text
        qsizetype length;
        std::string bytes;
    };
    QPlainTextEdit* edit_;
    std::vector<Verbatim> verbatim_;
    std::string unfinished_;  // the start of a UTF-8 sequence that the next append completes
    bool editable_;
};

// The log view: its widget holds the bytes set and appended itself, so
// string() gives them back as they were, and an append costs the appended
// bytes alone.
class QtLogView final : public QtControl<TextView> {
public:
    explicit QtLogView(LogView* view);
    void setString(const std::string& text) override;
    std::string string() const override;
    void appendString(const std::string& text) override;
    // Told of each append once the view shows it.
    void observeAppends(AppendObserver observer) { appendObserver_ = std::move(observer); }

private:
    LogView* view_;
    AppendObserver appendObserver_;
};

}  // namespace tunnelry::platform
