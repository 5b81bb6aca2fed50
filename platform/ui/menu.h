// CMenu: the menu bar of a dialog, its items reached by command id.
#pragma once

#include "platform/ui/ui_types.h"

class QMenuBar;

class CMenu {
public:
    explicit CMenu(QMenuBar* bar = nullptr) : bar(bar) {}

    // flags: MF_BYCOMMAND with MF_ENABLED or MF_GRAYED; returns the item's previous state
    // (MF_ENABLED or MF_GRAYED), or 0xFFFFFFFF when there is no such item.
    UINT EnableMenuItem(UINT commandId, UINT flags);
    UINT GetMenuState(UINT commandId, UINT flags) const;

    QMenuBar* GetMenuBar() const { return bar; }

private:
    QMenuBar* bar;
};

constexpr UINT kNoMenuItem = 0xFFFFFFFFu;
