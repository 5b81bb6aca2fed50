/*
 * Converts registry value types and data between their stored form and the text vmdreg prints and
 * reads. RegistryTypeName and ParseRegistryType share the kTypeNames table, so a type parses only
 * when its name matches what RegistryTypeName prints for it. FormatRegistryData and
 * ParseRegistryData round-trip the four writable types: a string gains its NUL when parsed and
 * loses it when formatted, a DWORD goes through decimal, and binary data goes through lowercase
 * hex.
 */
#include "tools/vmdreg/registry_value_text.h"

#include "platform/string_compare.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct TypeName {
    DWORD type;
    const char* name;
};

// Types missing from this table print as "REG_0x" followed by their number in hex.
constexpr TypeName kTypeNames[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},         {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},       {REG_DWORD, "REG_DWORD"},   {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},   {REG_QWORD, "REG_QWORD"},
};

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff", and empty data
// gives "".
std::string Hex(const std::vector<BYTE>& data)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const BYTE byte : data) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

// Callers use -1 both to stop scanning and to reject input.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string RegistryTypeName(DWORD type)
{
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type)
            return entry.name;
    }
    // 32 bytes is ample for "REG_0x" plus the eight hex digits of any DWORD; type 31 gives
    // "REG_0x1f".
    char name[32];
    snprintf(name, sizeof name, "REG_0x%x", type);
    return name;
}

bool ParseRegistryType(const std::string& name, DWORD& type)
{
    // Matching goes through RegistryTypeName with StrCmpICA, so case is ignored; REG_MULTI_SZ and
    // REG_QWORD have names but are rejected here.
    for (const DWORD writable : {REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY}) {
        if (StrCmpICA(name.c_str(), RegistryTypeName(writable).c_str()) == 0) {
            type = writable;
            return true;
        }
    }
    return false;
}

std::string FormatRegistryData(DWORD type, const std::vector<BYTE>& data, const char* separator)
{
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    switch (type) {
    case REG_DWORD:
        // A REG_DWORD of any other size is not read as a number and falls through to hex.
        if (data.size() == sizeof(DWORD)) {
            DWORD value = 0;
            memcpy(&value, bytes, sizeof value);
            return std::to_string(value);
        }
        break;
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Data without a NUL is taken whole, because strnlen never reads past the buffer.
        return std::string(bytes, strnlen(bytes, data.size()));
    case REG_MULTI_SZ: {
        std::string text;
        // The loop stops at an empty string, which ends the list, or at the end of the data, and
        // adding length + 1 skips each NUL. "a\0bc\0\0" with separator "\\0" gives "a\0bc".
        for (size_t at = 0; at < data.size() && bytes[at] != '\0';) {
            const size_t length = strnlen(bytes + at, data.size() - at);
            text.append(at == 0 ? "" : separator).append(bytes + at, length);
            at += length + 1;
        }
        return text;
    }
    default:
        break;
    }
    // Binary, REG_NONE, REG_QWORD, big-endian DWORDs and wrongly sized DWORDs all print as hex.
    return Hex(data);
}

bool ParseRegistryData(DWORD type, const std::string& text, std::vector<BYTE>& data, std::string& reason)
{
    data.clear();
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        data.assign(text.begin(), text.end());
        // The terminating NUL is stored, and FormatRegistryData drops it again.
        data.push_back(0);
        return true;
    }
    if (type == REG_DWORD) {
        // "0x" alone is too short to count as hex, so it is parsed as decimal and rejected at the
        // 'x'.
        const bool isHex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const char* digits = text.c_str() + (isHex ? 2 : 0);
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = strtoull(digits, &end, isHex ? 16 : 10);
        // strtoull would also take blanks and signs.
        const bool startsWithDigit = isHex ? HexDigit(*digits) >= 0 : *digits >= '0' && *digits <= '9';
        // The range is checked on the 64-bit result: "4294967296" parses but is rejected, while
        // "0xFFFFFFFF" is accepted. Empty text fails the first-digit test.
        if (!startsWithDigit || *end != '\0' || errno != 0 || value > 0xFFFFFFFFull) {
            reason = "a REG_DWORD is a number from 0 to 4294967295, in decimal or 0x-hex";
            return false;
        }
        const auto dword = static_cast<DWORD>(value);
        data.resize(sizeof dword);
        // Stored in host byte order, the same order FormatRegistryData reads it back in with
        // memcpy.
        memcpy(data.data(), &dword, sizeof dword);
        return true;
    }
    if (type == REG_BINARY) {
        // Scanning stops at the first pair that is not hex, and the length check below catches
        // both bad digits and an odd count: "abc" yields one byte for three characters. Empty text
        // gives empty data and succeeds.
        for (size_t at = 0; at + 1 < text.size(); at += 2) {
            const int high = HexDigit(text[at]);
            const int low = HexDigit(text[at + 1]);
            if (high < 0 || low < 0)
                break;
            data.push_back(static_cast<BYTE>(high << 4 | low));
        }
        if (data.size() * 2 != text.size()) {
            reason = "REG_BINARY data is an even number of hex digits";
            return false;
        }
        return true;
    }
    reason = "vmdreg writes REG_SZ, REG_EXPAND_SZ, REG_DWORD and REG_BINARY only";
    return false;
}
