// CWnd: a window or control of a dialog, reached through the Win32-shaped calls the dialog code
// makes. It refers to a Qt widget that its dialog owns; an unattached CWnd does nothing.
#pragma once

#include "platform/ui/ui_types.h"

#include <string>

class QWidget;
class CDialog;

class CWnd {
public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // Text of a window (its caption), a static text, a button or an edit, in UTF-8; an IP-address
    // control's reads as its four numbers. A text that still shows what was set reads back with
    // the bytes that were set, whatever their encoding. Setting an edit's text sends EN_CHANGE to
    // its dialog, as typing does.
    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;

    // Returns whether the window was disabled before.
    BOOL EnableWindow(BOOL enable = TRUE);
    void SetFocus();
    int GetDlgCtrlID() const { return controlId; }

    // A message box owned by this window (platform/ui/prompts.h).
    int MessageBox(const std::string& text, const std::string& caption, UINT type = MB_OK);

    // Screen coordinates into this window's client coordinates (a list view's: its rows' area).
    void ScreenToClient(POINT* point) const;

    // The layer's own: binds the object to a widget of a dialog, or unbinds it.
    void Attach(QWidget* widget, int controlId, CDialog* dialog);
    void Detach() { Attach(nullptr, 0, nullptr); }
    QWidget* GetWidget() const { return widget; }
    CDialog* GetOwnerDialog() const { return dialog; }

protected:
    QWidget* widget = nullptr;
    int controlId = 0;
    CDialog* dialog = nullptr;
};

// The screen position of the mouse event being handled (x in the low, y in the high 16 bits).
DWORD GetMessagePos();
constexpr int GET_X_LPARAM(DWORD position) { return static_cast<int16_t>(position & 0xFFFF); }
constexpr int GET_Y_LPARAM(DWORD position) { return static_cast<int16_t>(position >> 16); }
// Records the screen position of the mouse event being handled.
void SetMessagePos(POINT screen);
