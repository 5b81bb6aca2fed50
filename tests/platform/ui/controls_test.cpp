// The controls behind their MFC-shaped calls: the list view in report mode, the IP-address
// control, the password edit and pictures.
#include "tests/platform/ui/prompt_recorder.h"
#include "tests/platform/ui/test_dialog.h"

#include "platform/ui/ip_address_widget.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

// The list's widget is a QTreeWidget, reached here for item alignment and for clicks on its
// viewport.
QTreeWidget* Tree(CListCtrl& list)
{
    return static_cast<QTreeWidget*>(list.GetWidget());
}

// Two columns, Address 100 wide and Loaded 50 wide and centred; rows are appended at GetItemCount,
// so row i reads 10.0.0.i, with yes on even rows and no on odd ones.
void FillList(CListCtrl& list, int rows)
{
    list.InsertColumn(0, "Address", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Loaded", LVCFMT_CENTER, 50);
    for (int i = 0; i < rows; ++i) {
        const int row = list.InsertItem(list.GetItemCount(), "10.0.0." + std::to_string(i));
        list.SetItemText(row, 1, i % 2 == 0 ? "yes" : "no");
    }
}

TEST(ListCtrl, ColumnsAndRowsHoldTheirTexts)
{
    ShownTestDialog shown;
    CListCtrl& list = shown.dialog.list;
    FillList(list, 3);
    EXPECT_EQ(2, list.GetColumnCount());
    EXPECT_EQ("Loaded", list.GetColumnHeading(1));
    EXPECT_EQ(50, list.GetColumnWidth(1));
    EXPECT_EQ(LVCFMT_CENTER, list.GetColumnFormat(1));
    // LVCFMT_CENTER shows as horizontal centre alignment on the tree item's column.
    EXPECT_EQ(Qt::AlignHCenter, Tree(list)->topLevelItem(0)->textAlignment(1) & Qt::AlignHorizontal_Mask);
    EXPECT_EQ(3, list.GetItemCount());
    EXPECT_EQ(0, list.InsertItem(0, "first"));
    EXPECT_EQ("first", list.GetItemText(0, 0));
    EXPECT_EQ("10.0.0.0", list.GetItemText(1, 0));
    EXPECT_EQ("yes", list.GetItemText(1, 1));
    EXPECT_TRUE(list.DeleteItem(0));
    EXPECT_FALSE(list.DeleteItem(7));
    EXPECT_EQ("10.0.0.0", list.GetItemText(0, 0));
    EXPECT_FALSE(list.SetItemText(0, 2, "beyond the columns"));
    EXPECT_TRUE(list.DeleteAllItems());
    EXPECT_EQ(0, list.GetItemCount());
}

TEST(ListCtrl, AClickSelectsOneRowAndGetNextItemFindsIt)
{
    ShownTestDialog shown;
    CListCtrl& list = shown.dialog.list;
    FillList(list, 3);
    EXPECT_EQ(-1, list.GetNextItem(-1, LVNI_SELECTED));
    RECT rect{};
    // Rows 2 then 1: the second click must replace the first selection, and GetNextItem from the
    // selected row returning -1 shows that only one row is selected.
    for (int row : {2, 1}) {
        ASSERT_TRUE(list.GetItemRect(row, &rect));
        QTest::mouseClick(Tree(list)->viewport(), Qt::LeftButton, {}, QPoint(rect.left + 5, (rect.top + rect.bottom) / 2));
        EXPECT_EQ(row, list.GetNextItem(-1, LVNI_SELECTED));
        EXPECT_EQ(-1, list.GetNextItem(row, LVNI_SELECTED));
    }
}

TEST(ListCtrl, HitTestAndPageFollowTheRowRectangles)
{
    ShownTestDialog shown;
    CListCtrl& list = shown.dialog.list;
    FillList(list, 2);
    RECT first{};
    RECT second{};
    ASSERT_TRUE(list.GetItemRect(0, &first));
    ASSERT_TRUE(list.GetItemRect(1, &second));
    EXPECT_EQ(first.bottom, second.top);
    // Rows lie edge to edge and span at least the 150 px of both columns; a point one pixel below
    // the last row hits nothing, and with two rows row 2 has no rectangle.
    EXPECT_GE(first.right - first.left, 150);
    EXPECT_EQ(0, list.HitTest(POINT{first.left + 3, first.top + 1}));
    EXPECT_EQ(1, list.HitTest(POINT{second.left + 3, second.bottom - 1}));
    EXPECT_EQ(-1, list.HitTest(POINT{second.left + 3, second.bottom + 1}));
    EXPECT_EQ(0, list.GetTopIndex());
    EXPECT_GE(list.GetCountPerPage(), 1);
    EXPECT_FALSE(list.GetItemRect(2, &first));
}

TEST(ListCtrl, ADoubleClickNotifiesWithItsScreenPosition)
{
    ShownTestDialog shown;
    TestDialog& dialog = shown.dialog;
    FillList(dialog.list, 2);
    RECT rect{};
    ASSERT_TRUE(dialog.list.GetItemRect(1, &rect));
    QWidget* rows = Tree(dialog.list)->viewport();
    QTest::mouseDClick(rows, Qt::LeftButton, {}, QPoint(rect.left + 5, (rect.top + rect.bottom) / 2));
    // Eight pixels below row 1 is under the last of the two rows, so this double click reports -1;
    // both notifications carry the list's id.
    QTest::mouseDClick(rows, Qt::LeftButton, {}, QPoint(rect.left + 5, rect.bottom + 8));
    EXPECT_EQ((std::vector<int>{1, -1}), dialog.doubleClickedRows);
    EXPECT_EQ(kList, dialog.notifiedId);
}

TEST(IpAddressCtrl, BlankFieldsReadAsZero)
{
    ShownTestDialog shown;
    CIPAddressCtrl& address = shown.dialog.address;
    // Starts at 1 so that a read leaving it untouched would show.
    DWORD value = 1;
    EXPECT_TRUE(address.IsBlank());
    // GetAddress returns how many fields hold digits, 0 while all are blank.
    EXPECT_EQ(0, address.GetAddress(value));
    EXPECT_EQ(0u, value);
    address.SetAddress(0x0A000105);
    EXPECT_EQ(4, address.GetAddress(value));
    EXPECT_EQ(0x0A000105u, value);

    address.ClearAddress();
    QWidget* firstField = shown.dialog.GetDlgItem(kAddress)->GetWidget()->focusProxy();
    ASSERT_NE(nullptr, firstField);
    // Key clicks go to the focus widget, which follows setFocus only once the dialog window is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    firstField->setFocus();
    for (char typed : std::string("192.168"))
        QTest::keyClick(QApplication::focusWidget(), typed);
    // Two fields hold digits; the blank ones read as zero and the first field is the highest byte,
    // giving 0xC0A80000.
    EXPECT_EQ(2, address.GetAddress(value));
    EXPECT_EQ(0xC0A80000u, value);
}

// Each key to the widget that has the focus when it is pressed, as a person types.
void TypeKeys(const std::string& keys)
{
    for (char typed : keys)
        QTest::keyClick(QApplication::focusWidget(), typed);
}

// One typing case: the keys, each field's text afterwards, the index of the field left with the
// focus and the expected clamp prompt.
struct TypedAddress {
    const char* keys;
    const char* fields[4];
    int focusedField;
    const char* prompt;  // the clamp's, or null
};

// Digits go into the focused field, which moves on after three digits; a dot moves on from a field
// with digits, except right after such a move and in the last field; a field above 255, whichever
// field it is, is held to 255 with a prompt and keeps the focus; other keys are refused.
TEST(IpAddressCtrl, TakesKeysAsThePlatformsControlDoes)
{
    const char* const kClamped300 = "300 is not a valid entry. Please specify a value between 0 and 255.";
    const char* const kClamped999 = "999 is not a valid entry. Please specify a value between 0 and 255.";
    // For example 192168 fills field 0 with 192 and moves on, fills 168 and moves on again,
    // leaving the focus on field 2; 1.2.3.2554 refuses the fourth digit in the full last field,
    // and 1.2.3.4.5 ignores the last dot, so 4 and 5 join as 45.
    const TypedAddress cases[] = {
        {"10.0.0.5", {"10", "0", "0", "5"}, 3, nullptr},
        {"127.0.0.1", {"127", "0", "0", "1"}, 3, nullptr},
        {"10.20.30.40", {"10", "20", "30", "40"}, 3, nullptr},
        {"192.168.1.1", {"192", "168", "1", "1"}, 3, nullptr},
        {"172.16.254.3", {"172", "16", "254", "3"}, 3, nullptr},
        {"255.255.255.255", {"255", "255", "255", "255"}, 3, nullptr},
        {"192168", {"192", "168", "", ""}, 2, nullptr},
        {"25.300", {"25", "255", "", ""}, 1, kClamped300},
        {"999", {"255", "", "", ""}, 0, kClamped999},
        {"300", {"255", "", "", ""}, 0, kClamped300},
        {"300.1.1.1", {"255", "1", "1", "1"}, 3, kClamped300},
        {"2.999.1.1", {"2", "255", "1", "1"}, 3, kClamped999},
        {"1.2.300.4", {"1", "2", "255", "4"}, 3, kClamped300},
        {"1.2.3.300", {"1", "2", "3", "255"}, 3, kClamped300},
        {"30.1.2.3", {"30", "1", "2", "3"}, 3, nullptr},
        {"256", {"255", "", "", ""}, 0, "256 is not a valid entry. Please specify a value between 0 and 255."},
        {"1.2.3.259", {"1", "2", "3", "255"}, 3, "259 is not a valid entry. Please specify a value between 0 and 255."},
        {".1", {"1", "", "", ""}, 0, nullptr},
        {"1..2", {"1", "2", "", ""}, 1, nullptr},
        {"1a-+ 2", {"12", "", "", ""}, 0, nullptr},
        {"1.2.3.4.5", {"1", "2", "3", "45"}, 3, nullptr},
        {"1.2.3.2554", {"1", "2", "3", "255"}, 3, nullptr},
    };
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    auto* control = static_cast<IpAddressWidget*>(shown.dialog.GetDlgItem(kAddress)->GetWidget());
    for (const TypedAddress& c : cases) {
        SCOPED_TRACE(c.keys);
        // A fresh recorder per case, and the control cleared with the focus back on field 0, so no
        // case sees another's prompts or digits.
        PromptRecorder prompts;
        shown.dialog.address.ClearAddress();
        control->fields[0]->setFocus();
        TypeKeys(c.keys);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.fields[i], control->fields[i]->text().toStdString()) << "field " << i;
        EXPECT_EQ(control->fields[c.focusedField], QApplication::focusWidget());
        EXPECT_EQ(c.prompt != nullptr ? std::vector<std::string>{c.prompt} : std::vector<std::string>{}, prompts.Texts());
        if (c.prompt != nullptr) {
            // The clamp prompt is an OK box with the exclamation icon, owned by the dialog.
            EXPECT_EQ(MB_OK | MB_ICONEXCLAMATION, prompts.asked[0].type);
            EXPECT_EQ(&shown.dialog, prompts.asked[0].owner);
        }
        // A field just held to 255 is selected, so that the next digit replaces it.
        if (c.prompt != nullptr && std::string(c.fields[c.focusedField]) == "255") {
            EXPECT_EQ("255", control->fields[c.focusedField]->selectedText().toStdString());
        }
    }
}

