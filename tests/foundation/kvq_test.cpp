/*
 * Tests qlfEncryptKvqImp<16>, which turns a secret into text of the form "{kvq} index,hex" and
 * back. The suite writes a key file of bytes 0x40 to 0x6f and points VERIMOND_KEYFILE at it before
 * any test runs. FixedRandom, installed through InstalledRandom, fixes the random vector so
 * known-answer texts can be compared exactly. Other tests use the installed source. Encrypt and
 * Decrypt wrap the calls and return each result code with its output, so the tests can check
 * lengths, the format, parse tolerances, one code per fault, untouched outputs on failure,
 * qlfEncryptBase forwarding and concurrent use.
 */
#include "foundation/qlf_encrypt_kvq_imp.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_base.h"
#include "foundation/qlf_random_generator.h"
#include "temp_folder.h"

namespace {

using Kvq = qlfEncryptKvqImp<16>;

// Computed independently (Python hashlib) from the keystream definition, vector 00 01 .. 0f.
constexpr const char* kCallerKey = "caller-key";
// Longer than 16 bytes, so the known answers cover a caller key beyond one block.
constexpr const char* kLongCallerKey = "a caller key longer than sixteen bytes";
constexpr const char* kKnownSecret = "shared secret 123456";
constexpr const char* kKnownText =
    "{kvq} 0,000102030405060708090a0b0c0d0e0f9cba9a54c6e9d06729bb66b3be92d4706b36e3780cadd15c9b876f7cf72a57b6"
    "0f64d53cabdc3fa68d3806fc1149ddc5";
constexpr const char* kKnownTextLongKey =
    "{kvq} 0,000102030405060708090a0b0c0d0e0f8279843b60547e22a43e7c472df5d262b79c7757360be9a4c7a7d0a5e39db8ab"
    "a64230a3136c002e4b9c4b9c6751ab33";
// "pw" under the key file 40 41 .. 6f, vector a0 a1 .. af.
constexpr const char* kKnownTextIndex1 =
    "{kvq} 1,a0a1a2a3a4a5a6a7a8a9aaabacadaeaf6866fe9e9628d23aeab406bc6b0b193d1fce2c59a9afa20e74331911e28aed4c";
constexpr const char* kKnownTextIndex2 =
    "{kvq} 2,a0a1a2a3a4a5a6a7a8a9aaabacadaeaf50bc364c5ef51449d3d7010eeb606332be2dd74d72bd69ae12f3345201572e82";
// Under kCallerKey: one block "AAAAAAAAAAAAAAA" + 0x10 (padding longer than the data), then zeros;
// and the same with 0x0f (an empty secret after 15 bytes of padding).
constexpr const char* kPaddingTooLong =
    "{kvq} 0,000102030405060708090a0b0c0d0e0fae93ba67e2ccb1550d9955978bf3a452fc03093cd40e875f43d5c1d6e6d536c5";
constexpr const char* kPaddingFillsBlock =
    "{kvq} 0,000102030405060708090a0b0c0d0e0fae93ba67e2ccb1550d9955978bf3a44dfbdc51cb57105c4ba2a984b8f39c42e8";

// Fills the buffer with first, first+1 and so on, wrapping within a byte. It still fills the
// buffer when works is false; only the return value says the generation failed.
class FixedRandom final : public qlfRandomGenerator {
public:
    explicit FixedRandom(unsigned char first, bool works = true) : first(first), works(works) {}
    bool generate(void* buffer, uint32_t length) override
    {
        for (uint32_t i = 0; i < length; ++i) {
            static_cast<unsigned char*>(buffer)[i] = static_cast<unsigned char>(first + i);
        }
        return works;
    }

private:
    unsigned char first;
    bool works;
};

class InstalledRandom {
public:
    // qlfSetRandomGenerator returns the generator it replaces, and the destructor puts that one
    // back, so each test leaves the source as it found it.
    explicit InstalledRandom(qlfRandomGenerator& generator) : previous(qlfSetRandomGenerator(&generator)) {}
    ~InstalledRandom() { qlfSetRandomGenerator(previous); }
    InstalledRandom(const InstalledRandom&) = delete;
    InstalledRandom& operator=(const InstalledRandom&) = delete;

private:
    qlfRandomGenerator* previous;
};

struct Encrypted {
    uint32_t result;
    std::string text;
    // text.getSize(), which counts the terminating NUL.
    uint32_t size;
};

Encrypted Encrypt(const std::string& secret, uint32_t keyIndex, const std::string& key = "")
{
    qlfArray<char> text;
    const uint32_t result = Kvq::encrypt(secret.data(), static_cast<uint32_t>(secret.size()), text, keyIndex,
                                         key.data(), static_cast<uint32_t>(key.size()));
    // An empty array yields an empty string rather than a string built from its data.
    return {result, text.isEmpty() ? std::string() : std::string(text.getData()), text.getSize()};
}

struct Decrypted {
    uint32_t result;
    std::string secret;
};

Decrypted Decrypt(const char* text, const std::string& key = "")
{
    qlfSecureArray<char> plaintext;
    // Preloading nine known characters lets a test see whether a failed decrypt left the output
    // alone.
    plaintext.assign("untouched", 9);
    const uint32_t result = Kvq::decrypt(text, plaintext, key.data(), static_cast<uint32_t>(key.size()));
    return {result, std::string(plaintext.getData(), plaintext.getSize())};
}

std::string Binary(size_t length)
{
    std::string secret(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        // A fixed byte pattern from i * 37 + 11, wrapping at 256, so the secrets are not limited
        // to printable text.
        secret[i] = static_cast<char>(i * 37 + 11);
    }
    return secret;
}

std::string HexOf(const std::string& text)
{
    // Everything after the first comma: the hex part, without the tag and key index.
    return text.substr(text.find(',') + 1);
}

class KvqTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TempFolder>();
        std::ofstream file(*folder / "keys.bin", std::ios::binary);
        // 0x40 up to 0x6f is exactly 48 bytes, the size the key file must have.
        for (int byte = 0x40; byte < 0x70; ++byte) {
            file.put(static_cast<char>(byte));
        }
        file.close();
        setenv("VERIMOND_KEYFILE", (*folder / "keys.bin").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        unsetenv("VERIMOND_KEYFILE");
        folder.reset();
    }

