// CDialog: a dialog built from its template in the resource module, run modally (DoModal) or shown
// modeless (Create). Controls are reached by id; their notifications and the menu's commands go
// through the message map to member functions. Enter presses the default button, Escape and the
// close box reach OnCancel; the tab order is the order of the template's controls.
#pragma once

#include "platform/ui/menu.h"
#include "platform/ui/wnd.h"

#include <map>
#include <memory>
#include <vector>

class CDataExchange;
class CDialog;
class QDialog;

// One entry of a message map: a notification code (BN_CLICKED also for menu commands), the
// control or command id, and the member function it calls.
struct MessageMapEntry {
    UINT code;
    int id;
    void (CDialog::*handler)();
    void (CDialog::*notifyHandler)(NMHDR*, LRESULT*);
};

#define DECLARE_MESSAGE_MAP() \
protected:                    \
    const std::vector<MessageMapEntry>& GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass)                                              \
    const std::vector<MessageMapEntry>& theClass::GetMessageMap() const          \
    {                                                                            \
        using ThisClass = theClass;                                              \
        static const std::vector<MessageMapEntry> kEntries = {
#define ON_COMMAND(id, memberFxn) {BN_CLICKED, id, static_cast<void (CDialog::*)()>(&ThisClass::memberFxn), nullptr},
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) {EN_CHANGE, id, static_cast<void (CDialog::*)()>(&ThisClass::memberFxn), nullptr},
#define ON_NOTIFY(code, id, memberFxn) \
    {code, id, nullptr, static_cast<void (CDialog::*)(NMHDR*, LRESULT*)>(&ThisClass::memberFxn)},
#define END_MESSAGE_MAP() \
    };                    \
    return kEntries;       \
    }

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; returns the value given to EndDialog, -1 when it could not be made.
    INT_PTR DoModal();
    // Shows the dialog without a modal loop (tests, pictures); EndDialog hides it. FALSE when it
    // could not be made.
    BOOL Create(CWnd* parent = nullptr);
    void DestroyWindow();
    // Closes the dialog with the result (DoModal's value).
    void EndDialog(int result);
    bool IsOpen() const { return window != nullptr && !ended; }
    int GetResult() const { return result; }

    // Exchanges the members with the controls; FALSE when a read or check failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // The control with that id, or null.
    CWnd* GetDlgItem(int controlId);
    // Binds control to the dialog's control with that id.
    BOOL SubclassDlgItem(int controlId, CWnd& control);
    // The dialog's menu bar, or null when it has none.
    CMenu* GetMenu();
    void SetIcon(HICON icon, BOOL big);
    QDialog* GetDialogWindow() const { return window; }

    // The layer's own: a control's notification or a command reaches the message map; unmapped
    // IDOK and IDCANCEL reach OnOK and OnCancel.
    void RouteNotification(UINT code, int id);

protected:
    // Exchanges the members into the controls; TRUE: the focus goes to the first tab stop.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange*) {}
    // Reads the members and closes with IDOK when that succeeded.
    virtual void OnOK();
    // Closes with IDCANCEL.
    virtual void OnCancel();
    virtual const std::vector<MessageMapEntry>& GetMessageMap() const;

    const UINT templateId;
    CWnd* const parentWindow;

private:
    bool Build(CWnd* parent);
    void Open();
    void FocusFirstTabStop();

    QDialog* window = nullptr;
    std::map<int, std::unique_ptr<CWnd>> items;
    std::vector<CWnd*> subclassed;
    std::unique_ptr<CMenu> menu;
    bool ended = false;
    int result = -1;
};
