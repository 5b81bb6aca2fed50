// Message boxes and the open-file dialog, through one seam: the program shows Qt's dialogs, a test
// installs responders that answer and record what was asked.
#pragma once

#include "platform/ui/ui_types.h"

#include <functional>
#include <string>

class CWnd;

struct MessageBoxRequest {
    CWnd* owner;
    std::string text;
    std::string caption;
    UINT type;  // MB_OK, MB_OKCANCEL or MB_YESNO, with an MB_ICON* flag
};
// Returns IDOK, IDCANCEL, IDYES or IDNO.
using MessageBoxResponder = std::function<int(const MessageBoxRequest&)>;

// An empty responder restores the platform's message boxes.
void SetMessageBoxResponder(MessageBoxResponder responder);
int ShowMessageBox(CWnd* owner, const std::string& text, const std::string& caption, UINT type);

// The open-file dialog's options.
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct OPENFILENAMEA {
    CWnd* hwndOwner = nullptr;
    // Pairs of a name and its patterns ("*.pem;*.pfx"), each ending in a NUL, then a closing NUL.
    const char* lpstrFilter = nullptr;
    // In: the initial file name; out: the chosen path (with its NUL, in nMaxFile bytes).
    char* lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    const char* lpstrTitle = nullptr;
    DWORD Flags = 0;
    const char* lpstrDefExt = nullptr;
};
// Fills chosen and returns true when a file was chosen, false when the dialog was cancelled.
using OpenFileResponder = std::function<bool(const OPENFILENAMEA&, std::string& chosen)>;

void SetOpenFileResponder(OpenFileResponder responder);
// FALSE when cancelled, or when the chosen path does not fit lpstrFile.
BOOL GetOpenFileNameA(OPENFILENAMEA* request);