TEST(IpAddressCtrl, FocusFromTheKeyboardSelectsTheFieldSoTypingReplacesTheAddress)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    CIPAddressCtrl& address = shown.dialog.address;
    auto* control = static_cast<IpAddressWidget*>(address.GetWidget());
    address.SetAddress(0x0A000005);
    EXPECT_EQ("10.0.0.5", address.GetWindowText());
    // One tab stop: Tab from the list lands in the first field, Tab from there leaves the control.
    shown.dialog.GetDlgItem(kList)->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(control->fields[0], QApplication::focusWidget());
    TypeKeys("192.168.1.1");
    EXPECT_EQ("192.168.1.1", address.GetWindowText());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(shown.dialog.GetDlgItem(kAddButton)->GetWidget(), QApplication::focusWidget());
    // Shift+Tab from the next control, and from any field, goes to the first field, then out.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(control->fields[0], QApplication::focusWidget());
    TypeKeys("172.16.254.3");
    EXPECT_EQ("172.16.254.3", address.GetWindowText());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(shown.dialog.GetDlgItem(kList)->GetWidget(), QApplication::focusWidget());

    address.ClearAddress();
    EXPECT_EQ("0.0.0.0", address.GetWindowText());
}

// A key pressed in field from, and the field expected to have the focus afterwards.
struct FieldMove {
    Qt::Key key;
    int from;
    int to;
};

