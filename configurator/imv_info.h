// IMVInfo: the IMV Information dialog, every IMV registered for IF-IMV with its description and
// whether the running server has loaded it.
#pragma once

#include "platform/ui/ui.h"

#include <list>
#include <string>

class IMVInfo : public CDialog {
public:
    explicit IMVInfo(CWnd* parent = nullptr);

    CListCtrl imvList;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
};

// Whether the list holds a string equal to the name (exact, case-sensitive).
bool IsImvLoaded(const std::string& name, const std::list<std::string>& loadedImvNames);
