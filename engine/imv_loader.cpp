// The IMV loader: the IMVs registered for IF-IMV, their DLLs and entry points.

#include "engine/engine_log.h"
#include "engine/loaded_imvs_record.h"
#include "engine/verimond_server_engine.h"
#include "foundation/ovq_windows_registry_key.h"
#include "foundation/qlf_array.h"
#include "foundation/server_log.h"
#include "platform/module.h"
#include "platform/string_compare.h"

namespace {

constexpr const char kImvsPath[] = "\\\\HKLM\\Software\\Trusted Computing Group\\TNC\\IMVs";
// Key and value names are enumerated into buffers of this many characters.
constexpr DWORD kNameBufferLength = 260;
// A value's data is first read into this many bytes, one of them kept for the NUL.
constexpr uint32_t kFirstDataBuffer = 257;

// Stores the module's exported function of that name, or null, in the field.
template <typename EntryPoint>
void GetImvEntryPoint(HMODULE module, const char* name, EntryPoint* field)
{
    *field = reinterpret_cast<EntryPoint>(GetProcAddress(module, name));
}

bool IsTrailingWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text of a value: the data up to its first NUL for REG_SZ and REG_EXPAND_SZ (not expanded),
// the empty text for any other type. False when the value cannot be read whole.
bool ReadValueText(HKEY key, const char* name, qlfDumbStringImp<char>& text)
{
    qlfArray<unsigned char> data;
    data.resize(kFirstDataBuffer);
    DWORD type = REG_NONE;
    DWORD size = kFirstDataBuffer - 1;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, data.getData(), &size);
    if (status == ERROR_MORE_DATA) {
        data.resize(size + 1);
        size = data.getSize();
        status = RegQueryValueExA(key, name, nullptr, &type, data.getData(), &size);
    }
    if (status != ERROR_SUCCESS || size >= data.getSize())
        return false;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        data[size] = '\0';
        text = reinterpret_cast<const char*>(data.getData());
    } else {
        text = "";
    }
    return true;
}

// Path and Description (names compared without regard to case) from the IMV's subkey.
void ReadImvValues(HKEY subkey, CImvInfo& info)
{
    for (DWORD index = 0;; ++index) {
        char name[kNameBufferLength];
        DWORD nameLength = kNameBufferLength;
        if (RegEnumValueA(subkey, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            nameLength > kNameBufferLength)
            return;
        qlfDumbStringImp<char> text;
        if (!ReadValueText(subkey, name, text))
            return;
        if (StrCmpICA(name, "Description") == 0)
            info.sImvDescription = text;
        else if (StrCmpICA(name, "Path") == 0)
            info.sImvPath = text;
    }
}

// Builds and loads the IMV of one registration subkey; null when it does not load.
qlfRefPtr<COxaImv> LoadRegisteredImv(HKEY imvsKey, const char* name)
{
    qlfRefPtr<COxaImv> imv(new COxaImv);
    imv->info.sImvName = name;
    HKEY subkey = nullptr;
    if (RegOpenKeyExA(imvsKey, name, 0, KEY_ALL_ACCESS, &subkey) == ERROR_SUCCESS) {
        ovqWindowsRegistryKey held(subkey, true);
        ReadImvValues(held.key, imv->info);
    }
    const uint32_t result = imv->Load();
    if (result == TNC_RESULT_SUCCESS)
        return imv;
    WriteLog(kEngineLogTag, 1, "CQorOxaServerEngine::FindAndLoadIMVs() Error %08X: could not add plugin \"%s\"\n",
             static_cast<unsigned>(result), name);
    WriteLog(kEngineLogTag, 1, "CQorOxaServerEngine::FindAndLoadIMVs() plugin \"%s\": %s", name,
             GetModuleErrorText());
    return {};
}

}  // namespace

uint32_t CVerimondServerEngine::FindAndLoadIMVs(qlfRefPtrArray<COxaImv>& imvTable)
{
    // Only read here: the load is recorded once the IMVs are initialised, with no table lock held
    // (RecordLoad), so that a store held by another program holds up no operation.
    imvTable.clear();
    ovqWindowsRegistryKey root;
    const char* imvsPath = ovqParseRegistryPath(kImvsPath, root);
    HKEY opened = nullptr;
    if (root.key == nullptr || RegOpenKeyExA(root.key, imvsPath, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return TNC_RESULT_SUCCESS;
    ovqWindowsRegistryKey imvsKey(opened, true);

    for (DWORD index = 0;; ++index) {
        char name[kNameBufferLength];
        DWORD nameLength = kNameBufferLength;
        if (RegEnumKeyExA(imvsKey.key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS ||
            nameLength > kNameBufferLength)
            break;
        qlfRefPtr<COxaImv> imv = LoadRegisteredImv(imvsKey.key, name);
        if (!imv)
            continue;
        imv->info.nImvID = imvTable.getSize();
        imvTable.pushBack(imv.get());
    }
    return TNC_RESULT_SUCCESS;
}

LONG CVerimondServerEngine::CanReadImvRegistrations()
{
    ovqWindowsRegistryKey root;
    const char* imvsPath = ovqParseRegistryPath(kImvsPath, root);
    if (root.key == nullptr)
        return ERROR_BAD_PATHNAME;
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(root.key, imvsPath, 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS)
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    const ovqWindowsRegistryKey imvsKey(opened, true);
    for (DWORD index = 0;; ++index) {
        char name[kNameBufferLength];
        DWORD nameLength = kNameBufferLength;
        status = RegEnumKeyExA(imvsKey.key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            return status;
    }
}

uint32_t COxaImv::Load()
{
    const char* path = info.sImvPath.c_str();
    uint32_t length = info.sImvPath.getLength();
    while (length > 0 && IsTrailingWhiteSpace(path[length - 1]))
        --length;
    qlfDumbStringImp<char> trimmed;
    trimmed.assign(path, length);

    // An empty path is refused by LoadLibraryA itself.
    module = LoadLibraryA(trimmed.c_str());
    if (module == nullptr)
        return TNC_RESULT_INVALID_PARAMETER;
    GetImvEntryPoint(module, "TNC_IMV_Initialize", &pfnInitialize);
    if (pfnInitialize == nullptr)
        return TNC_RESULT_FATAL;
    GetImvEntryPoint(module, "TNC_IMV_ProvideBindFunction", &pfnProvideBindFunction);
    if (pfnProvideBindFunction == nullptr)
        return TNC_RESULT_FATAL;
    GetImvEntryPoint(module, "TNC_IMV_NotifyConnectionChange", &pfnNotifyConnectionChange);
    GetImvEntryPoint(module, "TNC_IMV_ReceiveMessage", &pfnReceiveMessage);
    GetImvEntryPoint(module, "TNC_IMV_SolicitRecommendation", &pfnSolicitRecommendation);
    GetImvEntryPoint(module, "TNC_IMV_Terminate", &pfnTerminate);
    GetImvEntryPoint(module, "TNC_IMV_BatchEnding", &pfnBatchEnding);
    info.nImvState = kImvStateLoaded;
    return TNC_RESULT_SUCCESS;
}

void COxaImv::Unload()
{
    if (module == nullptr)
        return;
    FreeLibrary(module);
    module = nullptr;
    RemoveLoadedImvRecord(info.sImvName.c_str(), this);
}
