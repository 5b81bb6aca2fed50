// Dialog data exchange and validation: DDX_* move a member into its control (m_bSaveAndValidate
// false) or read it back and check it (true). A failed read or check prompts with the framework's
// text, puts the focus on the control with its text selected and stops the exchange: later DDX_/DDV_
// calls do nothing.
#pragma once

#include "platform/ui/ui_types.h"

#include <string>

class CDialog;
class CWnd;

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    // The control the next DDV_ call checks.
    void PrepareCtrl(int controlId) { preparedControl = controlId; }
    // Prompts with text, focuses the prepared control, selects its text and stops the exchange.
    void Fail(const std::string& prompt);
    bool Failed() const { return failed; }
    bool Active() const { return !failed; }

    const BOOL m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;

private:
    int preparedControl = 0;
    bool failed = false;
};

void DDX_Control(CDataExchange* dx, int controlId, CWnd& control);
// Unsigned decimal; "Enter a positive integer." when the text is not one.
void DDX_Text(CDataExchange* dx, int controlId, UINT& value);
// Signed decimal; "Enter an integer." when the text is not one.
void DDX_Text(CDataExchange* dx, int controlId, int& value);
void DDX_Text(CDataExchange* dx, int controlId, std::string& value);
void DDX_Check(CDataExchange* dx, int controlId, BOOL& value);
// "Enter an integer between %1 and %2." when value lies outside min..max.
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max);
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);
