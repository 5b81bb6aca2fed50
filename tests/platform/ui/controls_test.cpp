// The controls behind their MFC-shaped calls: the list view in report mode, the IP-address
// control, the password edit and pictures.
#include "tests/platform/ui/test_dialog.h"

#include "platform/ui/ip_address_widget.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

QTreeWidget* Tree(CListCtrl& list)
{
    return static_cast<QTreeWidget*>(list.GetWidget());
}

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
    QTest::mouseDClick(rows, Qt::LeftButton, {}, QPoint(rect.left + 5, rect.bottom + 8));
    EXPECT_EQ((std::vector<int>{1, -1}), dialog.doubleClickedRows);
    EXPECT_EQ(kList, dialog.notifiedId);
}

TEST(IpAddressCtrl, BlankFieldsReadAsZero)
{
    ShownTestDialog shown;
    CIPAddressCtrl& address = shown.dialog.address;
    DWORD value = 1;
    EXPECT_TRUE(address.IsBlank());
    EXPECT_EQ(0, address.GetAddress(value));
    EXPECT_EQ(0u, value);
    address.SetAddress(0x0A000105);
    EXPECT_EQ(4, address.GetAddress(value));
    EXPECT_EQ(0x0A000105u, value);

    address.ClearAddress();
    QWidget* firstField = shown.dialog.GetDlgItem(kAddress)->GetWidget()->focusProxy();
    ASSERT_NE(nullptr, firstField);
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    firstField->setFocus();
    for (char typed : std::string("192.168"))
        QTest::keyClick(QApplication::focusWidget(), typed);
    EXPECT_EQ(2, address.GetAddress(value));
    EXPECT_EQ(0xC0A80000u, value);
}

struct TypedAddress {
    const char* keys;
    const char* fields[4];
    int focusedField;
};

// Digits go into the focused field; a dot after digits or a third digit moves on to the next
// field; a digit or character that would not give an octet 0..255 is refused.
TEST(IpAddressCtrl, TakesKeysAsThePlatformsControlDoes)
{
    const TypedAddress cases[] = {
        {"10.0.0.5", {"10", "0", "0", "5"}, 3},
        {"192168", {"192", "168", "", ""}, 2},
        {"256", {"25", "", "", ""}, 0},
        {"25.300", {"25", "30", "", ""}, 1},
        {"999", {"99", "", "", ""}, 0},
        {".1", {"1", "", "", ""}, 0},
        {"1..2", {"1", "2", "", ""}, 1},
        {"1a-+ 2", {"12", "", "", ""}, 0},
        {"1.2.3.4.5", {"1", "2", "3", "45"}, 3},
        {"1.2.3.255", {"1", "2", "3", "255"}, 3},
        {"1.2.3.2567", {"1", "2", "3", "25"}, 3},
    };
    ShownTestDialog shown;
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown.dialog.GetDialogWindow()));
    auto* control = static_cast<IpAddressWidget*>(shown.dialog.GetDlgItem(kAddress)->GetWidget());
    for (const TypedAddress& c : cases) {
        SCOPED_TRACE(c.keys);
        shown.dialog.address.ClearAddress();
        control->fields[0]->setFocus();
        for (char typed : std::string(c.keys))
            QTest::keyClick(QApplication::focusWidget(), typed);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.fields[i], control->fields[i]->text().toStdString()) << "field " << i;
        EXPECT_EQ(control->fields[c.focusedField], QApplication::focusWidget());
    }
}

TEST(Edit, APasswordEditDrawsEveryCharacterAsItsPasswordChar)
{
    ShownTestDialog shown;
    CEdit& secret = shown.dialog.secretEdit;
    secret.SetPasswordChar(0x2022);
    EXPECT_EQ(0x2022u, secret.GetPasswordChar());
    secret.SetWindowText("s3cr\xC3\xA9t");
    EXPECT_EQ(QString(6, QChar(0x2022)), static_cast<QLineEdit*>(secret.GetWidget())->displayText());
    EXPECT_EQ("s3cr\xC3\xA9t", secret.GetWindowText());
}

TEST(Static, APictureShowsItsBitmap)
{
    ShownTestDialog shown;
    CStatic picture;
    picture.Attach(shown.dialog.GetDlgItem(kTitleStatic)->GetWidget(), kTitleStatic, &shown.dialog);
    EXPECT_EQ(nullptr, picture.SetBitmap(LoadBitmap(AfxGetResourceHandle(), 7)));
    EXPECT_EQ(QSize(2, 2), static_cast<QLabel*>(picture.GetWidget())->pixmap().size());
    EXPECT_EQ(LoadBitmap(AfxGetResourceHandle(), 7), picture.SetBitmap(nullptr));
}

}  // namespace
