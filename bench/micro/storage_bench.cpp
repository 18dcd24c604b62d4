// Attachment storage and picture reduction: packing many small files, reading packed files back,
// reducing a 4000 x 3000 photo.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "storage/images.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using velmora::storage::Storage;

constexpr int kFiles = 10000;
constexpr std::size_t kFileSize = 4096;  // a typical small attachment: a short text or a log

// A fresh workspace storage folder in a temporary folder that the caller removes.
fs::path NewStorageFolder(fs::path& top) {
  std::string pattern = (fs::temp_directory_path() / "velmora-storage-bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  top = pattern;
  fs::path folder = top / "ws" / "1" / "storage";
  fs::create_directories(folder);
  return folder;
}

std::string FileBytes(int i) {
  std::string bytes(kFileSize, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(i * 31 + k * 7);
  return bytes;
}

std::int64_t FilesBelow(const fs::path& folder) {
  std::int64_t n = 0;
  for (auto& entry : fs::recursive_directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

// AddFile of 10,000 small files into a new workspace: files/s and the files it leaves on disk.
void BM_StorageAddFile(benchmark::State& state) {
  std::string bytes = FileBytes(1);
  std::int64_t on_disk = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path top;
    fs::path folder = NewStorageFolder(top);
    auto store = Storage::Open(folder);
    if (folder.empty() || !store) {
      state.SkipWithError("cannot make the storage folder");
      break;
    }
    state.ResumeTiming();
    for (int id = 1; id <= kFiles; ++id) {
      if (!(*store)->AddFile(id, bytes, 0)) {
        state.SkipWithError("AddFile failed");
        break;
      }
    }
    state.PauseTiming();
    on_disk = FilesBelow(folder);
    fs::remove_all(top);
    state.ResumeTiming();
  }
  state.counters["files/s"] =
      benchmark::Counter(double(kFiles) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["files_on_disk"] = double(on_disk);
  state.SetBytesProcessed(std::int64_t(kFiles * kFileSize) * state.iterations());
}
BENCHMARK(BM_StorageAddFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// ReadFile of packed files in an order that jumps between units.
void BM_StorageReadFile(benchmark::State& state) {
  fs::path top;
  fs::path folder = NewStorageFolder(top);
  auto store = Storage::Open(folder);
  std::vector<velmora::storage::Placement> placed;
  for (int id = 1; store && id <= kFiles; ++id) {
    auto p = (*store)->AddFile(id, FileBytes(id), 0);
    if (!p) break;
    placed.push_back(*p);
  }
  if (placed.size() != std::size_t(kFiles)) {
    state.SkipWithError("cannot fill the storage");
    fs::remove_all(top);
    return;
  }
  std::uint32_t pick = 1;
  for (auto _ : state) {
    pick = pick * 1664525u + 1013904223u;
    int id = int(pick % kFiles) + 1;
    const auto& p = placed[id - 1];
    auto bytes = (*store)->ReadFile(p.Unit, id, p.Offset, kFileSize);
    if (!bytes) {
      state.SkipWithError("ReadFile failed");
      break;
    }
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t(kFileSize));
  fs::remove_all(top);
}
BENCHMARK(BM_StorageReadFile)->UseRealTime();

// A photo-like 4000 x 3000 JPEG: smooth colour gradients with fine grain, made once. The pixels
// are ours, so that vips tracks little memory before the resizing is measured.
const std::string& Photo() {
  static const std::string photo = [] {
    if (!velmora::storage::InitImages()) return std::string();
    constexpr int kWidth = 4000, kHeight = 3000;
    std::vector<unsigned char> pixels(std::size_t(kWidth) * kHeight * 3);
    std::uint32_t grain = 12345;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        grain = grain * 1664525u + 1013904223u;
        int g = int(grain >> 28) - 8;
        unsigned char* p = &pixels[(std::size_t(y) * kWidth + x) * 3];
        p[0] = static_cast<unsigned char>(std::clamp(x * 255 / kWidth + g, 0, 255));
        p[1] = static_cast<unsigned char>(std::clamp(y * 255 / kHeight + g, 0, 255));
        p[2] =
            static_cast<unsigned char>(std::clamp((x + y) * 255 / (kWidth + kHeight) + g, 0, 255));
      }
    vips::VImage image = vips::VImage::new_from_memory(pixels.data(), pixels.size(), kWidth,
                                                       kHeight, 3, VIPS_FORMAT_UCHAR);
    void* data = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(".jpg", &data, &size, vips::VImage::option()->set("Q", 90));
    std::string bytes(static_cast<const char*>(data), size);
    g_free(data);
    return bytes;
  }();
  return photo;
}

// A size line of /proc/self/status ("VmHWM", "VmRSS") in bytes; 0 when unknown.
double ProcStatus(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stod(line.substr(key.size() + 1)) * 1024;
  return 0;
}

// Starts a new peak resident set size measurement from the current size.
void ResetPeakRSS() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Resize of the photo to a largest side of state.range(0) pixels: time, and memory: the peak
// resident size while resizing above the resident size before it, and the high-water mark of
// the memory vips tracks (process-wide, so also shown as it was before the first resize).
void BM_Resize(benchmark::State& state) {
  const std::string& photo = Photo();
  if (photo.empty()) {
    state.SkipWithError("cannot make the photo");
    return;
  }
  static const double vips_before = double(vips_tracked_get_mem_highwater());
  ResetPeakRSS();
  double rss_before = ProcStatus("VmRSS");
  std::size_t out_size = 0;
  for (auto _ : state) {
    auto out = velmora::storage::Resize(photo, int(state.range(0)));
    if (!out) {
      state.SkipWithError(out.error().Message().c_str());
      break;
    }
    out_size = out->size();
  }
  state.counters["in_MB"] = double(photo.size()) / 1e6;
  state.counters["out_KB"] = double(out_size) / 1e3;
  state.counters["rss_MB"] = rss_before / 1e6;
  state.counters["peak_extra_MB"] = (ProcStatus("VmHWM") - rss_before) / 1e6;
  state.counters["vips_hw_MB"] = double(vips_tracked_get_mem_highwater()) / 1e6;
  state.counters["vips_hw_photo_MB"] = vips_before / 1e6;
}
BENCHMARK(BM_Resize)->Arg(2000)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
