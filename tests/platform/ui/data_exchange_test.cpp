// Data exchange and its checks: members into controls and back, the framework's prompts, the
// focus on the failing control, and the exchange stopping there.
#include "platform/ui/win_app.h"
#include "tests/platform/ui/prompt_recorder.h"
#include "tests/platform/ui/test_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The shown dialog has already run the exchange into the controls. The test expects port 80 and
// level 5 as decimal text, name as it stands, and the box checked because enabled starts as TRUE.
TEST(DataExchange, MembersGoIntoTheControlsAsDecimalsAndTexts)
{
    ShownTestDialog shown;
    CDialog& dialog = shown.dialog;
    EXPECT_EQ("80", dialog.GetDlgItem(kPortEdit)->GetWindowText());
    EXPECT_EQ("5", dialog.GetDlgItem(kLevelEdit)->GetWindowText());
    EXPECT_EQ("name", dialog.GetDlgItem(kNameEdit)->GetWindowText());
    EXPECT_TRUE(static_cast<QCheckBox*>(dialog.GetDlgItem(kEnabledCheck)->GetWidget())->isChecked());
}

TEST(DataExchange, ValidTextsAreReadBack)
{
    ShownTestDialog shown;
    TestDialog& dialog = shown.dialog;
    // The spaces around " 65535 " are accepted, and 65535 is the upper bound that DDV_MinMaxUInt
    // allows, so the read passes. "-0" parses to 0, which is inside the level range of 0 to 255.
    dialog.GetDlgItem(kPortEdit)->SetWindowText(" 65535 ");
    dialog.GetDlgItem(kLevelEdit)->SetWindowText("-0");
    dialog.GetDlgItem(kNameEdit)->SetWindowText("Grüße");
    // The box starts checked from enabled = TRUE, so one click makes it read back as FALSE.
    QTest::mouseClick(dialog.GetDlgItem(kEnabledCheck)->GetWidget(), Qt::LeftButton);
    // The recorder is installed only for the read, and every text is valid, so no prompt is
    // expected.
    PromptRecorder prompts;
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(65535u, dialog.port);
    EXPECT_EQ(0, dialog.level);
    EXPECT_EQ("Grüße", dialog.name);
    EXPECT_EQ(FALSE, dialog.enabled);
}

TEST(DataExchange, ATextThatIsNoUtf8ReadsBackWithItsBytesUntilItIsEdited)
{
    ShownTestDialog shown;
    TestDialog& dialog = shown.dialog;
    // The bytes 0xE9 and 0xFF are not valid UTF-8, so the widget cannot show them as they are.
    dialog.name = "caf\xE9 \xFF";
    dialog.UpdateData(FALSE);
    CWnd* edit = dialog.GetDlgItem(kNameEdit);
    // The widget shows each invalid byte as U+FFFD, but GetWindowText still returns the bytes that
    // were set. A read with UpdateData(TRUE) therefore keeps name unchanged.
    EXPECT_EQ(QStringLiteral("caf\uFFFD \uFFFD"), static_cast<QLineEdit*>(edit->GetWidget())->text());
    EXPECT_EQ("caf\xE9 \xFF", edit->GetWindowText());
    EXPECT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ("caf\xE9 \xFF", dialog.name);

    // Edited, it reads as what it shows.
    QTest::keyClick(edit->GetWidget(), Qt::Key_End);
    // Once the widget text changes, GetWindowText returns the widget's own text as UTF-8, so each
    // U+FFFD comes back as EF BF BD.
    QTest::keyClicks(edit->GetWidget(), "x");
    EXPECT_EQ("caf\xEF\xBF\xBD \xEF\xBF\xBDx", edit->GetWindowText());
    QTest::keyClick(edit->GetWidget(), Qt::Key_Backspace);
    EXPECT_EQ("caf\xE9 \xFF", edit->GetWindowText()) << "shows what was set again";

    // The multiline edit keeps the bytes that were set in the same way. That includes a CRLF line
    // break.
    CWnd* notes = dialog.GetDlgItem(kNotesEdit);
    notes->SetWindowText("line\r\n\xE9");
    EXPECT_EQ("line\r\n\xE9", notes->GetWindowText());
    notes->SetWindowText("one\r\ntwo");
    // The widget holds a bare "\n", but GetWindowText gives "\r\n" back.
    EXPECT_EQ(QStringLiteral("one\ntwo"), static_cast<QPlainTextEdit*>(notes->GetWidget())->toPlainText());
    EXPECT_EQ("one\r\ntwo", notes->GetWindowText());
}

