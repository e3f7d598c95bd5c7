// The log view: its text held once, only the lines in sight laid out. A
// widget of its own, since a stock text document spent the relay's time
// inserting text; what an append, a paint and the text cost stays bounded.
#include "ui/qt/LogView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace tunnelry::platform {

namespace {

// The blank border in pixels on each side of the text within the viewport.
constexpr int kMargin = 4;

// The layouts kept at most, a few pages' worth; beyond, the lines in sight
// are laid out afresh, so that the layouts never hold much of the text.
constexpr std::size_t kKeptLayouts = 128;

// Scroll bars and accessibility events take int; larger values stop at INT_MAX instead of wrapping
// to negative ones.
int clampedInt(std::uint64_t value)
{
    return int(std::min<std::uint64_t>(value, INT_MAX));
}

}  // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Lines wrap at the viewport's width, so there is nothing to scroll sideways. The vertical bar
    // is always shown, so that text growing past the viewport does not change that width and force
    // every line to wrap anew.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Starts at the end position, so the first append finds the view at its end and follows the
    // text.
    updateScrollRange(true);
}

LogView::~LogView() = default;

// Needed whenever the width, the font or the bytes of laid-out segments change, because laid()
// looks a layout up by segment number alone. References from laid() end here.
void LogView::forgetLayouts()
{
    layouts_.clear();
}

