#include "platform/ui/resource_module.h"

#include <algorithm>

namespace {

HINSTANCE currentModule = nullptr;

template <typename Table>
auto FindById(const Table& table, UINT id) -> decltype(&table.front())
{
    const auto found = std::find_if(table.begin(), table.end(), [id](const auto& entry) { return entry.id == id; });
    return found == table.end() ? nullptr : &*found;
}

}  // namespace

HINSTANCE AfxGetResourceHandle()
{
    return currentModule;
}

void AfxSetResourceHandle(HINSTANCE module)
{
    currentModule = module;
}

std::string LoadResourceString(UINT id, HINSTANCE module)
{
    const StringResource* found = module == nullptr ? nullptr : FindById(module->strings, id);
    return found == nullptr ? std::string() : std::string(found->text);
}

const DialogResource* FindDialogResource(UINT id, HINSTANCE module)
{
    return module == nullptr ? nullptr : FindById(module->dialogs, id);
}

const MenuResource* FindMenuResource(UINT id, HINSTANCE module)
{
    return module == nullptr ? nullptr : FindById(module->menus, id);
}

HBITMAP LoadBitmap(HINSTANCE module, UINT id)
{
    return module == nullptr ? nullptr : FindById(module->bitmaps, id);
}

HICON LoadIcon(HINSTANCE module, UINT id)
{
    return module == nullptr ? nullptr : FindById(module->icons, id);
}
