// The cache of rendered messages: one rendering per text and workspace, within its budget.
#include "tickets/render_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmora::tickets {
namespace {

TEST(RenderCache, RendersATextOncePerWorkspaceAndKeepsToItsBudget) {
  RenderCache cache(16 * 4096);
  int renders = 0;
  auto render = [&](std::string_view text) {
    ++renders;
    return "<p>" + std::string(text) + "</p>";
  };
  EXPECT_EQ(cache.Get(1, "hello", render), "<p>hello</p>");
  EXPECT_EQ(cache.Get(1, "hello", render), "<p>hello</p>");
  EXPECT_EQ(renders, 1);
  // Another workspace, or an edited text, is an entry of its own.
  EXPECT_EQ(cache.Get(2, "hello", render), "<p>hello</p>");
  EXPECT_EQ(cache.Get(1, "hello!", render), "<p>hello!</p>");
  EXPECT_EQ(renders, 3);

  // Far more than the budget: the oldest entries go, the bytes stay within it.
  for (int i = 0; i < 5000; ++i) cache.Get(1, std::string(100, 'a') + std::to_string(i), render);
  EXPECT_LE(cache.Bytes(), 16u * 4096);
  EXPECT_GT(cache.Bytes(), 0u);
  renders = 0;
  cache.Get(1, std::string(100, 'a') + "0", render);
  EXPECT_EQ(renders, 1) << "the first entries were dropped";
  cache.Get(1, std::string(100, 'a') + "4999", render);
  EXPECT_EQ(renders, 1) << "the last ones are kept";

  // A very long text is rendered every time and never held.
  const std::string huge(RenderCache::kMaxText + 1, 'x');
  std::size_t before = cache.Bytes();
  cache.Get(1, huge, render);
  cache.Get(1, huge, render);
  EXPECT_EQ(renders, 3);
  EXPECT_EQ(cache.Bytes(), before);
}

TEST(RenderCache, ManyReadersGetTheRenderedText) {
  RenderCache cache(1 << 20);
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string text = "m" + std::to_string((i * 7 + t) % 300);
        std::string html = cache.Get(
            i % 2, text, [](std::string_view s) { return "<b>" + std::string(s) + "</b>"; });
        if (html != "<b>" + text + "</b>") ++wrong;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velmora::tickets
