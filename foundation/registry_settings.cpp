/*
 * Reads and writes the server's values under the product key through the Windows registry API.
 * Each reader opens the key, queries values into local buffers and checks their registry type
 * before storing them. ReadRegistryString fetches both Certificate and the encrypted CertInfo,
 * which DecryptSetting turns into plaintext held only in wiping arrays. Writes return the registry
 * status, which DescribeStoreFault turns into readable text.
 */
#include "foundation/registry_settings.h"

#include "foundation/kvq_key_file.h"
#include "foundation/kvq_key_file_report.h"
#include "foundation/ovq_windows_registry_key.h"
#include "foundation/qlf_array.h"
#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "foundation/qlf_secure_array.h"
#include "foundation/server_log.h"

#include <cstring>
#include <string>

namespace {

constexpr uint32_t kSettingTextBuffer = 512;

// Opens without creating the key; on failure product is left as it was, and false tells the caller
// to give up.
bool OpenProductKey(REGSAM access, ovqWindowsRegistryKey& product)
{
    HKEY key = nullptr;
    if (!ovqWindowsRegistryKey::checkResult(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, access, &key)))
        return false;
    product = ovqWindowsRegistryKey(key, true);
    return true;
}

// Decrypts a {kvq} setting with the installation's keys. What changed about the key file is logged
// once (ReportKvqKeyFile); a setting stored with another key file is logged at each read.
bool DecryptSetting(const char* name, const qlfDumbStringImp<char>& text, qlfSecureArray<char>& plaintext)
{
    // The key file is only reported when there is text to decrypt, so an empty CertInfo logs
    // nothing about it.
    if (text.getLength() > 0)
        ReportKvqKeyFile();
    const uint32_t result = qlfEncryptKvqImp<16>::decrypt(text.c_str(), plaintext, nullptr, 0);
    // Only a wrong key is logged here; any other failure just returns false.
    if (result == qlfEncryptWrongKey)
        WriteLog("TNCS", 1, "%s does not decrypt with the key file %s: it was stored with another key file",
                 name, KvqKeyFilePath().c_str());
    return result == qlfEncryptSuccess;
}

}  // namespace

bool ReadRegistryString(HKEY key, const char* name, uint32_t bufferSize, qlfDumbStringImp<char>& text,
                        bool expandable)
{
    qlfArray<char> buffer;
    buffer.resize(bufferSize);
    DWORD type = REG_NONE;
    DWORD size = bufferSize;
    // A value longer than bufferSize makes the query itself fail, so an oversize text is rejected
    // here as well as below.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.getData()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && !(expandable && type == REG_EXPAND_SZ)))
        return false;
    // Stored strings need not end in a NUL: the text ends at the data's end at the latest, and a
    // text that fills the whole buffer leaves no room for its NUL.
    const void* nul = memchr(buffer.getData(), '\0', size);
    // With bufferSize 512, 511 characters stored without a NUL give size 511 and are kept whole;
    // 512 such characters give size 512 and are rejected.
    if (nul == nullptr && size >= bufferSize)
        return false;
    // The NUL's offset is the text length, so stored data "ab\0cd" reads as "ab".
    text.assign(buffer.getData(), nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - buffer.getData())
                                                 : size);
    return true;
}

bool ReadSoapServerSettings(qlfDumbStringImp<char>& certificate, qlfSecureArray<char>& password, uint32_t& port)
{
    ovqWindowsRegistryKey product;
    if (!OpenProductKey(KEY_READ, product))
        return false;

    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    // The port must be a REG_DWORD; a value of any other type fails the whole read.
    if (RegQueryValueExA(product.key, "SecureSoapPort", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    port = value;

    if (!ReadRegistryString(product.key, "Certificate", kSettingTextBuffer, certificate))
        return false;

    qlfDumbStringImp<char> certInfo;
    if (!ReadRegistryString(product.key, "CertInfo", kSettingTextBuffer, certInfo))
        return false;
    qlfSecureArray<char> plaintext;
    // The decrypted bytes go straight into a wiping array, so they are zeroed when plaintext is
    // freed.
    if (!DecryptSetting("CertInfo", certInfo, plaintext))
        return false;
    password.assign(plaintext.getData(), plaintext.getSize());
    password.pushBack('\0');
    return true;
}

uint32_t ReadVersionListNumber(uint32_t& number)
{
    // Reset first, so every failure path reports 0.
    number = 0;
    ovqWindowsRegistryKey product;
    if (!OpenProductKey(KEY_READ, product))
        return number;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExA(product.key, "VersionListNumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
        ERROR_SUCCESS)
        number = value;
    return number;
}

LONG WriteVersionListNumber(uint32_t number)
{
    HKEY key = nullptr;
    // Opened directly so that a failed open hands the caller RegOpenKeyExA's own status.
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS)
        return status;
    const ovqWindowsRegistryKey product(key, true);
    return RegSetValueExA(product.key, "VersionListNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof number);
}

std::string DescribeStoreFault(LONG status)
{
    const char* reason = RegistryErrorMessage(status);
    // A status with no message still gives a full description, with "unknown error" as its text.
    return "the registry store " + RegistryStorePath() + " (error " + std::to_string(status) + ": " +
           (reason != nullptr ? reason : "unknown error") + ")";
}

void LogFailedStoreWrite(const char* what, LONG status)
{
    WriteLog("TNCS", 1, "Could not write %s to %s", what, DescribeStoreFault(status).c_str());
}