int LogView::textWidth() const
{
    // At least one pixel, as the viewport may be narrower than its margins.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int LogView::textHeight() const
{
    return std::max(1, viewport()->height() - 2 * kMargin);
}

// Returns the segment's layout, made on first use at the present width and font. The reference
// holds only until the next call for another segment, which may drop all layouts, so callers
// finish with one segment before asking for the next.
const LogView::Laid& LogView::laid(std::size_t segment) const
{
    if (auto found = layouts_.find(segment); found != layouts_.end())
        return *found->second;
    // Drops them all rather than choosing one; the lines in sight come back with the next paint.
    if (layouts_.size() >= kKeptLayouts)
        layouts_.clear();
    auto made = std::make_unique<Laid>();
    // The offsets are made with the layout's text and map its UTF-16 positions to bytes within the
    // segment; each lookup between bytes and layout positions goes through them.
    made->layout.setText(text_.shownSegment(segment, &made->offsets));
    made->layout.setFont(font());
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(8 * fontMetrics().horizontalAdvance(u' '));
    made->layout.setTextOption(option);
    // Keeps the shaped text between draws, so repainting an unchanged line does not shape it
    // again.
    made->layout.setCacheEnabled(true);
    made->layout.beginLayout();
    qreal y = 0;
    // Each wrapped line is placed below the one before, relative to the segment's own top, so the
    // whole segment can be drawn from a single origin.
    for (QTextLine line = made->layout.createLine(); line.isValid(); line = made->layout.createLine()) {
        line.setLineWidth(textWidth());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    made->layout.endLayout();
    made->height = y;
    return *layouts_.emplace(segment, std::move(made)).first->second;
}

// Finds the furthest position the view may scroll to, the one that puts the last line at the
// bottom. Only about a viewport's worth of lines is laid out, however long the text is.
LogView::Position LogView::endPosition() const
{
    // Back from the last line until the viewport is full.
    qreal room = textHeight();
    for (std::size_t segment = text_.segmentCount(); segment-- > 0;) {
        const QTextLayout& layout = laid(segment).layout;
        for (int line = layout.lineCount(); line-- > 0;) {
            room -= layout.lineAt(line).height();
            if (room >= 0)
                continue;
            // The line that no longer fits lies above the end position;
            // a last line taller than the viewport is the end position itself.
            if (line + 1 < layout.lineCount())
                return {segment, line + 1};
            return segment + 1 < text_.segmentCount() ? Position{segment + 1, 0} : Position{segment, line};
        }
    }
    // The whole text fits, so the only position is its very first line.
    return {};
}

qreal LogView::topLineY() const
{
    const QTextLayout& layout = laid(top_.segment).layout;
    return top_.line < layout.lineCount() ? layout.lineAt(top_.line).y() : 0;
}

int LogView::visibleLines() const
{
    // An estimate from the font's spacing, and at least one, so that the page keys move even in a
    // tiny viewport.
    return std::max(1, int(textHeight() / std::max(1, fontMetrics().lineSpacing())));
}

bool LogView::isAtEnd() const
{
    // Compares with end_ as last computed, so a caller that means to follow the end must ask
    // before end_ is updated.
    return top_ >= end_;
}

// Recomputes the end position, then fits the top to it and the bar to both. Call it after each
// change of text, width or font, with outdated layouts already dropped, since it lays out lines
// itself.
void LogView::updateScrollRange(bool followEnd)
{
    end_ = endPosition();
    if (followEnd || top_ > end_)
        top_ = end_;
    // Laid out afresh at another width, the top segment may have fewer lines.
    top_.line = std::max(0, std::min(top_.line, laid(top_.segment).layout.lineCount() - 1));
    // Changing the bar can call scrollContentsBy(), which would take the new value as a move by
    // the user and lose the line within the segment.
    settingBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    // The bar counts segments, not wrapped lines: counting those would mean laying out the whole
    // text.
    bar->setRange(0, clampedInt(end_.segment));
    bar->setPageStep(visibleLines());
    bar->setSingleStep(1);
    bar->setValue(clampedInt(top_.segment));
    settingBar_ = false;
    viewport()->update();
}

void LogView::setTop(Position top)
{
    // Held at end_, so callers may pass any position at or after it to reach the end.
    top_ = std::min(top, end_);
    settingBar_ = true;
    verticalScrollBar()->setValue(clampedInt(top_.segment));
    settingBar_ = false;
    // A move between lines of one segment leaves the bar's value unchanged, so the repaint has to
    // be asked for here.
    viewport()->update();
}

// Qt calls this when the bar's value changes. The distances are ignored: the bar's value says
// which segment comes to the top, and the viewport is repainted rather than shifted.
void LogView::scrollContentsBy(int, int)
{
    // The scroll bar counts segments; a move of it shows its segment first.
    if (!settingBar_)
        top_ = std::min(Position{std::size_t(verticalScrollBar()->value()), 0}, end_);
    viewport()->update();
}

void LogView::scrollLines(int lines)
{
    Position at = top_;
    for (; lines > 0 && at < end_; --lines) {
        if (at.line + 1 < laid(at.segment).layout.lineCount())
            ++at.line;
        else
            at = {at.segment + 1, 0};
    }
    for (; lines < 0 && at > Position{}; ++lines) {
        if (at.line > 0)
            --at.line;
        else
            at = {at.segment - 1, laid(at.segment - 1).layout.lineCount() - 1};
    }
    setTop(at);
}

void LogView::scrollToByte(std::size_t byte)
{
    const std::size_t segment = text_.segmentOfByte(byte);
    const Laid& l = laid(segment);
    const auto local = std::size_t(byte - text_.segment(segment).byteStart);
    // Finds the first unit at or after the byte. A byte inside a character gives the next one:
    // with offsets 0, 2, 3, byte 1 gives unit 1.
    const auto unit = int(std::lower_bound(l.offsets.begin(), l.offsets.end(), std::uint32_t(local)) - l.offsets.begin());
    // A byte within the line end can lie past the last offset, so the unit is held to the text's
    // length, which is a valid position.
    const QTextLine line = l.layout.lineForTextPosition(std::min(unit, int(l.layout.text().size())));
    setTop({segment, line.isValid() ? line.lineNumber() : 0});
}

void LogView::setBytes(std::string_view bytes)
{
    // The removal has to be announced with the old text, so it comes before the clear.
    if (QAccessible::isActive() && text_.size() > 0) {
        QAccessibleTextRemoveEvent removed(this, 0, text_.shownText());
        QAccessible::updateAccessibility(&removed);
    }
    text_.clear();
    text_.append(bytes);
    // Selection offsets are bytes of the old text and mean nothing in the new one.
    anchor_ = cursor_ = 0;
    selecting_ = false;
    forgetLayouts();
    top_ = {};
    // Laid out only after the old layouts are gone. Unlike append() this does not follow the end:
    // new text is shown from its start.
    updateScrollRange(false);
    if (QAccessible::isActive() && !bytes.empty()) {
        QAccessibleTextInsertEvent inserted(this, 0, text_.shownText());
        QAccessible::updateAccessibility(&inserted);
    }
}

void LogView::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // Asked before the text grows: a reader who has scrolled up keeps the place, and one at the
    // end moves along with the text.
    const bool followEnd = isAtEnd();
    const std::size_t last = text_.segmentCount() - 1;
    const bool announce = QAccessible::isActive();
    // Counting decodes the last segment, so it is done only when someone listens.
    const std::uint64_t before = announce ? text_.charCount() : 0;
    text_.append(bytes);
    // The last segment is the only one laid out before that has changed.
    layouts_.erase(last);
    // Must follow the erase, or the end would be found with the old layout of the line that grew.
    updateScrollRange(followEnd);
    if (announce) {
        // A sequence left unfinished earlier was not counted in before. If "a" and E2 are followed
        // by 82 AC, before is 1, from is byte 1, and the announced text is the whole euro sign.
        const std::size_t from = text_.byteOfCharOffset(before);
        QAccessibleTextInsertEvent inserted(this, clampedInt(before), text_.shownText(from, text_.size()));
        QAccessible::updateAccessibility(&inserted);
    }
}

// Takes byte offsets, held to the text's size. The anchor may lie after the cursor, as when
// dragging backwards; appends leave both valid, since they move no earlier byte.
void LogView::setSelection(std::size_t anchor, std::size_t cursor)
{
    anchor_ = std::min(anchor, text_.size());
    cursor_ = std::min(cursor, text_.size());
    selectionChanged();
}

void LogView::selectAll()
{
    setSelection(0, text_.size());
}

void LogView::copy() const
{
    // With nothing selected, the clipboard keeps what it holds.
    if (selectionStart() < selectionEnd())
        QApplication::clipboard()->setText(selectedText());
}

void LogView::selectionChanged()
{
    viewport()->update();
    if (!QAccessible::isActive())
        return;
    // Assistive technology counts in UTF-16 units, not bytes. Each conversion decodes at most one
    // segment, so this stays cheap in a long text.
    QAccessibleTextSelectionEvent selection(this, clampedInt(text_.charOffsetOfByte(selectionStart())),
                                            clampedInt(text_.charOffsetOfByte(selectionEnd())));
    // The event takes the selection's end as the cursor unless told otherwise, which would be
    // wrong for a selection made backwards.
    selection.setCursorPosition(clampedInt(text_.charOffsetOfByte(cursor_)));
    QAccessible::updateAccessibility(&selection);
}

// Maps a viewport point to the nearest character position's byte. A point above the view falls to
// the first line in sight, and one below the text to the last line.
std::size_t LogView::byteAt(QPoint point) const
{
    qreal y = kMargin - topLineY();
    for (std::size_t segment = top_.segment; segment < text_.segmentCount(); ++segment) {
        const Laid& l = laid(segment);
        const QTextLayout& layout = l.layout;
        // Lines of the top segment above the view are skipped, or a point in the upper margin
        // could hit one of them.
        const int first = segment == top_.segment ? top_.line : 0;
        for (int i = first; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const bool last = text_.isLast(segment) && i + 1 == layout.lineCount();
            if (point.y() < y + line.y() + line.height() || last) {
                // Gives the nearest gap between characters, so a click on a character's right half
                // lands after it.
                const int unit = line.xToCursor(point.x() - kMargin);
                // The closing offset serves a point past the line's last character, giving the
                // byte where the line's content ends.
                return std::size_t(text_.segment(segment).byteStart) +
                       l.offsets[std::size_t(std::clamp(unit, 0, int(l.offsets.size()) - 1))];
            }
        }
        y += l.height;
    }
    return text_.size();
}

// Gives the character's rectangle in viewport coordinates, or an empty one if it lies in a segment
// above the view or too far below it.
QRect LogView::characterRect(std::size_t byte) const
{
    const std::size_t target = text_.segmentOfByte(byte);
    if (target < top_.segment)
        return {};
    qreal y = kMargin - topLineY();
    for (std::size_t segment = top_.segment; segment < target; ++segment) {
        y += laid(segment).height;
        // Stops once past the viewport, so a distant byte does not cause all the lines between to
        // be laid out.
        if (y > viewport()->height())
            return {};
    }
    const Laid& l = laid(target);
    const auto local = std::uint32_t(byte - text_.segment(target).byteStart);
    const int unit = int(std::lower_bound(l.offsets.begin(), l.offsets.end(), local) - l.offsets.begin());
    const QTextLine line = l.layout.lineForTextPosition(std::min(unit, int(l.layout.text().size())));
    if (!line.isValid())
        return {};
    const qreal left = line.cursorToX(unit);
    // After the last character there is no next edge, so the rectangle is one pixel wide, like a
    // caret.
    const qreal right = unit < l.layout.text().size() ? line.cursorToX(unit + 1) : left + 1;
    return QRectF(kMargin + left, y + line.y(), std::max<qreal>(1, right - left), line.height()).toAlignedRect();
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    // Lines of the top segment that are scrolled out would otherwise show in the upper margin.
    painter.setClipRect(viewport()->rect().adjusted(0, kMargin, 0, 0));
    // The highlight's colours depend on the focus, which is why both focus handlers repaint.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(group, QPalette::Highlight));
    selected.setForeground(palette().brush(group, QPalette::HighlightedText));
    const std::size_t selectionFrom = selectionStart(), selectionTo = selectionEnd();

    qreal y = kMargin - topLineY();
    for (std::size_t segment = top_.segment; segment < text_.segmentCount() && y < viewport()->height(); ++segment) {
        const Laid& l = laid(segment);
        const std::size_t start = text_.segment(segment).byteStart;
        QList<QTextLayout::FormatRange> selections;
        // Both ranges are half open, so a selection that only touches the segment's edge draws
        // nothing in it.
        if (selectionFrom < selectionTo && selectionFrom < text_.segmentEnd(segment) && selectionTo > start) {
            const auto unitOf = [&](std::size_t byte) {
                // Held to the content's end, because the line end has no unit in the layout. For a
                // segment of ASCII bytes 100 to 110, a selection from 90 to 105 covers units 0 to
                // 5.
                const auto local = std::uint32_t(std::min(byte, text_.contentEnd(segment)) - start);
                return int(std::lower_bound(l.offsets.begin(), l.offsets.end(), local) - l.offsets.begin());
            };
            const int from = unitOf(std::max(selectionFrom, start));
            const int to = unitOf(selectionTo);
            if (to > from)
                selections.append({from, to - from, selected});
        }
        // The selection is laid over at drawing time, so changing it needs a repaint but no new
        // layouts.
        l.layout.draw(&painter, QPointF(kMargin, y), selections, event->rect());
        y += l.height;
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    // Taken before the range is recomputed, so a view at its end stays there when the new width
    // wraps lines differently.
    const bool followEnd = isAtEnd();
    QAbstractScrollArea::resizeEvent(event);
    forgetLayouts();
    updateScrollRange(followEnd);
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Both can change the line heights and wrapping that the kept layouts were made with.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        const bool followEnd = isAtEnd();
        forgetLayouts();
        updateScrollRange(followEnd);
    }
}

void LogView::wheelEvent(QWheelEvent* event)
{
    const int steps = event->angleDelta().y();
    // A purely horizontal movement is left to the parent widget.
    if (steps == 0) {
        event->ignore();
        return;
    }
    // A usual wheel notch is 120: at three lines a notch, 120 gives 3 and 40 gives 1. A smaller
    // step such as 15 rounds to 0 and still moves one line. Positive steps scroll up, hence the
    // change of sign below.
    const int lines = steps * QApplication::wheelScrollLines() / 120;
    scrollLines(lines != 0 ? -lines : (steps > 0 ? -1 : 1));
    event->accept();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    // Comparing with the standard sequences follows the platform's own key bindings.
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event->key() == Qt::Key_Up) {
        scrollLines(-1);
    } else if (event->key() == Qt::Key_Down) {
        scrollLines(1);
    } else if (event->key() == Qt::Key_PageUp) {
        scrollLines(-visibleLines());
    } else if (event->key() == Qt::Key_PageDown) {
        scrollLines(visibleLines());
    } else if (event == QKeySequence::MoveToStartOfDocument) {
        setTop({});
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        setTop(end_);
    } else {
        // Leaves before the accept below, so a key this view does not use can still reach its
        // parent.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const std::size_t byte = byteAt(event->position().toPoint());
    // With Shift the anchor stays, so the selection stretches from it to the click; otherwise both
    // ends meet at the click and nothing is selected yet.
    if (event->modifiers() & Qt::ShiftModifier)
        cursor_ = byte;
    else
        anchor_ = cursor_ = byte;
    selecting_ = true;
    selectionChanged();
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    // The button is checked too, so that a release this widget never saw does not leave it
    // selecting.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Scrolls one line for each move outside the view, before byteAt(), which reads the position
    // from the new top.
    if (point.y() < 0)
        scrollLines(-1);
    else if (point.y() > viewport()->height())
        scrollLines(1);
    cursor_ = byteAt(point);
    selectionChanged();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !selecting_)
        return;
    selecting_ = false;
    QClipboard* clipboard = QApplication::clipboard();
    // Where the platform has a primary selection, such as X11, finished selections go there for
    // pasting with the middle button; the ordinary clipboard is not touched.
    if (clipboard->supportsSelection() && selectionStart() < selectionEnd())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A word of a log line: the run of characters between spaces around the point.
    const std::size_t byte = byteAt(event->position().toPoint());
    const std::size_t segment = text_.segmentOfByte(byte);
    const std::size_t start = text_.segment(segment).byteStart;
    const std::string_view bytes = text_.bytes();
    const auto isSpace = [&](std::size_t at) { return bytes[at] == ' ' || bytes[at] == '\t'; };
    const std::size_t end = text_.contentEnd(segment);
    // A double click on a space or past the line's content leaves the selection as it was.
    if (byte >= end || isSpace(byte))
        return;
    std::size_t from = byte, to = byte;
    // Stepping by bytes splits no character, since space and tab never occur inside a UTF-8
    // sequence. In "GET /a b" a click at byte 4 selects bytes 4 to 6. The search stays within the
    // segment.
    while (from > start && !isSpace(from - 1))
        --from;
    while (to < end && !isSpace(to))
        ++to;
    anchor_ = from;
    cursor_ = to;
    // Otherwise a small move with the button still down would pull the cursor from the word's end
    // to the pointer.
    selecting_ = false;
    selectionChanged();
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // exec() returns only once the menu has closed, so the menu can live on the stack and the
    // actions may use this view.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(selectionStart() < selectionEnd());
    QAction* all = menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    menu.exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

namespace {

// Read-only multi-line text, as a text view presents itself: its text,
// selection and character positions through the text interface, in UTF-16
// offsets of the shown text.
class AccessibleLogView final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is that of an editor, since that is how text views are presented; state() adds that
    // it is read-only.
    explicit AccessibleLogView(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // There is at most one selection, number 0; any other index reports the empty range set
        // above.
        if (index != 0 || selectionCount() == 0)
            return;
        *start = charOf(view()->selectionStart());
        *end = charOf(view()->selectionEnd());
    }
    int selectionCount() const override { return view()->selectionStart() < view()->selectionEnd() ? 1 : 0; }
    // With one selection at most, adding replaces the present one.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses the selection onto the cursor, which stays where it is.
    void removeSelection(int) override { view()->setSelection(view()->cursor(), view()->cursor()); }
    void setSelection(int, int start, int end) override { view()->setSelection(byteOf(start), byteOf(end)); }
    int cursorPosition() const override { return charOf(view()->cursor()); }
    void setCursorPosition(int position) override
    {
        const std::size_t byte = byteOf(position);
        view()->setSelection(byte, byte);
    }
    QString text(int start, int end) const override { return content().shownText(byteOf(start), byteOf(end)); }
    using QAccessibleWidget::text;
    int characterCount() const override { return clampedInt(content().charCount()); }
    QRect characterRect(int offset) const override
    {
        const QRect rect = view()->characterRect(byteOf(offset));
        // Turns viewport coordinates into screen coordinates. A null rectangle is passed on as it
        // is, so that it still reads as not visible.
        return rect.isNull() ? rect : QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // Needed because byteAt() finds a nearest character even for points outside.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return charOf(view()->byteAt(local));
    }
    void scrollToSubstring(int start, int) override { view()->scrollToByte(byteOf(start)); }
    // The text has no formatting, so a single run without attributes covers it all.
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = 0;
        *end = std::max(offset, characterCount());
        return {};
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        const int count = characterCount();
        *start = *end = -1;
        // An offset equal to the count is allowed, as the cursor may stand there; below it is
        // taken as the last character.
        if (offset < 0 || offset > count || count == 0)
            return {};
        if (boundary == QAccessible::NoBoundary) {
            *start = 0;
            *end = count;
            return text(0, count);
        }
        // Within the line (or piece of a long line) that holds the offset.
        std::size_t segment = content().segmentOfChar(std::uint64_t(std::min(offset, count - 1)));
        // Runs up to the next segment's start, so the line includes its line feed. Boundaries
        // without a branch below, such as lines, return this whole range.
        const int lineStart = clampedInt(content().segment(segment).charStart);
        const int lineEnd = content().isLast(segment) ? count : clampedInt(content().segment(segment + 1).charStart);
        const QString line = text(lineStart, lineEnd);
        const int local = std::min(offset, count - 1) - lineStart;
        int from = 0, to = int(line.size());
        if (boundary == QAccessible::CharBoundary) {
            from = local;
            // A surrogate pair is one character, so both halves are returned together.
            to = std::min(int(line.size()), local + (line[local].isHighSurrogate() ? 2 : 1));
        } else if (boundary == QAccessible::WordBoundary || boundary == QAccessible::SentenceBoundary) {
            QTextBoundaryFinder finder(boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                             : QTextBoundaryFinder::Sentence,
                                       line);
            finder.setPosition(local);
            // An offset already on a boundary begins its own word. In "one two" offset 5 gives 4
            // to 7, and offset 4 gives the same.
            if (!finder.isAtBoundary())
                finder.toPreviousBoundary();
            from = int(std::max<qsizetype>(0, finder.position()));
            // The search for the start may have moved the finder, so it is set back before looking
            // for the end.
            finder.setPosition(local);
            const qsizetype next = finder.toNextBoundary();
            to = next < 0 ? int(line.size()) : int(next);
        }
        *start = lineStart + from;
        *end = lineStart + to;
        // The reported offsets count from the text's start, but the cut is made within the line.
        return line.mid(from, to - from);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        int atStart = 0, atEnd = 0;
        textAtOffset(offset, boundary, &atStart, &atEnd);
        *start = *end = -1;
        // Takes the unit that ends where the one at offset begins. Nothing comes before a unit at
        // 0, and the -1 left by a failed lookup is refused as well.
        return atStart > 0 ? textAtOffset(atStart - 1, boundary, start, end) : QString();
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        int atStart = 0, atEnd = 0;
        textAtOffset(offset, boundary, &atStart, &atEnd);
        *start = *end = -1;
        // The first test refuses a failed lookup, the second a unit that already reaches the
        // text's end.
        return atEnd >= 0 && atEnd < characterCount() ? textAtOffset(atEnd, boundary, start, end) : QString();
    }

private:
    LogView* view() const { return static_cast<LogView*>(widget()); }
    // Read from the view at each query, so there is no second copy of the text to keep in step
    // with appends.
    const LogText& content() const { return view()->content(); }
    int charOf(std::size_t byte) const { return clampedInt(content().charOffsetOfByte(byte)); }
    std::size_t byteOf(int offset) const
    {
        // Negative offsets are caught before the cast, which would make them huge; those past the
        // end are held to the character count.
        return offset <= 0 ? 0 : content().byteOfCharOffset(std::min<std::uint64_t>(std::uint64_t(offset), content().charCount()));
    }
};

}  // namespace

QAccessibleInterface* LogView::accessibleInterface(QObject* object)
{
    // Answers null for an object that is not a LogView. The interface returned is new, and the
    // caller takes it over.
    auto* view = qobject_cast<LogView*>(object);
    return view != nullptr ? new AccessibleLogView(view) : nullptr;
}

}  // namespace tunnelry::platform
