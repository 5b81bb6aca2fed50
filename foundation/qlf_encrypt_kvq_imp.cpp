#include "foundation/qlf_encrypt_kvq_imp.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/kvq_key_file.h"
#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_hex.h"
#include "foundation/qlf_md5.h"
#include "foundation/qlf_random_generator.h"
#include "foundation/qlf_secure_zero.h"

namespace {

using Kvq = qlfEncryptKvqImp<16>;
constexpr uint32_t kBlockSize = Kvq::kBlockSize;
constexpr uint32_t kTagLength = 5;
// The vector, at least one block of padding, the zero block.
constexpr uint32_t kSmallestBuffer = 3 * kBlockSize;

// The key state on the stack of a call, wiped when the call ends.
struct KeyState {
    unsigned char bytes[Kvq::kKeyStateSize];
    KeyState() = default;
    ~KeyState() { qlfSecureZero(bytes, sizeof bytes); }
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;

    unsigned char* lastKeystream() { return bytes + kBlockSize; }
    unsigned char* lastPlaintext() { return bytes + 2 * kBlockSize; }
};

enum class Direction { encrypting, decrypting };

// Every block after the vector: D := MD5(K, D, P); the block is combined with D; P := the block's
// plaintext. The state's P must hold the vector.
bool RunKeystream(KeyState& state, unsigned char* buffer, uint32_t size, Direction direction)
{
    for (uint32_t offset = kBlockSize; offset < size; offset += kBlockSize) {
        unsigned char* block = buffer + offset;
        if (!qlfMD5(state.lastKeystream(), state.bytes, sizeof state.bytes)) {
            return false;
        }
        if (direction == Direction::encrypting) {
            std::memcpy(state.lastPlaintext(), block, kBlockSize);
        }
        for (uint32_t i = 0; i < kBlockSize; ++i) {
            block[i] ^= state.lastKeystream()[i];
        }
        if (direction == Direction::decrypting) {
            std::memcpy(state.lastPlaintext(), block, kBlockSize);
        }
    }
    return true;
}

bool IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* SkipBlanksAndTabs(const char* text)
{
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    return text;
}

// The unsigned decimal number at text, read like strtoul: leading white space and a sign are
// accepted and no digits read as 0 (text then stays where it was). False when the number does not
// fit 32 bits, a negative one included.
bool ReadKeyIndex(const char*& text, uint32_t& keyIndex)
{
    const char* cursor = text;
    while (IsWhiteSpace(*cursor)) {
        ++cursor;
    }
    const bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') {
        ++cursor;
    }
    uint64_t value = 0;
    const char* digits = cursor;
    while (*cursor >= '0' && *cursor <= '9') {
        value = value * 10 + static_cast<uint64_t>(*cursor - '0');
        if (value > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        ++cursor;
    }
    if (cursor == digits) {
        keyIndex = 0;
        return true;
    }
    if (negative && value != 0) {
        return false;
    }
    keyIndex = static_cast<uint32_t>(value);
    text = cursor;
    return true;
}

bool PrepareKeyState(KeyState& state, uint32_t keyIndex, const void* key, uint32_t keyLength, uint32_t& result)
{
    const unsigned char* selected = nullptr;
    uint32_t selectedLength = 0;
    result = Kvq::selectKey(keyIndex, selected, selectedLength, key, keyLength);
    return result == qlfEncryptSuccess && Kvq::initKeyState(state.bytes, selected, selectedLength);
}

}  // namespace

uint32_t qlfEncryptKvqImp<16>::selectKey(uint32_t keyIndex, const unsigned char*& selected,
                                         uint32_t& selectedLength, const void* key, uint32_t keyLength)
{
    if (keyIndex == 0) {
        if (keyLength == 0) {
            return qlfEncryptEmptyKey;
        }
        selected = static_cast<const unsigned char*>(key);
        selectedLength = keyLength;
        return qlfEncryptSuccess;
    }
    if (keyIndex != 1 && keyIndex != 2) {
        return qlfEncryptBadKeyIndex;
    }
    const KvqInstallationKeys* keys = CurrentKvqInstallationKeys(nullptr);
    if (keys == nullptr) {
        return qlfEncryptNoKeyFile;
    }
    selected = keyIndex == 1 ? keys->key1 : keys->key2;
    selectedLength = keyIndex == 1 ? sizeof keys->key1 : sizeof keys->key2;
    return qlfEncryptSuccess;
}

bool qlfEncryptKvqImp<16>::initKeyState(unsigned char state[kKeyStateSize], const unsigned char* key,
                                        uint32_t keyLength)
{
    std::memset(state, 0, kKeyStateSize);
    if (keyLength > kBlockSize) {
        return qlfMD5(state, key, keyLength);
    }
    if (keyLength > 0) {
        std::memcpy(state, key, keyLength);
    }
    return true;
}

