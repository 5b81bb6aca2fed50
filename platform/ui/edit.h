// CEdit, CButton and CStatic: the edit, button and static-text controls of a dialog.
#pragma once

#include "platform/ui/wnd.h"

class CEdit : public CWnd {
public:
    // The character a password edit draws for every character of its text (a Unicode code point).
    void SetPasswordChar(UINT character);
    UINT GetPasswordChar() const;
    // Selects the characters from start up to end; an end of -1 selects to the end of the text.
    void SetSel(int start, int end);
};

class CButton : public CWnd {
public:
    // BST_UNCHECKED (0) or BST_CHECKED (1).
    int GetCheck() const;
    void SetCheck(int check);
};

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

class CStatic : public CWnd {
public:
    // Shows a bitmap or an icon of the resource module; returns the one shown before.
    HBITMAP SetBitmap(HBITMAP bitmap);
    HICON SetIcon(HICON icon);
};
