// CWinApp: the program's one application object, run by AfxWinMain; and the command-line record
// that ParseCommandLine fills.
#pragma once

#include "platform/ui/ui_types.h"

#include <string>

class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // One argument: param without its leading "-" or "/" when flag is set; last for the final one.
    virtual void ParseParam(const char* param, BOOL flag, BOOL last);

    std::string m_strFileName;
};

class CWinApp {
public:
    // appName null: the program's file name.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Returns FALSE to end the program at once (a dialog program runs its dialog in here).
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }

    // Hands every command-line argument to info.ParseParam.
    void ParseCommandLine(CCommandLineInfo& info);

    HINSTANCE m_hInstance = nullptr;
    std::string m_pszAppName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
std::string AfxGetAppName();
// Containers of ActiveX controls do not exist here: nothing to enable.
inline void AfxEnableControlContainer() {}

// The program's entry: starts Qt, sets the instance and resource handle to resources and runs
// the application object's InitInstance; returns the exit code.
int AfxWinMain(int argc, char** argv, HINSTANCE resources);