uint32_t qlfEncryptKvqImp<16>::encrypt(const void* data, uint32_t length, qlfArray<char>& text,
                                       uint32_t keyIndex, const void* key, uint32_t keyLength)
{
    // Only writing a secret may create the installation's key file; reading never does.
    if (keyIndex == 1 || keyIndex == 2) {
        CurrentKvqInstallationKeys(nullptr, KvqKeyFileUse::CreateWhenMissing);
    }
    KeyState state;
    uint32_t result = qlfEncryptSuccess;
    if (!PrepareKeyState(state, keyIndex, key, keyLength, result)) {
        return result == qlfEncryptSuccess ? qlfEncryptNoOutput : result;
    }
    char head[48];
    const int headLength = std::snprintf(head, sizeof head, "%.32s %u,", kTag, keyIndex);
    if (headLength < 0) {
        return qlfEncryptNoOutput;
    }
    const uint32_t pad = kBlockSize - length % kBlockSize;
    const uint64_t size = uint64_t{kBlockSize} + length + pad + kBlockSize;
    const uint64_t textSize = static_cast<uint64_t>(headLength) + 2 * size + 1;
    if (textSize > std::numeric_limits<uint32_t>::max()) {
        throw std::bad_alloc();
    }

    // Wiped when freed: until it is encrypted it holds the secret.
    qlfSecureArray<unsigned char> work;
    work.resize(static_cast<uint32_t>(size));
    unsigned char* buffer = work.getData();
    if (!qlfGenerateRandom(buffer, kBlockSize)) {
        return qlfEncryptNoOutput;
    }
    if (length > 0) {
        std::memcpy(buffer + kBlockSize, data, length);
    }
    std::memset(buffer + kBlockSize + length, static_cast<int>(pad - 1), pad);
    std::memset(buffer + kBlockSize + length + pad, 0, kBlockSize);
    std::memcpy(state.lastPlaintext(), buffer, kBlockSize);
    if (!RunKeystream(state, buffer, work.getSize(), Direction::encrypting)) {
        return qlfEncryptNoOutput;
    }

    text.resize(static_cast<uint32_t>(textSize));
    std::memcpy(text.getData(), head, static_cast<size_t>(headLength));
    qlfHex::toHex(buffer, work.getSize(), text.getData() + headLength,
                  static_cast<uint32_t>(textSize) - static_cast<uint32_t>(headLength));
    return qlfEncryptSuccess;
}

uint32_t qlfEncryptKvqImp<16>::decrypt(const char* text, qlfSecureArray<char>& plaintext, const void* key,
                                       uint32_t keyLength)
{
    if (text == nullptr || std::strncmp(text, kTag, kTagLength) != 0) {
        return qlfEncryptNoTag;
    }
    const char* cursor = text + kTagLength;
    uint32_t keyIndex = 0;
    if (!ReadKeyIndex(cursor, keyIndex)) {
        return qlfEncryptBadKeyIndex;
    }
    KeyState state;
    uint32_t result = qlfEncryptSuccess;
    if (!PrepareKeyState(state, keyIndex, key, keyLength, result)) {
        return result == qlfEncryptSuccess ? qlfEncryptWrongKey : result;
    }
    cursor = SkipBlanksAndTabs(cursor);
    if (*cursor != ',') {
        return qlfEncryptBadLayout;
    }
    const char* hex = SkipBlanksAndTabs(cursor + 1);
    const size_t hexLength = std::strlen(hex);
    if (hexLength > std::numeric_limits<uint32_t>::max()) {
        throw std::bad_alloc();
    }

    // Wiped when freed, on every path: after the keystream it holds the plaintext.
    qlfSecureArray<unsigned char> work;
    work.resize(static_cast<uint32_t>(hexLength / 2));
    work.resize(qlfHex::toBytes(hex, static_cast<uint32_t>(hexLength), work.getData(), work.getSize()));
    const uint32_t size = work.getSize();
    if (size < kSmallestBuffer || size % kBlockSize != 0) {
        return qlfEncryptBadLayout;
    }
    unsigned char* buffer = work.getData();
    std::memcpy(state.lastPlaintext(), buffer, kBlockSize);
    if (!RunKeystream(state, buffer, size, Direction::decrypting)) {
        return qlfEncryptWrongKey;
    }
    for (uint32_t i = size - kBlockSize; i < size; ++i) {
        if (buffer[i] != 0) {
            return qlfEncryptWrongKey;
        }
    }
    const uint32_t padding = uint32_t{buffer[size - kBlockSize - 1]} + 1;
    if (padding > size - 2 * kBlockSize) {
        return qlfEncryptWrongKey;
    }
    plaintext.assign(reinterpret_cast<const char*>(buffer + kBlockSize), size - 2 * kBlockSize - padding);
    return qlfEncryptSuccess;
}
