// Picture reduction with libvips.
#include "storage/images.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>

#include <vips/vips8>
// After vips8, whose declarations it uses.
#include <vips/vector.h>

namespace velmora::storage {
namespace {

struct BlobUnref {
  void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

std::string TakeVipsError(std::string_view what) {
  std::string text = what.empty() ? std::string(vips_error_buffer()) : std::string(what);
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

struct RegionUnref {
  void operator()(VipsRegion* region) const { g_object_unref(region); }
};

// Decodes the whole picture on this thread, strip by strip from the top, and throws when a strip
// fails. A picture cut short then fails every time: spread over vips's threads (a statistic of
// the picture), the failing strip now and then went unreported.
void DecodeWhole(const vips::VImage& image) {
  constexpr int kStrip = 64;
  std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(image.get_image()));
  if (!region) throw vips::VError();
  for (int top = 0; top < image.height(); top += kStrip) {
    VipsRect strip{0, top, image.width(), std::min(kStrip, image.height() - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) throw vips::VError();
  }
}

}  // namespace

Status InitImages() {
  static std::once_flag once;
  static bool ok = false;
  static std::string failure;
  std::call_once(once, [] {
    if (VIPS_INIT("velmora") != 0) {
      failure = TakeVipsError("");
      return;
    }
    // Every picture is resized once: cached operations would only keep their inputs (which
    // point into the callers' buffers) alive.
    vips_cache_set_max(0);
    // The run-time generated vector code (liborc) is not safe with pictures reduced on several
    // threads at once: freeing one operation's code crashed the process while another thread
    // built its own. The plain code paths take about twice as long to reduce a large photo.
    vips_vector_set_enabled(FALSE);
    ok = true;
  });
  if (!ok) return Fail("vips init: " + failure);
  return {};
}

Result<std::string> Resize(std::string_view jpeg, int max_side) {
  if (auto st = InitImages(); !st) return std::unexpected(st.error());
  if (max_side < 1) return Failf("resize: bad size %d", max_side);
  if (jpeg.empty()) return Fail("resize: empty picture");
  // The blob borrows the caller's bytes; nothing outlives this call with the cache off.
  std::unique_ptr<VipsBlob, BlobUnref> blob(vips_blob_new(nullptr, jpeg.data(), jpeg.size()));
  try {
    vips::VImage image =
        vips::VImage::jpegload_buffer(blob.get(), vips::VImage::option()
                                                      ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                      ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    int width = image.width(), height = image.height();
    if (width <= max_side && height <= max_side) {
      // Loading read only the header. The picture is handed on as it is, but it must decode
      // whole; scaled down by up to 8 (never below one pixel a side), libjpeg still reads every
      // coefficient, at a fraction of the cost.
      int shrink = 8;
      while (shrink > 1 && std::min(width, height) < shrink) shrink /= 2;
      DecodeWhole(
          vips::VImage::jpegload_buffer(blob.get(), vips::VImage::option()
                                                        ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                        ->set("shrink", shrink)
                                                        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)));
      return std::string(jpeg);
    }

    int to_width = max_side, to_height = max_side;
    if (width < height)
      to_width = static_cast<int>(std::lround(double(width) * max_side / height));
    else
      to_height = static_cast<int>(std::lround(double(height) * max_side / width));
    to_width = std::max(to_width, 1);
    to_height = std::max(to_height, 1);

    // Both scales are given so that each side lands on our own rounding.
    vips::VImage reduced =
        image.resize(double(to_width) / width, vips::VImage::option()
                                                   ->set("vscale", double(to_height) / height)
                                                   ->set("kernel", VIPS_KERNEL_LANCZOS3));
    void* data = nullptr;
    std::size_t size = 0;
    reduced.write_to_buffer(".jpg", &data, &size,
                            vips::VImage::option()->set("Q", 85)->set("strip", true));
    std::string out(static_cast<const char*>(data), size);
    g_free(data);
    return out;
  } catch (const vips::VError& e) {
    return Fail("resize: " + TakeVipsError(e.what()));
  } catch (const std::exception& e) {
    vips_error_clear();
    return Fail(std::string("resize: ") + e.what());
  }
}

}  // namespace velmora::storage
