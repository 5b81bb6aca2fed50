// Cost of the {kvq} secret text format for a typical shared secret (key index 1).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include "foundation/qlf_encrypt.h"
#include "foundation/qlf_encrypt_kvq_imp.h"
#include "tests/foundation/temp_folder.h"

namespace {

// A key file of the run's own.
struct ScratchKeyFile {
    // The TempFolder member is constructed before this body runs, so the key file path points into
    // an existing folder.
    ScratchKeyFile() { setenv("VERIMOND_KEYFILE", (folder / "keys.bin").c_str(), 1); }
    TempFolder folder;
};

// A namespace-scope object, so VERIMOND_KEYFILE is set before any benchmark encrypts.
ScratchKeyFile keyFile;
// Passed with sizeof minus one, so the 32 characters are encrypted without the NUL.
constexpr char kSecret[] = "a shared secret of 32 characters";

void BM_EncryptSharedSecret(benchmark::State& state)
{
    qlfArray<char> text;
    for (auto _ : state) {
        // Key index 1; the output array is reused on every iteration.
        if (qlfEncryptKvqImp<16>::encrypt(kSecret, sizeof kSecret - 1, text, 1, nullptr, 0) != qlfEncryptSuccess) {
            state.SkipWithError("encrypt failed");
        }
    }
}
BENCHMARK(BM_EncryptSharedSecret);

void BM_DecryptSharedSecret(benchmark::State& state)
{
    qlfArray<char> text;
    // Encrypted once outside the loop, so the loop times decryption alone; the result of this call
    // is not checked.
    qlfEncryptKvqImp<16>::encrypt(kSecret, sizeof kSecret - 1, text, 1, nullptr, 0);
    qlfSecureArray<char> plaintext;
    for (auto _ : state) {
        if (qlfEncryptKvqImp<16>::decrypt(text.getData(), plaintext, nullptr, 0) != qlfEncryptSuccess) {
            state.SkipWithError("decrypt failed");
        }
    }
}
BENCHMARK(BM_DecryptSharedSecret);

}  // namespace
