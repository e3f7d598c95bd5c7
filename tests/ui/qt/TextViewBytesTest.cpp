// The text views give back exactly the bytes set and appended, although the
// widget is their only store, and show them decoded as UTF-8.
#include <QPlainTextEdit>
#include <gtest/gtest.h>
#include <optional>

#include "TestSupport.h"
#include "ui/qt/LogView.h"

namespace tunnelry::test {
namespace {

struct BytesCase {
    const char* name;
    std::string set;
    std::vector<std::string> appends;
    QString shown;  // what the widget shows at the end
    // What the log view shows, where it differs: its line ends are the
    // bytes' own, wherever an append began.
    std::optional<QString> logShown = std::nullopt;
};

void PrintTo(const BytesCase& c, std::ostream* out)
{
    *out << c.name;
}

class TextViewBytes : public testing::TestWithParam<BytesCase> {};

// An append long enough for the view to join its lines into paragraphs.
std::string manyLines(const std::string& end)
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "\nline " + std::to_string(i) + " of OpenVPN's output" + end;
    return text;
}

TEST_P(TextViewBytes, GiveBackExactlyWhatWasSetAndAppended)
{
    platform::QtMainInterface window;
    for (const char* name : {"logUi", "configUi"}) {
        platform::TextView& view =
            name == std::string("logUi") ? *window.controls().logUi : *window.controls().configUi;
        view.setString(GetParam().set);
        std::string expected = GetParam().set;
        for (const std::string& append : GetParam().appends) {
            view.appendString(append);
            expected += append;
            ASSERT_EQ(view.string(), expected) << name;
        }
        EXPECT_EQ(view.string(), expected) << name;
        const bool isLog = name == std::string("logUi");
        const QString shown = isLog ? window.windowWidget()->findChild<platform::LogView*>(name)->text()
                                    : window.windowWidget()->findChild<QPlainTextEdit*>(name)->toPlainText();
        const QString expectedShown = isLog ? GetParam().logShown.value_or(GetParam().shown) : GetParam().shown;
        EXPECT_TRUE(shown == expectedShown) << name << ": " << shown.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextViewBytes,
    testing::Values(
        BytesCase{"PlainLines", "", {"\nline one", "\nline two\n"}, "\nline one\nline two\n"},
        BytesCase{"CarriageReturns", "a\r\nb", {"\rc\r", "\r\nd"}, "a\nb\nc\n\nd"},
        BytesCase{"SplitSequence", "x", {"\n\xE2\x82", "\xAC end"}, QString::fromUtf8("x\n\xE2\x82\xAC end")},
        BytesCase{"SequenceSplitOverThreeAppends", "", {"\xF0\x9F", "\x98", "\x80!"}, QString::fromUtf8("\xF0\x9F\x98\x80!")},
        BytesCase{"NotUtf8", "\xFF", {"ok\xC3(", "\xED\xA0\x80", "after"}, QString::fromUtf8("\xEF\xBF\xBDok\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "after")},
        BytesCase{"SpacesAndSeparators", "a\xC2\xA0" "b", {"\xE2\x80\xA8", "\xE2\x80\xA9" "c", "\t"}, "a b\n\nc\t",
                  QString::fromUtf8("a\xC2\xA0" "b\xE2\x80\xA8\xE2\x80\xA9" "c\t")},
        BytesCase{"UnfinishedAtTheEnd", "", {"done\xE2\x82"}, "done"},
        // A carriage return and the line feed of the next append end two
        // lines in the document; in the log view they end one, as they do
        // within an append.
        BytesCase{"LongAppends", "", {manyLines(""), manyLines("\r"), "\nshort"},
                  QString::fromStdString(manyLines("") + manyLines("") + "\n\nshort"),
                  QString::fromStdString(manyLines("") + manyLines("") + "\nshort")},
        BytesCase{"ExactAfterVerbatim", "\r", {"\nplain", "\r", "\nplain again"}, "\n\nplain\n\nplain again",
                  "\nplain\nplain again"}),
    [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

TEST(TextViewBytes, SettingReplacesEverythingKeptBefore)
{
    platform::QtMainInterface window;
    platform::TextView& log = *window.controls().logUi;
    log.setString("old\r");
    log.appendString("\xE2\x82");
    log.setString("fresh");
    EXPECT_EQ(log.string(), "fresh");
    log.appendString("\n\xAC");
    EXPECT_EQ(log.string(), "fresh\n\xAC");
}

TEST(TextViewBytes, WhatTheUserTypesIsTheConfigurationTextFromThenOn)
{
    platform::QtMainInterface window;
    window.controls().configUi->setString("remote-cert-tls server\r\n");
    auto* edit = window.windowWidget()->findChild<QPlainTextEdit*>("configUi");
    edit->moveCursor(QTextCursor::End);
    edit->insertPlainText("verb 3");
    EXPECT_EQ(window.controls().configUi->string(), "remote-cert-tls server\nverb 3");
}

}  // namespace
}  // namespace tunnelry::test
