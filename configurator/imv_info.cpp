/*
 * Fills the IMV Information dialog's list when it opens, with one row per subkey of the TNC IMVs
 * key. It first gathers the subkey names under the product key's loaded-IMV key into a list. It
 * then opens each IMV subkey, inserts its row, marks it Yes or No by exact name match against that
 * list, and fills the description from its Description value.
 */
#include "configurator/imv_info.h"

#include "configurator/registry_values.h"
#include "configurator/resource.h"
#include "foundation/ovq_windows_registry_key.h"
#include "platform/ui/ui.h"

#include <algorithm>

namespace {

constexpr DWORD kNameBuffer = 256;
constexpr uint32_t kDescriptionBuffer = 256;
constexpr const char* kImvsKey = "SOFTWARE\\Trusted Computing Group\\TNC\\IMVs";

// Calls visit with the name of every subkey, in enumeration order.
template <typename Visit>
void ForEachSubkeyName(HKEY key, Visit visit)
{
    char name[kNameBuffer];
    // RegEnumKeyExA replaces nameLength with the length it copied, so the loop's step resets it to
    // the buffer size before the next index; the walk ends at the first index whose call does not
    // succeed.
    DWORD nameLength = kNameBuffer;
    for (DWORD index = 0; RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, nameLength = kNameBuffer)
        visit(name);
}

}  // namespace

IMVInfo::IMVInfo(CWnd* parent) : CDialog(IDD_IMVINFO, parent) {}

void IMVInfo::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_IMV_LIST, imvList);
}

bool IsImvLoaded(const std::string& name, const std::list<std::string>& loadedImvNames)
{
    return std::find(loadedImvNames.begin(), loadedImvNames.end(), name) != loadedImvNames.end();
}

BOOL IMVInfo::OnInitDialog()
{
    CDialog::OnInitDialog();
    imvList.DeleteAllItems();
    imvList.InsertColumn(0, LoadResourceString(IDS_COLUMN_IMV_NAME), LVCFMT_LEFT, 210);
    imvList.InsertColumn(1, LoadResourceString(IDS_COLUMN_DESCRIPTION), LVCFMT_LEFT, 210);
    imvList.InsertColumn(2, LoadResourceString(IDS_COLUMN_LOADED), LVCFMT_CENTER, 50);
    const std::string yesText = LoadResourceString(IDS_YES);
    std::string noText = LoadResourceString(IDS_NO);

    std::list<std::string> loadedImvNames;
    const std::string loadedPath = LoadResourceString(IDS_PRODUCT_KEY) + "\\" + LoadResourceString(IDS_LOADED_IMVS);
    ovqWindowsRegistryKey loaded;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, loadedPath.c_str(), 0, KEY_READ, &loaded.key) == ERROR_SUCCESS) {
        loaded.owned = true;
        ForEachSubkeyName(loaded.key, [&](const char* name) { loadedImvNames.push_back(name); });
        loaded.close();
    } else {
        // Without the loaded list no IMV can be shown as unloaded, so rows that find no match show
        // "?" instead of the No text.
        noText = "?";
    }

    ovqWindowsRegistryKey imvs;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kImvsKey, 0, KEY_READ, &imvs.key) == ERROR_SUCCESS) {
        imvs.owned = true;
        ForEachSubkeyName(imvs.key, [&](const char* name) {
            ovqWindowsRegistryKey imv;
            // A subkey that cannot be opened for reading gets no row.
            if (RegOpenKeyExA(imvs.key, name, 0, KEY_READ, &imv.key) != ERROR_SUCCESS)
                return;
            imv.owned = true;
            // Every row goes to the top: the rows stand in the reverse order of the enumeration.
            const int row = imvList.InsertItem(0, name);
            imvList.SetItemText(row, 2, IsImvLoaded(name, loadedImvNames) ? yesText : noText);
            std::string description;
            // The column stays blank when Description is missing, is not a string, or is longer
            // than 255 bytes.
            if (ReadTextValue(imv.key, "Description", kDescriptionBuffer, description))
                imvList.SetItemText(row, 1, description);
        });
    }
    return TRUE;
}
