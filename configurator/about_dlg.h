// CAboutDlg: the About box, the configurator's title and its build version.
#pragma once

#include "platform/ui/ui.h"

#include <string>

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(CWnd* parent = nullptr);

    std::string versionText;
    std::string titleText;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

// The dotted four-part version fixed when the configurator was built.
const char* BuildNumber();
