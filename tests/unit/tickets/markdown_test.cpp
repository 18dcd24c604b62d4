// Markdown rendering of messages: identifiers, breaks, tables, highlighting, unsafe input, threads.
#include "tickets/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sys/mdescape.h"

namespace velmora::tickets {
namespace {

// What callers do: escape first, then render.
std::string Render(std::string_view text) {
  // EXPECT is used because ASSERT cannot return from a function that gives back a value. On an
  // error the failure is recorded and an empty string goes on to the caller's comparison.
  auto html = Markdown(sys::MDEscape(text));
  EXPECT_TRUE(html) << (html ? "" : html.error().Message());
  return html ? *html : std::string();
}

int Count(const std::string& text, std::string_view what) {
  int n = 0;
  // The search goes on one character after the last match, so overlapping matches count: "aa" is
  // found twice in "aaa", at 0 and at 1.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Markdown, HeadingIdentifiersRestartWithEveryCall) {
  const std::string first = Render("# Title\n\n## Part *one*\n\nText");
  EXPECT_EQ(first,
            "<h1 id=\"id1\">Title</h1>\n<h2 id=\"id2\">Part <em>one</em></h2>\n<p>Text</p>\n");
  // The number follows the order of the headings, not their level: the h3 is the second heading
  // here and gets id2. The first one gets id1 again, although the call above already gave that
  // out.
  EXPECT_EQ(Render("Setext\n===\n\n### Third"),
            "<h1 id=\"id1\">Setext</h1>\n<h3 id=\"id2\">Third</h3>\n");
  // A heading nested in a list is numbered in document order too.
  EXPECT_EQ(Render("# a\n\n- ## b"),
            "<h1 id=\"id1\">a</h1>\n<ul>\n<li>\n<h2 id=\"id2\">b</h2>\n</li>\n</ul>\n");
}

TEST(Markdown, LineBreaks) {
  EXPECT_EQ(Render("Hello\nworld"), "<p>Hello<br />\nworld</p>\n");
  // The carriage return must not reach the page, and an empty line starts a new paragraph instead
  // of a break.
  EXPECT_EQ(Render("one\r\ntwo\n\nthree"), "<p>one<br />\ntwo</p>\n<p>three</p>\n");
  // Unprepared text keeps its break soft: the hard breaks come only from MDEscape.
  EXPECT_EQ(*Markdown("Hello\nworld"), "<p>Hello\nworld</p>\n");
}

TEST(Markdown, PipeTable) {
  // Colons on both sides of the dashes centre the column, and the attribute has to appear on the
  // heading cell and on the body cell alike. Markup inside a cell is still rendered.
  EXPECT_EQ(Render("| a | b |\n|---|:-:|\n| 1 | **2** |"),
            "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n"
            "<tbody>\n<tr>\n<td>1</td>\n<td align=\"center\"><strong>2</strong></td>\n</tr>\n"
            "</tbody>\n</table>\n");
  // Without the separator line it is just text.
  EXPECT_EQ(Render("| a | b |"), "<p>| a | b |</p>\n");
}

TEST(Markdown, FencedCodeWithLanguageIsHighlightedWithLineNumbers) {
  const std::string html =
      Render("Look:\n\n```cpp\n#include <vector>\nint main() { return 0; }\n```");
  EXPECT_TRUE(
      html.starts_with("<p>Look:</p>\n<div class=\"highlight\" "
                       "style=\"background-color:#272822\"><pre>"))
      << html;
  EXPECT_TRUE(html.ends_with("</pre></div>\n")) << html;
  EXPECT_EQ(Count(html, "<span style=\"color:#75715e\">1:</span> "), 1) << html;
  EXPECT_EQ(Count(html, "<span style=\"color:#75715e\">2:</span> "), 1) << html;
  EXPECT_EQ(Count(html, ">3:<"), 0) << "the final line feed must not add a line: " << html;
  EXPECT_NE(html.find("<span style=\"color:#f92672\">#include</span>"), std::string::npos);
  EXPECT_NE(html.find("<span style=\"color:#66d9ef\">int</span>"), std::string::npos);
  // The angle brackets read as written: escaped once, not shown as entities.
  EXPECT_NE(html.find("&lt;vector&gt;"), std::string::npos) << html;
  // Escaping twice would turn "&lt;" into "&amp;lt;". The source has no ampersand of its own, so a
  // single "&amp;" anywhere gives this away.
  EXPECT_EQ(html.find("&amp;"), std::string::npos) << html;
  EXPECT_EQ(html.find("Generator"), std::string::npos) << html;
  // Spaces at the end of a line make a hard break in ordinary text, but in code they would show up
  // as part of the line, so they have to be gone before the highlighted spans are written.
  EXPECT_EQ(html.find("  </span>"), std::string::npos)
      << "hard-break spaces left in code: " << html;

  // Line numbers are padded to the width of the last one.
  std::string twelve = "```python\n";
  // Twelve lines make the last number two digits wide, so the first is written " 1:" and the last
  // "12:". The code itself has no colon, so the final count gives exactly one number for each
  // line.
  for (int i = 1; i <= 12; ++i) twelve += "x = " + std::to_string(i) + "\n";
  const std::string numbered = Render(twelve + "```");
  EXPECT_EQ(Count(numbered, "> 1:</span>"), 1) << numbered;
  EXPECT_EQ(Count(numbered, ">12:</span>"), 1) << numbered;
  EXPECT_EQ(Count(numbered, ":</span> "), 12) << numbered;
}

TEST(Markdown, CodeWithoutKnownLanguageStaysPlain) {
  // An unknown language is kept in the class name, but the block gets neither colours nor line
  // numbers. The code is still escaped.
  EXPECT_EQ(Render("```nosuchlanguage\na<b && c\n```"),
            "<pre><code class=\"language-nosuchlanguage\">a&lt;b &amp;&amp; c\n</code></pre>\n");
  EXPECT_EQ(Render("```\nplain\ntext\n```"), "<pre><code>plain\ntext\n</code></pre>\n");
  // The four spaces only mark the block and are not part of the code, and the last line gets a
  // line feed although the input had none.
  EXPECT_EQ(Render("    indented <x>"), "<pre><code>indented &lt;x&gt;\n</code></pre>\n");
  EXPECT_EQ(Render("use `vector<int>` here"), "<p>use <code>vector&lt;int&gt;</code> here</p>\n");
  // A language name is only looked up, never used as a file name.
  EXPECT_EQ(Render("```../../etc/passwd\nx\n```"),
            "<pre><code class=\"language-../../etc/passwd\">x\n</code></pre>\n");
}

TEST(Markdown, HtmlNeverPassesThrough) {
  // Prepared text shows the tags as text.
  EXPECT_EQ(Render("<b>bold</b> <script>alert(1)</script>"),
            "<p>&lt;b&gt;bold&lt;/b&gt; &lt;script&gt;alert(1)&lt;/script&gt;</p>\n");
  // The numeric references stand for angle brackets. They are written out as "&lt;" and "&gt;", so
  // the browser shows the text and sees no tag.
  EXPECT_EQ(Render("&#60;img src=x onerror=alert(1)&#62;"),
            "<p>&lt;img src=x onerror=alert(1)&gt;</p>\n");
  // Raw HTML that reaches the renderer anyway is omitted.
  auto raw = Markdown("<script>alert(1)</script>\n\nsee <img src=x onerror=alert(1)>");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("<script"), std::string::npos) << *raw;
  EXPECT_EQ(raw->find("<img"), std::string::npos) << *raw;
  // One placeholder stands for the script block and one for the image inside the paragraph.
  EXPECT_EQ(Count(*raw, "<!-- raw HTML omitted -->"), 2) << *raw;
}

TEST(Markdown, DangerousLinksAreNeutralised) {
  // The scheme is recognised in any letter case. The link or image stays in place with an empty
  // address, so its text is not lost.
  EXPECT_EQ(Render("[x](javascript:alert(1)) ![i](JavaScript:alert(1)) [v](vbscript:x)"),
            "<p><a href=\"\">x</a> <img src=\"\" alt=\"i\" /> <a href=\"\">v</a></p>\n");
  // An ordinary address is kept. Its ampersand is escaped because it stands inside an attribute.
  EXPECT_EQ(Render("[ok](https://example.com/a?b=1&c=2)"),
            "<p><a href=\"https://example.com/a?b=1&amp;c=2\">ok</a></p>\n");
}

TEST(Markdown, OnlyTheTableExtensionIsActive) {
  EXPECT_EQ(Render("see https://example.com and www.example.com ~~old~~"),
            "<p>see https://example.com and www.example.com ~~old~~</p>\n");
  // With task lists switched on, the brackets would become checkboxes, which are input elements.
  const std::string list = Render("- [ ] task\n- [x] done");
  EXPECT_EQ(list.find("<input"), std::string::npos) << list;
  const std::string note = Render("text[^1]\n\n[^1]: note");
  EXPECT_EQ(note.find("footnote"), std::string::npos) << note;
}

TEST(Markdown, ParallelCallsGiveTheSameHtml) {
  // Started cold on purpose: the first highlighting also loads the language definitions.
  const std::string message =
      "# Report\n\nSteps:\n\n```cpp\nstd::vector<int> v{1, 2};\n```\n\n```python\n"
      "def f(x):\n    return x * 2  # twice\n```\n\n```sh\necho \"$HOME\" | grep -c x\n```\n\n"
      "| k | v |\n|---|---|\n| a | 1 |\n";
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto html = Markdown(sys::MDEscape(message));
        // An error is stored as text, so the comparison below fails and shows the reason.
        results[t].push_back(html ? *html : "error: " + html.error().Message());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string expected = Render(message);
  // The reference itself is checked first, with one block each for cpp, python and sh. Otherwise a
  // hundred equal but wrong results, 4 threads by 25 rounds, would pass.
  ASSERT_EQ(Count(expected, "<div class=\"highlight\""), 3) << expected;
  ASSERT_EQ(Count(expected, "<h1 id=\"id1\">"), 1) << expected;
  for (const auto& thread_results : results) {
    ASSERT_EQ(thread_results.size(), std::size_t(kRounds));
    for (const auto& html : thread_results) ASSERT_EQ(html, expected);
  }
}

}  // namespace
}  // namespace velmora::tickets
