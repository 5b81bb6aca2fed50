// Resource ids of the configurator: dialogs, controls, menu commands, strings and pictures.
#pragma once

#include "platform/ui/ui.h"

// Dialogs, the menu and the pictures.
constexpr UINT IDD_ABOUTBOX = 100;
constexpr UINT IDD_MLVYVMDUI_DIALOG = 102;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_MENU = 129;
constexpr UINT IDB_BITMAP = 131;
constexpr UINT IDD_IMVINFO = 133;
constexpr UINT IDD_ADDCLIENT = 134;

// Controls of the main dialog.
constexpr int IDC_PORT_LABEL = 1003;
constexpr int IDC_PORT = 1005;
constexpr int IDC_WELCOME = 1006;
constexpr int IDC_EDIT_CLIENT = 1019;
constexpr int IDC_CERTIFICATE = 1023;
constexpr int IDC_PASSWORD = 1024;
constexpr int IDC_BROWSE = 1025;
constexpr int IDC_LOG_LEVEL = 1029;
constexpr int IDC_LOG_SIZE = 1030;
constexpr int IDC_HELP_TEXT = 1032;
constexpr int IDC_APPLY = 1033;
constexpr int IDC_PICTURE = 1035;
constexpr int IDC_CLIENT_LIST = 1044;
constexpr int IDC_ADD_CLIENT = 1045;
constexpr int IDC_DELETE_CLIENT = 1046;
// Of the client dialog.
constexpr int IDC_SECRET = 1048;
constexpr int IDC_RANGE = 1049;
constexpr int IDC_ENABLED = 1050;
constexpr int IDC_IP_ADDRESS = 1051;
// Of the IMV Information dialog and the About box.
constexpr int IDC_IMV_LIST = 1052;
constexpr int IDC_ABOUT_TITLE = 1036;
constexpr int IDC_ABOUT_VERSION = 1054;

// Menu commands.
constexpr int ID_FILE_SAVE = 57603;
constexpr int ID_FILE_RELOAD = 32774;
constexpr int ID_FILE_BREAK = 32776;
constexpr int ID_FILE_EXIT = 32777;
constexpr int ID_HELP_ABOUT = 32780;
constexpr int ID_VIEW_IMVS = 32781;

// Strings.
constexpr UINT IDS_WELCOME = 115;
constexpr UINT IDS_PRODUCT_KEY = 117;
constexpr UINT IDS_CERTIFICATE_FILTER_NAME = 120;
constexpr UINT IDS_OPEN_CERTIFICATE = 121;
constexpr UINT IDS_CONFIGURATION_CAPTION = 123;
constexpr UINT IDS_HELP_CONNECTION = 124;
constexpr UINT IDS_HELP_CERTIFICATE = 125;
constexpr UINT IDS_HELP_CLIENTS = 126;
constexpr UINT IDS_EXIT_WITHOUT_SAVING = 127;
constexpr UINT IDS_DISCARD_CHANGES = 129;
constexpr UINT IDS_PORT_RANGE = 130;
constexpr UINT IDS_HELP_LOGGING = 131;
constexpr UINT IDS_COLUMN_IP_ADDRESS = 132;
constexpr UINT IDS_COLUMN_SHARED_SECRET = 133;
constexpr UINT IDS_CLIENT_EMPTY = 134;
constexpr UINT IDS_ERROR_ADDING_CLIENT = 135;
constexpr UINT IDS_COLUMN_RANGE = 136;
constexpr UINT IDS_COLUMN_ENABLED = 137;
constexpr UINT IDS_CLIENT_PRESENT = 138;
constexpr UINT IDS_COLUMN_IMV_NAME = 139;
constexpr UINT IDS_COLUMN_DESCRIPTION = 140;
constexpr UINT IDS_BUILD_VERSION = 141;
constexpr UINT IDS_CONFIGURATOR_TITLE = 142;
constexpr UINT IDS_CERTIFICATE_FILTER = 143;
constexpr UINT IDS_PORT_IN_USE_BY = 144;
constexpr UINT IDS_PORT_IN_USE = 145;
constexpr UINT IDS_SERVER_EXECUTABLE = 146;
constexpr UINT IDS_COLUMN_LOADED = 32782;
constexpr UINT IDS_YES = 32783;
constexpr UINT IDS_NO = 32784;
constexpr UINT IDS_LOADED_IMVS = 32785;
// Our own: the messages of a refused save.
constexpr UINT IDS_SAVE_FAILED = 150;
constexpr UINT IDS_ENCRYPTION_FAILED = 151;
constexpr UINT IDS_CERTIFICATE_TOO_LONG = 152;
constexpr UINT IDS_PASSWORD_TOO_LONG = 153;
constexpr UINT IDS_SECRET_TOO_LONG = 154;
constexpr UINT IDS_SECRET_ENCRYPTION_FAILED = 155;
// Our own: the question of a save over a client list that another program changed.
constexpr UINT IDS_CLIENTS_CHANGED = 156;
