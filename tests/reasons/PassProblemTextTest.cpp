/*
 * Checks that PassProblemText gives each kind of incomplete pass its own reason text. An
 * unreachable peer reuses PeerUnreachable. A refusal puts "refused by <peer>: " in front of the
 * ErrorSentence for the code. Failed items are counted, with singular and plural forms. A pass
 * with no problem, and a value outside the enum, give an empty string, and an empty peer name
 * falls back to "the other device".
 */
#include "reasons/PassProblemText.h"

#include <gtest/gtest.h>

#include <set>

#include "Morvex.pb.h"
#include "reasons/ErrorSentences.h"

namespace morvex::reasons {
namespace {

// Each kind of incomplete pass reads differently and names the peer (or
// says how many items failed); a pass without a problem has no text.
TEST(PassProblemText, EachKindReadsAsItsOwnReason) {
  struct Case {
    core::PassProblem problem;
    std::string mustContain;
  };
  const Case cases[] = {
      {core::PassProblem::kPeerUnreachable, "host2 did not answer"},
      {core::PassProblem::kRefused, "refused by host2: "},
      {core::PassProblem::kItemsFailed, "3 items could not be applied"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    // Every kind gets the same code, count and peer, so only the kind decides the text; the set
    // catches any two kinds that read alike.
    const std::string text = PassProblemText(c.problem, qo::ZE_PERMISSION_DENY, 3, "host2");
    EXPECT_NE(text.find(c.mustContain), std::string::npos) << text;
    EXPECT_TRUE(seen.insert(text).second) << text;
  }
  EXPECT_EQ(PassProblemText(core::PassProblem::kRefused, qo::ZE_PERMISSION_DENY, 0, "host2"),
            "refused by host2: " + ErrorSentence(qo::ZE_PERMISSION_DENY, {.peer = "host2"}));
  // A count of 1 takes the singular "item", while 3 above reads "items".
  EXPECT_EQ(PassProblemText(core::PassProblem::kItemsFailed, 0, 1, "host2"), "1 item could not be applied");
  EXPECT_EQ(PassProblemText(core::PassProblem::kPeerUnreachable, 0, 0, ""), PeerUnreachable("the other device"));
  EXPECT_EQ(PassProblemText(core::PassProblem::kNone, qo::ZE_GENERAL, 3, "host2"), "");
  EXPECT_EQ(PassProblemText(static_cast<core::PassProblem>(9), 0, 0, "host2"), "");
}

}  // namespace
}  // namespace morvex::reasons
