#include "platform/ui/data_exchange.h"

#include "platform/ui/dialog.h"
#include "platform/ui/edit.h"
#include "platform/ui/prompts.h"
#include "platform/ui/win_app.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

constexpr const char* kParseUIntPrompt = "Enter a positive integer.";
constexpr const char* kParseIntPrompt = "Enter an integer.";

// Decimal digits between optional blanks, with an optional sign when allowSign; the number must lie
// in min..max.
std::optional<int64_t> ParseDecimal(const std::string& text, bool allowSign, int64_t min, int64_t max)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (allowSign && i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    const size_t digits = i;
    int64_t number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        number = number * 10 + (text[i] - '0');
        if (number > max - min + 1)
            return std::nullopt;
    }
    if (i == digits)
        return std::nullopt;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i != text.size())
        return std::nullopt;
    if (negative)
        number = -number;
    if (number < min || number > max)
        return std::nullopt;
    return number;
}

std::string RangePrompt(int64_t min, int64_t max)
{
    return "Enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".";
}

CWnd* Control(CDataExchange* dx, int controlId)
{
    dx->PrepareCtrl(controlId);
    return dx->m_pDlgWnd->GetDlgItem(controlId);
}

template <typename Number>
void ExchangeNumber(CDataExchange* dx, int controlId, Number& value, bool allowSign, int64_t min, int64_t max,
                    const char* prompt)
{
    if (!dx->Active())
        return;
    CWnd* control = Control(dx, controlId);
    if (control == nullptr)
        return;
    if (!dx->m_bSaveAndValidate) {
        control->SetWindowText(std::to_string(value));
        return;
    }
    const std::optional<int64_t> number = ParseDecimal(control->GetWindowText(), allowSign, min, max);
    if (!number) {
        dx->Fail(prompt);
        return;
    }
    value = static_cast<Number>(*number);
}

}  // namespace

void CDataExchange::Fail(const std::string& prompt)
{
    ShowMessageBox(m_pDlgWnd, prompt, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    if (CWnd* control = m_pDlgWnd->GetDlgItem(preparedControl)) {
        control->SetFocus();
        // The refused text is selected, so that what is typed next replaces it.
        CEdit edit;
        edit.Attach(control->GetWidget(), preparedControl, m_pDlgWnd);
        edit.SetSel(0, -1);
    }
    failed = true;
}

void DDX_Control(CDataExchange* dx, int controlId, CWnd& control)
{
    if (dx->Active())
        dx->m_pDlgWnd->SubclassDlgItem(controlId, control);
}

void DDX_Text(CDataExchange* dx, int controlId, UINT& value)
{
    ExchangeNumber(dx, controlId, value, false, 0, UINT32_MAX, kParseUIntPrompt);
}

void DDX_Text(CDataExchange* dx, int controlId, int& value)
{
    ExchangeNumber(dx, controlId, value, true, INT32_MIN, INT32_MAX, kParseIntPrompt);
}

void DDX_Text(CDataExchange* dx, int controlId, std::string& value)
{
    if (!dx->Active())
        return;
    CWnd* control = Control(dx, controlId);
    if (control == nullptr)
        return;
    if (dx->m_bSaveAndValidate)
        value = control->GetWindowText();
    else
        control->SetWindowText(value);
}

void DDX_Check(CDataExchange* dx, int controlId, BOOL& value)
{
    if (!dx->Active())
        return;
    CWnd* control = Control(dx, controlId);
    if (control == nullptr)
        return;
    CButton button;
    button.Attach(control->GetWidget(), controlId, dx->m_pDlgWnd);
    if (dx->m_bSaveAndValidate)
        value = button.GetCheck();
    else
        button.SetCheck(value != FALSE ? BST_CHECKED : BST_UNCHECKED);
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT min, UINT max)
{
    if (dx->Active() && dx->m_bSaveAndValidate && (value < min || value > max))
        dx->Fail(RangePrompt(min, max));
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max)
{
    if (dx->Active() && dx->m_bSaveAndValidate && (value < min || value > max))
        dx->Fail(RangePrompt(min, max));
}