// Each case gives the texts for the port and level edits, the expected prompt, the control that
// must get focus, and both members afterwards.
struct FailedReadCase {
    const char* port;
    const char* level;
    const char* prompt;
    int focusedControl;
    UINT portAfter;  // the member after the failed read
    int levelAfter;
};

TEST(DataExchange, AFailedReadPromptsFocusesTheControlAndStopsTheExchange)
{
    // The port cases of empty, letters, a minus sign and 4294967296 (2^32) fail the parse, so port
    // stays 80. Level stays 5 because the exchange stops before it. In the level cases port reads
    // "443", which passes, so port is already 443 when level fails. 300 and -1 parse, are stored
    // and then fail the 0 to 255 check.
    const FailedReadCase kCases[] = {
        {"", "7", "Enter a positive integer.", kPortEdit, 80, 5},
        {"abc", "7", "Enter a positive integer.", kPortEdit, 80, 5},
        {"-1", "7", "Enter a positive integer.", kPortEdit, 80, 5},
        {"4294967296", "7", "Enter a positive integer.", kPortEdit, 80, 5},
        // A number out of range is stored before its check fails.
        {"70000", "7", "Enter an integer between 0 and 65535.", kPortEdit, 70000, 5},
        {"443", "x1", "Enter an integer.", kLevelEdit, 443, 5},
        {"443", "", "Enter an integer.", kLevelEdit, 443, 5},
        {"443", "300", "Enter an integer between 0 and 255.", kLevelEdit, 443, 300},
        {"443", "-1", "Enter an integer between 0 and 255.", kLevelEdit, 443, -1},
    };
    for (const FailedReadCase& c : kCases) {
        // Labels any failure with the case's port and level texts.
        SCOPED_TRACE(std::string(c.port) + " / " + c.level);
        ShownTestDialog shown;
        TestDialog& dialog = shown.dialog;
        // The window must be active before the focus is moved and checked with
        // QApplication::focusWidget().
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.GetDialogWindow()));
        dialog.GetDlgItem(kPortEdit)->SetWindowText(c.port);
        dialog.GetDlgItem(kLevelEdit)->SetWindowText(c.level);
        // Name is changed and focused so the test can see the focus move to the failing control.
        // It can also see that name is not read after the failure.
        dialog.GetDlgItem(kNameEdit)->SetWindowText("changed");
        dialog.GetDlgItem(kNameEdit)->SetFocus();
        PromptRecorder prompts;
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        ASSERT_EQ(1u, prompts.asked.size());
        EXPECT_EQ(c.prompt, prompts.asked[0].text);
        // The prompt uses the application name as its caption, an OK button with the exclamation
        // icon, and the dialog as owner.
        EXPECT_EQ(AfxGetAppName(), prompts.asked[0].caption);
        EXPECT_EQ(MB_OK | MB_ICONEXCLAMATION, prompts.asked[0].type);
        EXPECT_EQ(&dialog, prompts.asked[0].owner);
        EXPECT_EQ(dialog.GetDlgItem(c.focusedControl)->GetWidget(), QApplication::focusWidget());
        // Selected, so that what is typed next replaces it.
        auto* refused = static_cast<QLineEdit*>(dialog.GetDlgItem(c.focusedControl)->GetWidget());
        EXPECT_EQ(refused->text(), refused->selectedText());
        EXPECT_EQ(c.portAfter, dialog.port);
        EXPECT_EQ(c.levelAfter, dialog.level);
        EXPECT_EQ("name", dialog.name);  // after the failure: not read
    }
}

// Clicking OK runs the read. "256" is one past the level maximum of 255, so the check prompts and
// the dialog stays open.
TEST(DataExchange, OkStaysOpenWhenTheReadFails)
{
    ShownTestDialog shown;
    shown.dialog.GetDlgItem(kLevelEdit)->SetWindowText("256");
    PromptRecorder prompts;
    QTest::mouseClick(shown.dialog.GetDlgItem(IDOK)->GetWidget(), Qt::LeftButton);
    EXPECT_TRUE(shown.dialog.IsOpen());
    EXPECT_EQ(std::vector<std::string>{"Enter an integer between 0 and 255."}, prompts.Texts());
}

}  // namespace
