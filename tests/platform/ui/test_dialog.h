// A small dialog of every control kind, with members exchanged with its controls, a menu and a
// message map that counts what reached it.
#pragma once

#include "platform/ui/data_exchange.h"
#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/ip_address_ctrl.h"
#include "platform/ui/list_ctrl.h"
#include "platform/ui/resource_module.h"

#include <QDialog>

#include <string>

// These ids are shared between the resource module below and the tests that look controls,
// commands and resources up by id.
enum TestIds : int {
    kTestDialog = 300,
    kTestMenu = 301,
    kPortEdit = 1001,
    kLevelEdit = 1002,
    kNameEdit = 1003,
    kSecretEdit = 1004,
    kEnabledCheck = 1005,
    kAddButton = 1006,
    kList = 1007,
    kAddress = 1008,
    kNotesEdit = 1009,
    kTitleStatic = 1010,
    kSaveCommand = 40001,
    kOpenCommand = 40002,
};

// Built once, on the first call, as a function-local static and returned by reference, so the
// module stays alive while it is set as the resource handle. Its parts are the string table, the
// dialog template, the menu, the bitmaps and the icons. Control order in the template is the tab
// order.
inline const ResourceModule& TestResources()
{
    // A 2×2 XPM image with two colours and one character per pixel. It serves as bitmap 7 and as
    // icon 8.
    static const char* const kDot[] = {"2 2 2 1", ". c #000000", "# c #FFFFFF", ".#", "#."};
    static const ResourceModule module{
        {{1, "first string"}, {2, "zweite Zeichenkette \xE2\x80\xA2"}},
        {{kTestDialog, "Test Dialog", 200, 160, "Tahoma", 8, WS_SYSMENU, kTestMenu,
          {{kTitleStatic, ControlKind::Static, "Title", 0, 5, 5, 100, 8},
           {IDC_STATIC, ControlKind::GroupBox, "Group", 0, 2, 15, 196, 60},
           {kPortEdit, ControlKind::Edit, "", WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, 10, 25, 40, 14},
           {kLevelEdit, ControlKind::Edit, "", WS_TABSTOP | ES_AUTOHSCROLL, 60, 25, 40, 14},
           {kNameEdit, ControlKind::Edit, "", WS_TABSTOP | ES_AUTOHSCROLL, 110, 25, 80, 14},
           {kSecretEdit, ControlKind::Edit, "", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 10, 45, 80, 14},
           {kEnabledCheck, ControlKind::CheckBox, "&Enabled", WS_TABSTOP, 110, 45, 60, 10},
           {kList, ControlKind::ListView, "", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL, 10, 80, 180, 40},
           {kAddress, ControlKind::IpAddress, "", WS_TABSTOP, 10, 122, 100, 14},
           {kNotesEdit, ControlKind::Edit, "", ES_MULTILINE | ES_READONLY, 120, 122, 70, 14},
           {IDC_STATIC, ControlKind::Picture, "", 0, 180, 2, 10, 10, 7},
           {kAddButton, ControlKind::PushButton, "&Add", WS_TABSTOP, 10, 140, 50, 14},
           {IDOK, ControlKind::DefPushButton, "OK", WS_TABSTOP, 80, 140, 50, 14},
           {IDCANCEL, ControlKind::PushButton, "Cancel", WS_TABSTOP, 140, 140, 50, 14}}}},
        {{kTestMenu, {{"&File", 0, {{"&Save", kSaveCommand, {}}, {"", 0, {}}, {"&Open", kOpenCommand, {}}}}}}},
        {{7, kDot}},
        {{8, kDot}},
    };
    return module;
}

class TestDialog : public CDialog {
public:
    TestDialog() : CDialog(kTestDialog) {}

    // Controls are attached first, then each value is read in turn. Port is exchanged and checked
    // before level, so a failure on port stops the exchange before level, name and enabled are
    // read.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, kList, list);
        DDX_Control(dx, kAddress, address);
        DDX_Control(dx, kSecretEdit, secretEdit);
        DDX_Text(dx, kPortEdit, port);
        // Each check directly follows its DDX_Text, so a failed check prompts and focuses that
        // same control.
        DDV_MinMaxUInt(dx, port, 0, 65535);
        DDX_Text(dx, kLevelEdit, level);
        DDV_MinMaxInt(dx, level, 0, 255);
        DDX_Text(dx, kNameEdit, name);
        DDX_Check(dx, kEnabledCheck, enabled);
    }

    void OnChangePort() { ++portChanges; }
    void OnAdd() { ++adds; }
    void OnSave() { ++saves; }
    // The message position is in screen coordinates. It is converted to list client coordinates
    // before the hit test that finds the double-clicked row.
    void OnDblClkList(NMHDR* header, LRESULT* result)
    {
        POINT point{GET_X_LPARAM(GetMessagePos()), GET_Y_LPARAM(GetMessagePos())};
        list.ScreenToClient(&point);
        doubleClickedRows.push_back(list.HitTest(point));
        notifiedId = static_cast<int>(header->idFrom);
        *result = 0;
    }

    using CDialog::OnInitDialog;

    // These starting values are what the tests expect to see in the controls after Create.
    UINT port = 80;
    int level = 5;
    std::string name = "name";
    BOOL enabled = TRUE;
    CListCtrl list;
    CIPAddressCtrl address;
    CEdit secretEdit;

    // Each counter is raised by the handler that the message map routes to it.
    int portChanges = 0;
    int adds = 0;
    int saves = 0;
    std::vector<int> doubleClickedRows;
    int notifiedId = 0;

    DECLARE_MESSAGE_MAP()
};

// Each test program includes this header once.
BEGIN_MESSAGE_MAP(TestDialog)
ON_EN_CHANGE(kPortEdit, OnChangePort)
ON_BN_CLICKED(kAddButton, OnAdd)
ON_COMMAND(kSaveCommand, OnSave)
ON_NOTIFY(NM_DBLCLK, kList, OnDblClkList)
END_MESSAGE_MAP()

// The test dialog shown modeless with the test resources.
class ShownTestDialog {
public:
    // The resource handle is set before Create so that Create can find kTestDialog. The destructor
    // body runs before the dialog member is destroyed, so the handle is cleared while the dialog
    // still exists.
    ShownTestDialog()
    {
        AfxSetResourceHandle(&TestResources());
        dialog.Create();
    }
    ~ShownTestDialog() { AfxSetResourceHandle(nullptr); }

    TestDialog dialog;
};
