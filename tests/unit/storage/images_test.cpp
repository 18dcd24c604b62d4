// Picture reduction: sizes, pictures left alone, pictures that are not JPEG, many threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <vips/vips8>
#include <vips/vector.h>

#include "storage/images.h"

namespace velmora::storage {
namespace {

using vips::VImage;

// A noisy colour picture, so that the encoder has real work and sizes are not degenerate.
std::string Picture(int width, int height, const char* suffix) {
  // Run for each picture, so a test works alone or in any order. The check is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(InitImages().has_value());
  auto band = [&](double mean) {
    // The noise is floating point; the cast clips it to the 0 to 255 of an 8-bit band.
    return VImage::gaussnoise(width, height, VImage::option()->set("mean", mean))
        .cast(VIPS_FORMAT_UCHAR);
  };
  VImage rgb = band(128)
                   .bandjoin({band(90), band(170)})
                   .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // The suffix picks the encoder. The buffer it allocates belongs to the caller, so the bytes are
  // copied out by length, as they may contain zeros, and then freed with g_free.
  void* data = nullptr;
  std::size_t size = 0;
  rgb.write_to_buffer(suffix, &data, &size);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

struct Size {
  int width, height;
  bool operator==(const Size&) const = default;
};

Size JpegSize(const std::string& jpeg) {
  EXPECT_TRUE(jpeg.starts_with("\xFF\xD8\xFF"));
  // The image refers to the bytes of jpeg without copying them, so it must not outlive the string.
  VImage image = VImage::new_from_buffer(jpeg, "");
  EXPECT_STREQ(image.get_string("vips-loader"), "jpegload_buffer");
  return {image.width(), image.height()};
}

// The shorter side is rounded and never falls below 1: 1000 * 2000 / 3000 = 666.7 gives 667, 999 *
// 2000 / 2001 = 998.5 gives 999, and 1 * 100 / 1999 = 0.05 gives 1.
TEST(Resize, ScalesTheLongerSideToTheMaximum) {
  struct Case {
    Size in;
    int max;
    Size out;
  };
  for (Case c : {Case{{1600, 1200}, 100, {100, 75}}, Case{{1000, 3000}, 2000, {667, 2000}},
                 Case{{3000, 3000}, 2000, {2000, 2000}}, Case{{2001, 999}, 2000, {2000, 999}},
                 Case{{1999, 1}, 100, {100, 1}}}) {
    std::string in = Picture(c.in.width, c.in.height, ".jpg");
    auto out = Resize(in, c.max);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(JpegSize(*out), c.out) << c.in.width << "x" << c.in.height << " to " << c.max;
  }
}

TEST(Resize, TheThumbnailOfAReducedPicture) {
  auto reduced = Resize(Picture(1000, 3000, ".jpg"), 2000);
  ASSERT_TRUE(reduced.has_value());
  auto thumb = Resize(*reduced, 100);
  ASSERT_TRUE(thumb.has_value());
  // The reduced picture is 667x2000, and 667 * 100 / 2000 = 33.35 gives 33.
  EXPECT_EQ(JpegSize(*thumb), (Size{33, 100}));
  EXPECT_LT(thumb->size(), reduced->size());
}

TEST(Resize, PicturesThatFitComeBackByteForByte) {
  // A longer side equal to the maximum still counts as fitting.
  for (Size s : {Size{1600, 1200}, Size{2000, 2000}, Size{1, 2000}}) {
    std::string in = Picture(s.width, s.height, ".jpg");
    auto out = Resize(in, 2000);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, in) << s.width << "x" << s.height;
  }
}

TEST(Resize, InputThatIsNotAJpegIsAnError) {
  std::string jpeg = Picture(1600, 1200, ".jpg");
  for (std::string bad :
       {Picture(300, 200, ".png"), std::string("not a picture at all"), std::string(),
        std::string("\xFF\xD8\xFF\xE0garbage"), jpeg.substr(0, jpeg.size() / 2)}) {
    auto out = Resize(bad, 100);
    EXPECT_FALSE(out.has_value()) << bad.size();
  }
  EXPECT_FALSE(Resize(jpeg, 0).has_value());
  // A picture that would be handed on unchanged is still decoded whole first.
  EXPECT_FALSE(Resize(jpeg.substr(0, jpeg.size() / 2), 2000).has_value());
}

TEST(Resize, ManyThreadsGetTheSameBytes) {
  std::string in = Picture(1200, 900, ".jpg");
  auto expected = Resize(in, 300);
  ASSERT_TRUE(expected.has_value());
  // Without the run-time generated vector code, which crashed with reductions side by side.
  EXPECT_FALSE(vips_vector_isenabled());
  // Sized before the threads start, so each one writes its own element and nothing is reallocated.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        auto out = Resize(in, 300);
        got[i] = out ? *out : out.error().Message();
        // Stopping here keeps a wrong result from being overwritten by a later good round.
        if (got[i] != *expected) return;
      }
    });
  for (auto& t : threads) t.join();
  // Compared inside EXPECT_TRUE so that a failure does not print whole binary pictures.
  for (const std::string& bytes : got) EXPECT_TRUE(bytes == *expected);
}

}  // namespace
}  // namespace velmora::storage
