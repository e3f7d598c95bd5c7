// A widget of its own, not a QPlainTextEdit: a stock text document spent
// most of a run's relay inserting text and grew by copying. This view bounds
// what an append costs (the appended bytes), what a paint costs (the lines in
// sight, with the layouts of a few pages kept at most) and what the text
// takes in memory (its bytes once, grown by remapping).
//
// The log view: a read-only text view that holds its text once, as the bytes
// set and appended, and lays out and paints only the lines in sight, so that
// an append costs the appended text whatever the view holds. Its text can be
// selected with the mouse and the keyboard's Select All, and copied; it
// follows the end while it is scrolled to the end; Tab moves the focus on;
// and it presents itself to assistive technology as read-only text.
#pragma once

#include <QAbstractScrollArea>
#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/qt/LogText.h"

class QAccessibleInterface;

namespace tunnelry::platform {

class LogView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    void setBytes(std::string_view bytes);
    void append(std::string_view bytes);
    std::string bytes() const { return std::string(text_.bytes()); }
    const LogText& content() const { return text_; }
    // The text as shown, lines ended by line feeds.
    QString text() const { return text_.shownText(); }

    // The selection, in bytes of the text (each at the start of a character).
    void setSelection(std::size_t anchor, std::size_t cursor);
    std::size_t selectionStart() const { return std::min(anchor_, cursor_); }
    std::size_t selectionEnd() const { return std::max(anchor_, cursor_); }
    std::size_t cursor() const { return cursor_; }
    QString selectedText() const { return text_.shownText(selectionStart(), selectionEnd()); }
    void selectAll();
    void copy() const;

    // Whether the last line is in sight, at the bottom.
    bool isAtEnd() const;
    void scrollToByte(std::size_t byte);
    // The byte of the character at a point of the viewport, and the
    // rectangle of a character in viewport coordinates (empty when out of sight).
    std::size_t byteAt(QPoint point) const;
    QRect characterRect(std::size_t byte) const;

    static QAccessibleInterface* accessibleInterface(QObject* object);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A visual line: segment, and line within the segment's layout.
    struct Position {
        std::size_t segment = 0;
        int line = 0;
        bool operator==(const Position&) const = default;
        auto operator<=>(const Position&) const = default;
    };
    struct Laid {
        std::vector<std::uint32_t> offsets;  // each UTF-16 unit's byte in the segment
        QTextLayout layout;
        qreal height = 0;
    };
    const Laid& laid(std::size_t segment) const;
    int textWidth() const;
    int textHeight() const;
    Position endPosition() const;
    void updateScrollRange(bool followEnd);
    void setTop(Position top);
    void scrollLines(int lines);
    int visibleLines() const;
    qreal topLineY() const;
    void selectionChanged();
    void forgetLayouts();

    LogText text_;
    std::size_t anchor_ = 0;
    std::size_t cursor_ = 0;
    bool selecting_ = false;
    Position top_;
    Position end_;
    bool settingBar_ = false;
    mutable std::unordered_map<std::size_t, std::unique_ptr<Laid>> layouts_;
};

}  // namespace tunnelry::platform
