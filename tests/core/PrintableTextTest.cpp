#include "core/PrintableText.h"

#include <gtest/gtest.h>

namespace morvex::core {
namespace {

// Whatever a peer puts in a name must reach a terminal or a log line as
// visible text: nothing that moves the cursor, splits the line, starts a
// sequence or makes the rest of the line read the other way.
TEST(PrintableText, ControlsAndBidiMarksAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"laptop", "laptop"},
      {"Bürorechner 笔记本 حاسوب", "Bürorechner 笔记本 حاسوب"},  // any script passes through
      {"line\nnext", "line\\nnext"},
      {"\x1b[2K", "\\x1b[2K"},
      {"back\\slash", "back\\\\slash"},
      {"flooder\xe2\x80\xae" "gnp.exe", "flooder\\u202egnp.exe"},  // right-to-left override
      {"a\xe2\x80\xaa" "b\xe2\x80\xac", "a\\u202ab\\u202c"},         // embedding and its pop
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9", "a\\u2066b\\u2069"},         // isolate and its pop
      {"lrm\xe2\x80\x8e" "rlm\xe2\x80\x8f", "lrm\\u200erlm\\u200f"},  // left-to-right and right-to-left marks
      {"alm\xd8\x9c", "alm\\u061c"},                                 // Arabic letter mark
      {"ls\xe2\x80\xa8" "ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},     // line and paragraph separators
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},                          // C1 control as UTF-8
      {"lone\x9b", "lone\\x9b"},                                     // a byte that is not UTF-8
      {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(PrintableText(raw), shown) << shown;
}

}  // namespace
}  // namespace morvex::core
