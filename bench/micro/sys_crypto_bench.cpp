// Microbenchmarks of ID keys, AES-GCM sealing, scrypt derivation and bcrypt hashing.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/crypto.h"
#include "crypto/passwords.h"
#include "sys/idkey.h"

namespace {

using namespace velmora;

// Times ID key making and reading, random strings, AES sealing and opening of a 4 KB text, and the
// two slow password functions. Inputs such as the ID key, the sealed text and the AES key are
// prepared before the timed loops. The AES benchmarks share one key, derived on first use and kept
// for the process.
void BM_SysSetIDHash(benchmark::State& state) {
  std::uint64_t n = 123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sys::SetIDHash(n++, "abcdefghijkm"));
  }
}
BENCHMARK(BM_SysSetIDHash);

void BM_SysGetIDHash(benchmark::State& state) {
  std::string key = sys::SetIDHash(123456789, "abcdefghijkm");
  for (auto _ : state) {
    benchmark::DoNotOptimize(sys::GetIDHash(key));
  }
}
BENCHMARK(BM_SysGetIDHash);

void BM_SysRandStr12(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sys::RandStr(12));
}
BENCHMARK(BM_SysRandStr12);

std::string Text4K() {
  std::string text;
  while (text.size() < 4096) text += "1,1,n,helpbot,123456:ABCdefGHIjkl\n";
  // The loop adds whole 34-byte lines, so it stops at 121 lines or 4114 bytes; cutting the last 18
  // gives exactly 4096, in the middle of a line.
  text.resize(4096);
  return text;
}

const std::string& Key() {
  // A function-local static is initialised once, so the slow derivation is paid by the first
  // caller only.
  static const std::string key = crypto::DerivePassphrase("bench", "bench-salt-16byt", 32)->key;
  return key;
}

void BM_CryptoAESSeal4K(benchmark::State& state) {
  std::string text = Text4K(), nonce(12, 'n'), salt(16, 's');
  const auto& key = Key();  // derived once, outside the timing
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::detail::AESSealWithKey(key, nonce, text, salt));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CryptoAESSeal4K);

void BM_CryptoAESOpen4K(benchmark::State& state) {
  std::string text = Text4K();
  // Calling Key() here also finishes the derivation before timing starts; inside the loop it only
  // returns the stored reference.
  std::string sealed =
      *crypto::detail::AESSealWithKey(Key(), std::string(12, 'n'), text, std::string(16, 's'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::detail::AESOpenWithKey(Key(), sealed));
  }
  // Counts plaintext bytes, as the sealing benchmark does, so the two rates can be compared.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CryptoAESOpen4K);

void BM_CryptoScrypt(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::DerivePassphrase("passphrase", "0123456789abcdef", 32));
  }
}
// A fixed count replaces the library's own search for a suitable number of iterations, which keeps
// this slow function's run short.
BENCHMARK(BM_CryptoScrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CryptoBcrypt(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::security::GetPassHash("correct horse battery"));
  }
}
BENCHMARK(BM_CryptoBcrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
