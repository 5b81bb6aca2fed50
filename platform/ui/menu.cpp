#include "platform/ui/menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

QAction* FindCommand(const QList<QAction*>& actions, UINT commandId)
{
    for (QAction* action : actions) {
        if (action->menu() != nullptr) {
            if (QAction* found = FindCommand(action->menu()->actions(), commandId))
                return found;
        } else if (!action->isSeparator() && action->data().toUInt() == commandId) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

UINT CMenu::EnableMenuItem(UINT commandId, UINT flags)
{
    QAction* action = bar == nullptr ? nullptr : FindCommand(bar->actions(), commandId);
    if (action == nullptr)
        return kNoMenuItem;
    const UINT previous = action->isEnabled() ? MF_ENABLED : MF_GRAYED;
    action->setEnabled((flags & (MF_GRAYED | MF_DISABLED)) == 0);
    return previous;
}

UINT CMenu::GetMenuState(UINT commandId, UINT) const
{
    QAction* action = bar == nullptr ? nullptr : FindCommand(bar->actions(), commandId);
    if (action == nullptr)
        return kNoMenuItem;
    return action->isEnabled() ? MF_ENABLED : MF_GRAYED;
}
