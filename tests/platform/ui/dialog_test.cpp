// A dialog built from its template: sizes from dialog units, focus and tab order, the keys and
// the close box, the message map, change notifications and the modal loop.
#include "platform/ui/dialog_units.h"
#include "tests/platform/ui/prompt_recorder.h"
#include "tests/platform/ui/test_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the Qt widget behind the control with this id.
QWidget* Widget(CDialog& dialog, int id)
{
    return dialog.GetDlgItem(id)->GetWidget();
}

// With base units 6 wide and 13 high, x pixels are units * 6 / 4 and y pixels are units * 13 / 8,
// rounded to nearest. For example 10→15, 8→13, 50→75 and 14→22.75→23. Halves round up, as in
// 421→631.5→632 and 332→539.5→540.
TEST(DialogUnits, PixelsFollowTheFontsAverageWidthAndHeight)
{
    const DialogBaseUnits units{6, 13};
    EXPECT_EQ(QRect(15, 13, 75, 23), DialogUnitsToPixels(units, 10, 8, 50, 14));
    EXPECT_EQ(632, DialogUnitsToPixelsX(units, 421));
    EXPECT_EQ(540, DialogUnitsToPixelsY(units, 332));
}

TEST(Dialog, ControlsStandWhereTheTemplatePutsThemInTheDialogFont)
{
    ShownTestDialog shown;
    CDialog& dialog = shown.dialog;
    // The expected rectangles come from the template's dialog units, converted with the base units
    // of the template font, Tahoma 8.
    const DialogBaseUnits units = BaseUnitsOf(DialogFont("Tahoma", 8));
    EXPECT_EQ(DialogUnitsToPixels(units, 10, 25, 40, 14), Widget(dialog, kPortEdit)->geometry());
    EXPECT_EQ(DialogUnitsToPixels(units, 140, 140, 50, 14), Widget(dialog, IDCANCEL)->geometry());
    EXPECT_EQ("Test Dialog", dialog.GetWindowText());
    EXPECT_EQ("Title", dialog.GetDlgItem(kTitleStatic)->GetWindowText());
    EXPECT_EQ(8, dialog.GetDialogWindow()->font().pointSize());
}

TEST(Dialog, OpensWithTheFocusOnTheFirstTabStopAndTabsInTemplateOrder)
{
    ShownTestDialog shown;
    CDialog& dialog = shown.dialog;
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.GetDialogWindow()));
    EXPECT_EQ(Widget(dialog, kPortEdit), QApplication::focusWidget());
    // The focus starts on the port edit, the first WS_TABSTOP control in the template. Tab then
    // walks the later tab stops in template order. The statics, the group box and the notes edit
    // have no WS_TABSTOP and are skipped.
    const int kOrder[] = {kLevelEdit, kNameEdit, kSecretEdit, kEnabledCheck, kList};
    for (int id : kOrder) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(Widget(dialog, id), QApplication::focusWidget()) << id;
    }
}

TEST(Dialog, EnterPressesTheDefaultButtonWhichReadsTheMembersAndCloses)
{
    ShownTestDialog shown;
    TestDialog& dialog = shown.dialog;
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.GetDialogWindow()));
    // Return in a single-line edit presses the OK button, which the template marks as
    // DefPushButton. OK reads the members, so the typed "X" ends up in name, and the dialog closes
    // with IDOK.
    QTest::keyClicks(Widget(dialog, kNameEdit), "X");
    QTest::keyClick(Widget(dialog, kNameEdit), Qt::Key_Return);
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_EQ(IDOK, dialog.GetResult());
    EXPECT_EQ("nameX", dialog.name);
}

TEST(Dialog, EscapeAndTheCloseBoxReachOnCancel)
{
    {
        ShownTestDialog shown;
        // Escape in a control and closing the window from the close box both end the dialog with
        // IDCANCEL.
        QTest::keyClick(Widget(shown.dialog, kLevelEdit), Qt::Key_Escape);
        EXPECT_FALSE(shown.dialog.IsOpen());
        EXPECT_EQ(IDCANCEL, shown.dialog.GetResult());
    }
    {
        ShownTestDialog shown;
        shown.dialog.GetDialogWindow()->close();
        EXPECT_FALSE(shown.dialog.IsOpen());
        EXPECT_EQ(IDCANCEL, shown.dialog.GetResult());
    }
}

TEST(Dialog, AltWithAMnemonicPressesItsButton)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    // Alt+A matches the "&Add" caption and reaches OnAdd through the message map.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
    // The button shows itself pressed for a moment before it clicks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.dialog.adds == 1; }));
    // A plain click reaches the same handler, so the count goes to 2.
    QTest::mouseClick(Widget(shown.dialog, kAddButton), Qt::LeftButton);
    EXPECT_EQ(2, shown.dialog.adds);
}

TEST(Dialog, AltWithAMenusMnemonicOpensThatMenu)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    // Alt+F matches the "&File" menu and opens its popup. S then picks "&Save", whose command
    // reaches OnSave.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QWidget* popup = QApplication::activePopupWidget();
    EXPECT_EQ(shown.dialog.GetMenu()->GetMenuBar()->actions()[0]->menu(), popup);
    QTest::keyClick(popup, Qt::Key_S);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.dialog.saves == 1; }));
}

