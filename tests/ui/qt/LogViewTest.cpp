// The log view of the real window: the text it shows and gives back,
// however its bytes were cut into appends; selection and copy; following
// the end; and what a screen reader finds in it.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/qt/LogView.h"

namespace tunnelry::test {
namespace {

platform::LogView* logView(const platform::QtMainInterface& window)
{
    auto* view = window.windowWidget()->findChild<platform::LogView*>("logUi");
    EXPECT_NE(view, nullptr);
    return view;
}

// Lines longer than the view indexes in one piece, of two- and four-byte
// characters and of bytes that begin no character.
std::string longLine(const std::string& unit, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

struct ShownCase {
    const char* name;
    std::string bytes;
    QString shown;
};

void PrintTo(const ShownCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogViewText : public testing::TestWithParam<ShownCase> {};

// Every cut of the bytes into two or three appends shows, and gives back,
// what setting them whole does; and the screen reader's offsets meet the
// bytes at every character.
TEST_P(LogViewText, AnyCutIntoAppendsShowsWhatTheWholeShows)
{
    platform::QtMainInterface window;
    platform::LogView& view = *logView(window);
    const std::string& bytes = GetParam().bytes;
    view.setBytes(bytes);
    ASSERT_EQ(view.bytes(), bytes);
    ASSERT_TRUE(view.text() == GetParam().shown) << view.text().toStdString();
    ASSERT_EQ(view.content().charCount(), std::uint64_t(GetParam().shown.size()));
    const std::size_t step = bytes.size() > 64 ? 509 : 1;
    for (std::size_t first = 0; first <= bytes.size(); first += step) {
        for (std::size_t second = first; second <= bytes.size(); second += step * 3 + 1) {
            view.setBytes(bytes.substr(0, first));
            view.append(bytes.substr(first, second - first));
            view.append(bytes.substr(second));
            ASSERT_EQ(view.bytes(), bytes) << first << " " << second;
            ASSERT_TRUE(view.text() == GetParam().shown) << first << " " << second << ": " << view.text().toStdString();
            ASSERT_EQ(view.content().charCount(), std::uint64_t(GetParam().shown.size())) << first << " " << second;
        }
    }
    const platform::LogText& text = view.content();
    for (std::uint64_t offset = 0; offset <= text.charCount(); offset += step) {
        const std::size_t byte = text.byteOfCharOffset(offset);
        if (offset < text.charCount() && GetParam().shown[qsizetype(offset)].isLowSurrogate())
            continue;
        EXPECT_EQ(text.charOffsetOfByte(byte), offset) << offset;
        EXPECT_TRUE(text.shownText(byte, text.size()) == GetParam().shown.mid(qsizetype(offset))) << offset;
        EXPECT_TRUE(text.shownText(0, byte) == GetParam().shown.left(qsizetype(offset))) << offset;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogViewText,
    testing::Values(
        ShownCase{"Lines", "\nline one\nline two\n", "\nline one\nline two\n"},
        ShownCase{"CarriageReturns", "a\r\nb\rc\r\r\nd\r", "a\nb\nc\n\nd\n"},
        ShownCase{"MultibyteCharacters", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", QString::fromUtf8("€ 😀 é")},
        ShownCase{"NotUtf8", "\xFFok\xC3(\xED\xA0\x80\xF4\x90\x80\x80\xC0\xAF", QString::fromUtf8("\xEF\xBF\xBDok\xEF\xBF\xBD(") + QString(9, QChar(0xFFFD))},
        ShownCase{"UnfinishedAtTheEnd", "done\xF0\x9F\x98", "done"},
        ShownCase{"UnfinishedBeforeALineEnd", "x\xE2\x82\ny", QString::fromUtf8("x") + QString(2, QChar(0xFFFD)) + "\ny"},
        ShownCase{"LongLines", longLine("\xC3\xA9", 9001) + "\r\n" + longLine("\xF0\x9F\x98\x80", 9000) + "\n" + longLine("\x80", 9000),
                  QString::fromUtf8(longLine("\xC3\xA9", 9001) + "\n" + longLine("\xF0\x9F\x98\x80", 9000) + "\n") + QString(9000, QChar(0xFFFD))}),
    [](const testing::TestParamInfo<ShownCase>& info) { return std::string(info.param.name); });

TEST(LogView, SelectionIsCopiedAsShown)
{
    platform::QtMainInterface window;
    platform::LogView& view = *logView(window);
    window.windowWidget()->show();
    view.setBytes("first\r\nsecond \xE2\x82\xAC\nthird");
    view.setSelection(2, 17);  // from "rst" to the euro sign
    EXPECT_TRUE(view.selectedText() == QString::fromUtf8("rst\nsecond €")) << view.selectedText().toStdString();
    view.setFocus();
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_TRUE(QApplication::clipboard()->text() == QString::fromUtf8("rst\nsecond €"));
    QTest::keySequence(&view, QKeySequence::SelectAll);
    QTest::keySequence(&view, QKeySequence::Copy);
    EXPECT_TRUE(QApplication::clipboard()->text() == QString::fromUtf8("first\nsecond €\nthird"));
}

TEST(LogView, DraggingTheMouseSelectsTheLinesPassed)
{
    platform::QtMainInterface window;
    platform::LogView& view = *logView(window);
    window.windowWidget()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.windowWidget()));
    view.setBytes("alpha\nbeta\ngamma");
    const QRect first = view.characterRect(0);
    const QRect last = view.characterRect(12);  // the "a" after "g"
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(last.isNull());
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(0, 1));
    QTest::mouseMove(view.viewport(), last.topLeft() + QPoint(0, 1));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, last.topLeft() + QPoint(0, 1));
    EXPECT_TRUE(view.selectedText() == "alpha\nbeta\ng") << view.selectedText().toStdString();
}

TEST(LogView, AnAppendFollowsTheEndOnlyWhileTheEndIsInSight)
{
    platform::QtMainInterface window;
    platform::LogView& view = *logView(window);
    window.windowWidget()->show();
    std::string lines;
    for (int i = 0; i < 500; ++i)
        lines += "\nline " + std::to_string(i);
    view.setBytes("");
    view.append(lines);
    QScrollBar* bar = view.verticalScrollBar();
    EXPECT_TRUE(view.isAtEnd());
    EXPECT_GT(bar->maximum(), 400);
    EXPECT_EQ(bar->value(), bar->maximum());
    view.setFocus();
    QTest::keySequence(&view, QKeySequence::MoveToStartOfDocument);
    EXPECT_EQ(bar->value(), 0);
    view.append("\nmore");
    EXPECT_EQ(bar->value(), 0) << "a reader further up stays where they are";
    QTest::keySequence(&view, QKeySequence::MoveToEndOfDocument);
    view.append("\nand more");
    EXPECT_TRUE(view.isAtEnd());
    EXPECT_EQ(bar->value(), bar->maximum());
    // Laid out again at other sizes, down to less than a line, it still follows.
    for (const QSize size : {QSize(60, 8), QSize(900, 700), QSize(200, 100)}) {
        view.resize(size);
        view.append("\n" + std::string(300, 'w'));
        view.grab();
        EXPECT_TRUE(view.isAtEnd()) << size.width() << "x" << size.height();
        EXPECT_EQ(bar->value(), bar->maximum());
    }
}

TEST(LogView, AScreenReaderFindsReadOnlyTextNamedLog)
{
    platform::QtMainInterface window;
    platform::LogView& view = *logView(window);
    view.setBytes("\nAuth \xC3\xA9tat\r\nsecond line\n\xFF");
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::EditableText);
    EXPECT_EQ(spoken->text(QAccessible::Name), "Log");
    EXPECT_TRUE(spoken->state().readOnly);
    EXPECT_TRUE(spoken->state().multiLine);
    EXPECT_TRUE(spoken->state().focusable);
    QAccessibleTextInterface* text = spoken->textInterface();
    ASSERT_NE(text, nullptr);
    const QString shown = QString::fromUtf8("\nAuth état\nsecond line\n\xEF\xBF\xBD");
    ASSERT_EQ(text->characterCount(), shown.size());
    EXPECT_TRUE(text->text(0, text->characterCount()) == shown);
    EXPECT_TRUE(text->text(6, 10) == QString::fromUtf8("état"));
    int start = 0, end = 0;
    EXPECT_TRUE(text->textAtOffset(13, QAccessible::LineBoundary, &start, &end) == "second line\n");
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 23);
    EXPECT_TRUE(text->textAtOffset(8, QAccessible::WordBoundary, &start, &end) == QString::fromUtf8("état"));
    text->setSelection(0, 6, 10);
    EXPECT_TRUE(view.selectedText() == QString::fromUtf8("état"));
    EXPECT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 10);
}

}  // namespace
}  // namespace tunnelry::test