// The arrows at a field's edge, Home and End move between the fields, each time selecting the
// field that gets the focus.
TEST(IpAddressCtrl, EditingKeysMoveBetweenTheFields)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    auto* control = static_cast<IpAddressWidget*>(shown.dialog.GetDlgItem(kAddress)->GetWidget());
    shown.dialog.address.SetAddress(0x01020304);
    // The fields hold one digit each; Right in field 0 first stays there and then moves to field
    // 1, so only a press at the field's edge crosses, and Left does the same back; Left in field 0
    // has nowhere to go.
    const FieldMove kMoves[] = {
        {Qt::Key_End, 0, 3},  {Qt::Key_Home, 3, 0}, {Qt::Key_Right, 0, 0}, {Qt::Key_Right, 0, 1},
        {Qt::Key_Left, 1, 1}, {Qt::Key_Left, 1, 0}, {Qt::Key_Left, 0, 0},
    };
    // Each move starts in the field the previous one ended in, which the ASSERT checks before the
    // key is pressed.
    control->fields[0]->setFocus();
    for (const FieldMove& move : kMoves) {
        SCOPED_TRACE(::testing::Message() << move.key << " from " << move.from);
        ASSERT_EQ(control->fields[move.from], QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), move.key);
        EXPECT_EQ(control->fields[move.to], QApplication::focusWidget());
        // Only a move to another field must leave that field's whole text selected.
        if (move.to != move.from) {
            EXPECT_EQ(control->fields[move.to]->text(), control->fields[move.to]->selectedText());
        }
    }
}

