// The window's controls as the system's logic sees them: the few setters and
// getters that the controller uses, independent of any toolkit.
#pragma once

#include <string>
#include <vector>

namespace tunnelry::platform {

class Control {
public:
    virtual ~Control() = default;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
};

class Window : public Control {};

class Button : public Control {
public:
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
};

class TextField : public Control {
public:
    virtual void setStringValue(const std::string& text) = 0;
    virtual std::string stringValue() const = 0;
};

// An editable combo box: a list of items and a text of its own.
class ComboBox : public TextField {
public:
    virtual void removeAllItems() = 0;
    virtual void addItemWithObjectValue(const std::string& item) = 0;
    virtual std::vector<std::string> items() const = 0;
};

class SegmentedControl : public Control {
public:
    virtual int selectedSegment() const = 0;
    virtual void setSelectedSegment(int segment) = 0;
};

// A multi-line text view. string() gives back exactly the bytes that were
// set and appended; appendString costs O(appended text), not O(whole text).
class TextView : public Control {
public:
    virtual void setString(const std::string& text) = 0;
    virtual std::string string() const = 0;
    virtual void appendString(const std::string& text) = 0;
};

class ScrollView : public Control {};

}  // namespace tunnelry::platform