    static std::unique_ptr<TempFolder> folder;
};

std::unique_ptr<TempFolder> KvqTest::folder;

TEST_F(KvqTest, RoundTrip_EveryLengthAndKeyGivesTheSecretBackAndTheDocumentedLength)
{
    const struct {
        uint32_t keyIndex;
        std::string key;
    } kKeys[] = {{1, ""}, {2, ""}, {0, kCallerKey}, {0, kLongCallerKey}};
    for (const auto& key : kKeys) {
        for (size_t length : {0, 1, 15, 16, 17, 300}) {
            SCOPED_TRACE("key index " + std::to_string(key.keyIndex) + ", length " + std::to_string(length));
            const std::string secret = Binary(length);
            const Encrypted encrypted = Encrypt(secret, key.keyIndex, key.key);
            ASSERT_EQ(encrypted.result, qlfEncryptSuccess);
            // Padding is always 1 to 16 bytes, a full block when the length is already a multiple
            // of 16. For example, length 0 gives 8 + 2 * (16 + 0 + 16 + 16) = 104, and length 17
            // gives pad 15 and 8 + 2 * 64 = 136.
            const size_t pad = 16 - length % 16;
            // The 8 counts "{kvq} N," for a one-digit index, and each byte after it takes two hex
            // digits.
            EXPECT_EQ(encrypted.text.size(), 8 + 2 * (16 + length + pad + 16));
            EXPECT_EQ(encrypted.size, encrypted.text.size() + 1) << "the size counts the NUL";
            // rfind with position 0 only matches at the start, so this is a prefix check.
            EXPECT_EQ(encrypted.text.rfind("{kvq} " + std::to_string(key.keyIndex) + ",", 0), 0u);
            const std::string hex = HexOf(encrypted.text);
            EXPECT_TRUE(std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
            const Decrypted decrypted = Decrypt(encrypted.text.c_str(), key.key);
            EXPECT_EQ(decrypted.result, qlfEncryptSuccess);
            EXPECT_EQ(decrypted.secret, secret);
        }
    }
}

TEST_F(KvqTest, EmptySecretWithKeyIndex1_Is104Characters)
{
    const Encrypted encrypted = Encrypt("", 1);
    ASSERT_EQ(encrypted.result, qlfEncryptSuccess);
    EXPECT_EQ(encrypted.text.size(), 104u);
}

TEST_F(KvqTest, KnownAnswers_PinTheKeystreamForCallerAndInstallationKeys)
{
    const struct {
        uint32_t keyIndex;
        std::string key;
        std::string secret;
        unsigned char firstVectorByte;
        const char* text;
    } cases[] = {
        {0, kCallerKey, kKnownSecret, 0x00, kKnownText},
        {0, kLongCallerKey, kKnownSecret, 0x00, kKnownTextLongKey},
        {1, "", "pw", 0xA0, kKnownTextIndex1},
        {2, "", "pw", 0xA0, kKnownTextIndex2},
    };
    for (const auto& c : cases) {
        // Index 0 cases get the vector 00 to 0f and installation-key cases a0 to af, as the
        // constants above were made with.
        FixedRandom vector(c.firstVectorByte);
        InstalledRandom installed(vector);
        EXPECT_EQ(Encrypt(c.secret, c.keyIndex, c.key).text, c.text);
        const Decrypted decrypted = Decrypt(c.text, c.key);
        EXPECT_EQ(decrypted.result, qlfEncryptSuccess);
        EXPECT_EQ(decrypted.secret, c.secret);
    }
}

TEST_F(KvqTest, TwoEncryptionsOfOneSecret_DifferAndBothDecrypt)
{
    const Encrypted first = Encrypt("secret", 1);
    const Encrypted second = Encrypt("secret", 1);
    // With the installed random source, each encryption gets a new vector, so equal secrets give
    // different texts.
    EXPECT_NE(first.text, second.text);
    EXPECT_EQ(Decrypt(first.text.c_str()).secret, "secret");
    EXPECT_EQ(Decrypt(second.text.c_str()).secret, "secret");
}

TEST_F(KvqTest, Decrypt_AcceptsUppercaseBlanksAroundTheCommaAndLineBreaksInTheHex)
{
    std::string hex = HexOf(kKnownTextIndex1);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    // Tabs and blanks are placed around the index and the comma, and CR LF and blanks are placed
    // inside the hex. All of them are skipped.
    const std::string text = "{kvq}\t 1 \t,\t " + hex.substr(0, 32) + "\r\n" + hex.substr(32, 32) + " \t" + hex.substr(64);
    const Decrypted decrypted = Decrypt(text.c_str());
    EXPECT_EQ(decrypted.result, qlfEncryptSuccess);
    EXPECT_EQ(decrypted.secret, "pw");
}

TEST_F(KvqTest, Decrypt_ResultCodeForEachFault)
{
    const std::string hex = HexOf(kKnownTextIndex1);
    const struct {
        std::string text;
        uint32_t result;
        const char* why;
    } cases[] = {
        {"", qlfEncryptNoTag, "empty text"},
        {"{KVQ} 1," + hex, qlfEncryptNoTag, "tag in capitals"},
        {"kvq} 1," + hex, qlfEncryptNoTag, "no tag"},
        {"{kvq} 7," + hex, qlfEncryptBadKeyIndex, "key index 7"},
        {"{kvq} 4294967297," + hex, qlfEncryptBadKeyIndex, "key index 2^32 + 1 (not 1)"},
        {"{kvq} 4294967296," + hex, qlfEncryptBadKeyIndex, "key index 2^32 (not 0)"},
        {"{kvq} -1," + hex, qlfEncryptBadKeyIndex, "negative key index"},
        {"{kvq}," + hex, qlfEncryptEmptyKey, "comma after the tag: key index 0 without a key"},
        {"{kvq} 0," + hex, qlfEncryptEmptyKey, "key index 0 without a key"},
        {"{kvq} 1 " + hex, qlfEncryptBadLayout, "no comma"},
        {"{kvq} 1;" + hex, qlfEncryptBadLayout, "semicolon for the comma"},
        {"{kvq} 1," + hex.substr(0, 80), qlfEncryptBadLayout, "40 bytes"},
        {"{kvq} 1," + hex + "0000000000000000", qlfEncryptBadLayout, "56 bytes"},
        {"{kvq} 1," + hex.substr(0, 64) + "\v" + hex.substr(64), qlfEncryptBadLayout, "vertical tab ends the hex"},
        {"{kvq} 2," + hex, qlfEncryptWrongKey, "text of key 1 read with key 2"},
        {"{kvq} 1," + hex.substr(0, hex.size() - 1) + "d", qlfEncryptWrongKey, "damaged zero block"},
        {"{kvq} 1," + hex.substr(0, 40) + "ff" + hex.substr(42), qlfEncryptWrongKey, "damaged first block"},
        {"{kvq} +1," + hex, qlfEncryptSuccess, "plus sign"},
        {"{kvq}   01 ," + hex, qlfEncryptSuccess, "leading zero and blanks"},
        {"{kvq} 1," + hex + "xyz", qlfEncryptSuccess, "trailing characters after the hex"},
        {"{kvq} 1," + hex + "a", qlfEncryptSuccess, "odd length: the lone digit is dropped"},
        {"{kvq} 1," + hex + "a\v0", qlfEncryptSuccess, "odd length before a stop"},
    };
    for (const auto& c : cases) {
        // A value no case expects, so a throw that skips the assignment cannot pass as a match.
        uint32_t result = 0xFFFF;
        EXPECT_NO_THROW(result = Decrypt(c.text.c_str()).result) << c.why;
        EXPECT_EQ(result, c.result) << c.why;
    }
    EXPECT_EQ(Decrypt(nullptr).result, qlfEncryptNoTag);
}

TEST_F(KvqTest, Decrypt_WrongCallerKeyOrPaddingLongerThanTheDataGives6)
{
    EXPECT_EQ(Decrypt(kKnownText, "another-key").result, qlfEncryptWrongKey);
    // The long caller key shares no answer with kCallerKey, so it also gives qlfEncryptWrongKey.
    EXPECT_EQ(Decrypt(kKnownText, kLongCallerKey).result, qlfEncryptWrongKey);
    EXPECT_EQ(Decrypt(kPaddingTooLong, kCallerKey).result, qlfEncryptWrongKey);
    // Padding of exactly 16 leaves an empty secret, which is a success and not a padding error.
    const Decrypted empty = Decrypt(kPaddingFillsBlock, kCallerKey);
    EXPECT_EQ(empty.result, qlfEncryptSuccess);
    EXPECT_EQ(empty.secret, "");
}

TEST_F(KvqTest, Failures_LeaveTheOutputAsItWas)
{
    const Decrypted decrypted = Decrypt(kPaddingTooLong, kCallerKey);
    EXPECT_EQ(decrypted.secret, "untouched");

    const struct {
        uint32_t keyIndex;
        std::string key;
        uint32_t result;
    } cases[] = {
        {3, "", qlfEncryptBadKeyIndex},
        {0xFFFFFFFF, "", qlfEncryptBadKeyIndex},
        {0, "", qlfEncryptEmptyKey},
    };
    for (const auto& c : cases) {
        qlfArray<char> text;
        text.assign("keep", 5);
        EXPECT_EQ(Kvq::encrypt("s", 1, text, c.keyIndex, c.key.data(), static_cast<uint32_t>(c.key.size())),
                  c.result);
        EXPECT_STREQ(text.getData(), "keep");
    }
}

TEST_F(KvqTest, Encrypt_FailingRandomSourceGives5AndWritesNoText)
{
    FixedRandom broken(0x00, false);
    InstalledRandom installed(broken);
    qlfArray<char> text;
    text.assign("keep", 5);
    // The failure is reported as qlfEncryptNoOutput, and the five-byte "keep" text, NUL included,
    // stays as it was.
    EXPECT_EQ(Kvq::encrypt("secret", 6, text, 1, nullptr, 0), qlfEncryptNoOutput);
    EXPECT_EQ(text.getSize(), 5u);
    EXPECT_STREQ(text.getData(), "keep");
}

TEST_F(KvqTest, Interface_TagAndDefaultsForwardToTheImplementation)
{
    // Used through the qlfEncrypt interface, so the defaults here are the ones the base supplies.
    qlfEncryptBase<Kvq> kvq;
    qlfEncrypt& format = kvq;
    EXPECT_STREQ(format.tag(), "{kvq}");

    qlfArray<char> text;
    qlfSecureArray<char> plaintext;
    // Without a key index, encrypt uses 1, and decrypt without a key reads it back.
    ASSERT_EQ(format.encrypt("abc", 3, text), qlfEncryptSuccess);
    EXPECT_EQ(std::string(text.getData()).rfind("{kvq} 1,", 0), 0u);
    ASSERT_EQ(format.decrypt(text.getData(), plaintext), qlfEncryptSuccess);
    EXPECT_EQ(std::string(plaintext.getData(), plaintext.getSize()), "abc");

    ASSERT_EQ(format.encrypt("abc", 3, text, 2), qlfEncryptSuccess);
    EXPECT_EQ(std::string(text.getData()).rfind("{kvq} 2,", 0), 0u);

    ASSERT_EQ(format.encrypt("abc", 3, text, 0, "k", 1), qlfEncryptSuccess);
    // A text written under index 0 cannot be read without the caller key, even through the
    // interface's default.
    EXPECT_EQ(format.decrypt(text.getData(), plaintext), qlfEncryptEmptyKey);
    ASSERT_EQ(format.decrypt(text.getData(), plaintext, "k", 1), qlfEncryptSuccess);
    EXPECT_EQ(std::string(plaintext.getData(), plaintext.getSize()), "abc");
}

TEST_F(KvqTest, ManyThreadsAtOnce_EachGetsItsOwnSecretBack)
{
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 100; ++round) {
                const std::string secret = "thread " + std::to_string(t) + " round " + std::to_string(round);
                // round % 2 alternates between indexes 1 and 2, so both installation keys are used
                // at the same time.
                const Encrypted encrypted = Encrypt(secret, 1 + round % 2);
                const Decrypted decrypted = Decrypt(encrypted.text.c_str());
                // Each thread adds only to its own slot, so the counts need no locking.
                failures[t] += encrypted.result != 0 || decrypted.result != 0 || decrypted.secret != secret;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
