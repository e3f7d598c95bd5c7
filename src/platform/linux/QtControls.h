// The window's controls on Qt Widgets: thin wrappers that give the system's
// logic the setters and getters it uses.
#pragma once

#include <QStringDecoder>
#include <memory>
#include <string>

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

private:
    QPushButton* button_;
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

private:
    QLabel* label_;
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

// The text is kept here exactly as set and appended (bytes, not what the
// widget makes of them), so that string() gives back the exact text; the
// widget shows it decoded as UTF-8, a chunk at a time.
class QtTextView final : public QtControl<TextView> {
public:
    explicit QtTextView(QPlainTextEdit* edit);
    void setString(const std::string& text) override;
    std::string string() const override;
    void appendString(const std::string& text) override;

private:
    QPlainTextEdit* edit_;
    std::string text_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    bool editable_;
};

}  // namespace tunnelry::platform