// Backspace erases one character, or the selection; from an empty field it goes to the end of the
// previous field, whose digits stay unselected, and the next press erases its last digit.
TEST(IpAddressCtrl, BackspaceErasesOneCharacterAndCrossesIntoTheEndOfThePreviousField)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    auto* control = static_cast<IpAddressWidget*>(shown.dialog.GetDlgItem(kAddress)->GetWidget());
    shown.dialog.address.SetAddress(0x0AC81E28);  // 10.200.30.40
    control->fields[2]->setFocus();
    // One press empties the field that held 30.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ("", control->fields[2]->text().toStdString());
    EXPECT_EQ(control->fields[2], QApplication::focusWidget());
    // From the empty field, Backspace goes to field 1 with the caret after its three digits and
    // nothing selected, so the next press erases only the last one, 200 becoming 20.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    ASSERT_EQ(control->fields[1], QApplication::focusWidget());
    EXPECT_EQ("", control->fields[1]->selectedText().toStdString());
    EXPECT_EQ(3, control->fields[1]->cursorPosition());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ("20", control->fields[1]->text().toStdString());
    // 5 makes field 1 205, three digits, so the focus moves on; the dot right after that move is
    // ignored and 7 goes into field 2, giving 10.205.7.40.
    TypeKeys("5.7");
    EXPECT_EQ("10.205.7.40", shown.dialog.address.GetWindowText());
    // Across two empty fields, back to the end of the first.
    shown.dialog.address.ClearAddress();
    control->fields[0]->setFocus();
    TypeKeys("12.");
    EXPECT_EQ(control->fields[1], QApplication::focusWidget());
    // The first press crosses from the empty field 1 to the end of 12, the second erases the 2.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ("1", control->fields[0]->text().toStdString());
    EXPECT_EQ(control->fields[0], QApplication::focusWidget());
}

// The first click into a field selects it, as entering it by the keyboard does, so that what is
// typed next replaces its digits; a further click places the caret.
TEST(IpAddressCtrl, AClickIntoAFieldSelectsItSoTypingReplacesIt)
{
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    CIPAddressCtrl& address = shown.dialog.address;
    auto* control = static_cast<IpAddressWidget*>(address.GetWidget());
    // At x = 1 a click that places the caret puts it at position 0, which the last check relies
    // on.
    const auto clickAtLeftEdge = [](QLineEdit* field) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(1, field->height() / 2));
    };
    // Into the field that has the focus already, as when the dialog opens.
    address.SetAddress(0);
    control->fields[0]->setFocus();
    // Even with the focus already in the field, the first click selects its 0.
    clickAtLeftEdge(control->fields[0]);
    EXPECT_EQ("0", control->fields[0]->selectedText().toStdString());
    TypeKeys("1.2.3.4");
    EXPECT_EQ("1.2.3.4", address.GetWindowText());
    // Into another field from elsewhere in the dialog.
    shown.dialog.GetDlgItem(kList)->SetFocus();
    clickAtLeftEdge(control->fields[2]);
    EXPECT_EQ(control->fields[2], QApplication::focusWidget());
    EXPECT_EQ("3", control->fields[2]->selectedText().toStdString());
    TypeKeys("9");
    EXPECT_EQ("1.2.9.4", address.GetWindowText());
    // A second click places the caret.
    clickAtLeftEdge(control->fields[2]);
    EXPECT_FALSE(control->fields[2]->hasSelectedText());
    EXPECT_EQ(0, control->fields[2]->cursorPosition());
    TypeKeys("1");
    EXPECT_EQ("1.2.19.4", address.GetWindowText());
}

