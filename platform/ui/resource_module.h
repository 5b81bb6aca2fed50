// A program's resources as tables of our own: strings, dialog templates, menus, bitmaps and icons.
// The instance handle (HINSTANCE) points to the program's table.
#pragma once

#include "platform/ui/ui_types.h"

#include <string>
#include <vector>

enum class ControlKind {
    Static,    // text
    Picture,   // a bitmap (imageId)
    Icon,      // an icon (imageId)
    GroupBox,
    Edit,      // single line, or with ES_MULTILINE a text box
    PushButton,
    DefPushButton,
    CheckBox,  // automatic check box
    ListView,
    IpAddress,
};

// One control of a dialog template; position and size in dialog units.
struct ControlResource {
    int id;
    ControlKind kind;
    const char* text;  // "&" marks the mnemonic
    DWORD style;       // WS_TABSTOP, ES_*, LVS_*
    int x, y, cx, cy;
    UINT imageId = 0;
};

struct DialogResource {
    UINT id;
    const char* caption;
    int cx, cy;  // client size in dialog units
    const char* fontName;
    int fontPointSize;
    DWORD style;  // WS_SYSMENU, WS_MINIMIZEBOX
    UINT menuId;  // 0: none
    std::vector<ControlResource> controls;
};

// A menu item: a popup holds items, a command item its id; an item without text is a separator,
// unless its flags start a new column (MF_MENUBARBREAK).
struct MenuItemResource {
    const char* text;
    UINT commandId;
    std::vector<MenuItemResource> items;
    UINT flags = 0;
};

struct MenuResource {
    UINT id;
    std::vector<MenuItemResource> popups;
};

// A small picture in the XPM text form (Qt reads it directly).
struct ImageResource {
    UINT id;
    const char* const* xpm;
};

struct StringResource {
    UINT id;
    const char* text;  // UTF-8
};

struct ResourceModule {
    std::vector<StringResource> strings;
    std::vector<DialogResource> dialogs;
    std::vector<MenuResource> menus;
    std::vector<ImageResource> bitmaps;
    std::vector<ImageResource> icons;
};

// The module resources are loaded from (AfxWinMain sets it from the program's instance handle).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);

// String resource id of the module; empty when there is none.
std::string LoadResourceString(UINT id, HINSTANCE module = AfxGetResourceHandle());
const DialogResource* FindDialogResource(UINT id, HINSTANCE module = AfxGetResourceHandle());
const MenuResource* FindMenuResource(UINT id, HINSTANCE module = AfxGetResourceHandle());
// Null when the module has no such picture.
HBITMAP LoadBitmap(HINSTANCE module, UINT id);
HICON LoadIcon(HINSTANCE module, UINT id);
