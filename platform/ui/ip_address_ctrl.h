// CIPAddressCtrl: an IPv4 address in four octet fields.
#pragma once

#include "platform/ui/wnd.h"

class CIPAddressCtrl : public CWnd {
public:
    // address: the first octet in the most significant byte.
    void SetAddress(DWORD address);
    // Blank fields read as 0; returns the number of fields that are not blank.
    int GetAddress(DWORD& address) const;
    BOOL IsBlank() const;
    void ClearAddress();
};