// A paste case: the clipboard text, the field that has the focus, the paste key and modifier, and
// the whole address expected afterwards.
struct PasteCase {
    const char* clipboard;
    int field;
    Qt::Key key;
    Qt::KeyboardModifier modifier;
    const char* address;  // after the paste
};

TEST(IpAddressCtrl, PastingADottedAddressFillsEveryField)
{
    const PasteCase cases[] = {
        {" 192.168.10.20 ", 2, Qt::Key_V, Qt::ControlModifier, "192.168.10.20"},
        {"10.0.x.1", 2, Qt::Key_V, Qt::ControlModifier, "192.168.10.20"},  // no address: nothing changes
        // Digits go into the field; more than 255 is held there with the prompt.
        {"300", 1, Qt::Key_Insert, Qt::ShiftModifier, "192.255.10.20"},
        {"1.2.3.999", 1, Qt::Key_V, Qt::ControlModifier, "1.2.3.255"},
    };
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    auto* control = static_cast<IpAddressWidget*>(shown.dialog.GetDlgItem(kAddress)->GetWidget());
    // One recorder for the whole test, so the prompts from both clamped pastes gather and are
    // checked together at the end, in order.
    PromptRecorder prompts;
    shown.dialog.address.SetAddress(0x01020304);
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.clipboard);
        QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clipboard));
        control->fields[c.field]->setFocus();
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifier);
        EXPECT_EQ(c.address, shown.dialog.address.GetWindowText());
    }
    // The field's menu pastes the same way.
    QGuiApplication::clipboard()->setText(QStringLiteral("10.1.2.3"));
    // A keyboard-reason context menu event opens the field's menu at a point inside it; the test
    // then waits until the popup exists before searching its actions.
    QContextMenuEvent menuRequest(QContextMenuEvent::Keyboard, QPoint(2, 2), control->fields[0]->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(control->fields[0], &menuRequest);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QAction* paste = nullptr;
    // startsWith lets text after the &Paste label, such as a shortcut, still match.
    for (QAction* action : QApplication::activePopupWidget()->actions())
        if (action->text().startsWith(QStringLiteral("&Paste")))
            paste = action;
    ASSERT_NE(nullptr, paste);
    paste->trigger();
    // The popup is closed after the trigger so that no menu stays open after the test.
    QApplication::activePopupWidget()->close();
    EXPECT_EQ("10.1.2.3", shown.dialog.address.GetWindowText());
    EXPECT_EQ((std::vector<std::string>{"300 is not a valid entry. Please specify a value between 0 and 255.",
                                        "999 is not a valid entry. Please specify a value between 0 and 255."}),
              prompts.Texts());
}

TEST(Edit, APasswordEditDrawsEveryCharacterAsItsPasswordChar)
{
    ShownTestDialog shown;
    CEdit& secret = shown.dialog.secretEdit;
    secret.SetPasswordChar(0x2022);
    EXPECT_EQ(0x2022u, secret.GetPasswordChar());
    // These seven bytes of UTF-8 make six characters, so the mask counts characters rather than
    // bytes, while GetWindowText returns the same bytes.
    secret.SetWindowText("s3cr\xC3\xA9t");
    EXPECT_EQ(QString(6, QChar(0x2022)), static_cast<QLineEdit*>(secret.GetWidget())->displayText());
    EXPECT_EQ("s3cr\xC3\xA9t", secret.GetWindowText());
}

TEST(Static, APictureShowsItsBitmap)
{
    ShownTestDialog shown;
    CStatic picture;
    // The picture wraps the dialog's title static under that id, with the dialog as its owner.
    picture.Attach(shown.dialog.GetDlgItem(kTitleStatic)->GetWidget(), kTitleStatic, &shown.dialog);
    // SetBitmap returns the bitmap it replaced: none at first, then the loaded one when cleared;
    // the last check holds only because the two LoadBitmap calls give equal handles.
    EXPECT_EQ(nullptr, picture.SetBitmap(LoadBitmap(AfxGetResourceHandle(), 7)));
    EXPECT_EQ(QSize(2, 2), static_cast<QLabel*>(picture.GetWidget())->pixmap().size());
    EXPECT_EQ(LoadBitmap(AfxGetResourceHandle(), 7), picture.SetBitmap(nullptr));
}

}  // namespace
