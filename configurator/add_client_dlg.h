// AddClientDlg: the client dialog that Add and Edit show, an address, its range, the shared secret
// and whether the server uses the client.
#pragma once

#include "platform/ui/ui.h"

#include <cstdint>
#include <string>

class AddClientDlg : public CDialog {
public:
    explicit AddClientDlg(CWnd* parent = nullptr);

    std::string title;
    // Shown in the address control and read back from it on OK; first octet most significant.
    uint32_t ipAddress = 0;
    CEdit secretEdit;
    CIPAddressCtrl ipControl;
    // The shared secret as typed, or the mask of a stored one.
    std::string secret;
    BOOL enabled;
    uint32_t range;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
};