TEST(Dialog, MenuCommandsReachTheMessageMapAndGrayedItemsAreDisabled)
{
    ShownTestDialog shown;
    CMenu* menu = shown.dialog.GetMenu();
    ASSERT_NE(nullptr, menu);
    QMenuBar* bar = menu->GetMenuBar();
    // The template menu has one top entry, "&File", with three items. The empty entry with id 0
    // becomes the separator between Save and Open.
    ASSERT_EQ(1, bar->actions().size());
    EXPECT_EQ("&File", bar->actions()[0]->text());
    QList<QAction*> items = bar->actions()[0]->menu()->actions();
    ASSERT_EQ(3, items.size());
    EXPECT_TRUE(items[1]->isSeparator());
    items[0]->trigger();
    EXPECT_EQ(1, shown.dialog.saves);

    // EnableMenuItem returns the state held before the call: MF_ENABLED first, then MF_GRAYED. An
    // id that no item has returns kNoMenuItem and changes nothing.
    EXPECT_EQ(MF_ENABLED, menu->EnableMenuItem(kSaveCommand, MF_BYCOMMAND | MF_GRAYED));
    EXPECT_EQ(MF_GRAYED, menu->GetMenuState(kSaveCommand, MF_BYCOMMAND));
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_EQ(MF_GRAYED, menu->EnableMenuItem(kSaveCommand, MF_BYCOMMAND | MF_ENABLED));
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(kNoMenuItem, menu->EnableMenuItem(12345, MF_BYCOMMAND | MF_GRAYED));
}

TEST(Dialog, EditChangesNotifyForTypingAndForTheProgramsOwnText)
{
    ShownTestDialog shown;
    TestDialog& dialog = shown.dialog;
    // Counting starts from here, because the exchange into the controls has already sent at least
    // one change.
    const int afterInit = dialog.portChanges;
    EXPECT_GE(afterInit, 1);  // the exchange into the controls
    // Each typed character is one change, so "12" adds 2. SetWindowText adds one each time, even
    // when the text is the same as before.
    QTest::keyClicks(Widget(dialog, kPortEdit), "12");
    EXPECT_EQ(afterInit + 2, dialog.portChanges);
    dialog.GetDlgItem(kPortEdit)->SetWindowText("8080");
    EXPECT_EQ(afterInit + 3, dialog.portChanges);
    dialog.GetDlgItem(kPortEdit)->SetWindowText("8080");
    EXPECT_EQ(afterInit + 4, dialog.portChanges);
}

TEST(Dialog, TheNumberEditTakesDigitsOnly)
{
    ShownTestDialog shown;
    QWidget* edit = Widget(shown.dialog, kPortEdit);
    // Clearing first leaves only the typed keys in the edit. ES_NUMBER drops 'a' and '-', leaving
    // "443".
    static_cast<QLineEdit*>(edit)->clear();
    QTest::keyClicks(edit, "4a4-3");
    EXPECT_EQ("443", shown.dialog.GetDlgItem(kPortEdit)->GetWindowText());
}

TEST(Dialog, DoModalRunsUntilEndDialogAndDestroysTheWindow)
{
    // DoModal finds the template through the resource handle. The zero-delay timer fires inside
    // the modal loop and presses Escape, which ends the loop with IDCANCEL. After the call, both
    // the dialog window and the attached list widget are gone.
    AfxSetResourceHandle(&TestResources());
    TestDialog dialog;
    QTimer::singleShot(0, [] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(nullptr, modal);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_EQ(nullptr, dialog.GetDialogWindow());
    EXPECT_EQ(nullptr, dialog.list.GetWidget());
    // The handle is reset so that later tests start without a resource module.
    AfxSetResourceHandle(nullptr);
}

TEST(Dialog, MessageBoxesGoThroughTheSeamWithOwnerTextCaptionAndButtons)
{
    ShownTestDialog shown;
    PromptRecorder prompts;
    // Queued answers are used in order, one for each box. They are returned unchanged, whatever
    // buttons the box offers.
    prompts.answers = {IDCANCEL, IDNO};
    EXPECT_EQ(IDCANCEL, shown.dialog.MessageBox("Discard?", "Caption", MB_OKCANCEL));
    EXPECT_EQ(IDNO, shown.dialog.MessageBox("Use it?", "Other", MB_YESNO));
    ASSERT_EQ(2u, prompts.asked.size());
    EXPECT_EQ(&shown.dialog, prompts.asked[0].owner);
    EXPECT_EQ("Discard?", prompts.asked[0].text);
    EXPECT_EQ("Caption", prompts.asked[0].caption);
    EXPECT_EQ(MB_OKCANCEL, prompts.asked[0].type);
    EXPECT_EQ(MB_YESNO, prompts.asked[1].type);
}

// Strings 1 and 2 are in the string table, and the missing 3 loads as an empty string. Picture 7
// is a bitmap. Picture 8 exists only as an icon, so LoadBitmap finds nothing for it.
TEST(Resources, StringsAndPicturesComeFromTheResourceModule)
{
    AfxSetResourceHandle(&TestResources());
    EXPECT_EQ("first string", LoadResourceString(1));
    EXPECT_EQ("zweite Zeichenkette \xE2\x80\xA2", LoadResourceString(2));
    EXPECT_EQ("", LoadResourceString(3));
    EXPECT_NE(nullptr, LoadBitmap(AfxGetResourceHandle(), 7));
    EXPECT_EQ(nullptr, LoadBitmap(AfxGetResourceHandle(), 8));
    EXPECT_NE(nullptr, LoadIcon(AfxGetResourceHandle(), 8));
    AfxSetResourceHandle(nullptr);
}

}  // namespace
