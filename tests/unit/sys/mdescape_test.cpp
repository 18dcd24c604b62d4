// MDEscape: hard breaks, paragraph breaks, carriage returns and tags.
#include "sys/mdescape.h"

#include <gtest/gtest.h>

namespace velmora::sys {
namespace {

TEST(MDEscape, Cases) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"Hello\nworld", "Hello  \nworld"},  // one line feed after text: hard break
      {"a\n\nb", "a\n\nb"},                // empty line: paragraph break unchanged
      {"a\n\n\nb", "a\n\n\nb"},
      {"\nx", "\nx"},  // a leading line feed is kept
      {"\n\n", "\n\n"},
      {"x\r\n", "x"},  // a trailing break is dropped
      {"x\n", "x"},
      {"a\r\nb", "a  \nb"},
      {"a\rb", "ab"},
      {"a\n\r\nb", "a  \n\nb"},  // the pending break is written before the CR goes
      {"a \nb", "a \nb"},        // after a space or a control character: no hard break
      {"a\t\nb", "a\t\nb"},
      {"привет\nмир", "привет  \nмир"},  // bytes of UTF-8 letters are text
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"a\n<b>", "a  \n&lt;b&gt;"},
      {"a\n>quote", "a  \n&gt;quote"},
      {"x <\n", "x &lt;"},
      {"a & b &amp; c", "a & b &amp; c"},  // entities are the writer's own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MDEscape(c.in), c.out) << "input: \"" << c.in << "\"";
  }
}

}  // namespace
}  // namespace velmora::sys
