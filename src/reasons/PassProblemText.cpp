/*
 * Turns the kind of problem that ended a relation's last pass into one translated sentence. A
 * refusal adds the sentence for the peer's error code, and a failure count picks the singular or
 * plural text.
 */
#include "reasons/PassProblemText.h"

#include "core/StringPrintf.h"
#include "core/Text.h"
#include "reasons/ErrorSentences.h"

namespace morvex::reasons {

std::string PassProblemText(core::PassProblem problem, int32_t peerError, int32_t failedCount,
                            const std::string& peerName) {
  // An empty name becomes the translated generic phrase, so every sentence names a device.
  const std::string peer = peerName.empty() ? core::Tr("the other device") : peerName;
  switch (problem) {
    case core::PassProblem::kPeerUnreachable:
      return PeerUnreachable(peer);
    case core::PassProblem::kRefused: {
      SentenceNames names;
      names.peer = peer;
      // The same name fills {peer} in the code's sentence, so both halves name one device.
      return core::StringPrintf(core::Tr("refused by %s: %s"), peer.c_str(), ErrorSentence(peerError, names).c_str());
    }
    case core::PassProblem::kItemsFailed:
      // TrN picks the form by count: 1 gives the singular, 3 the plural.
      return core::StringPrintf(core::TrN("%d item could not be applied", "%d items could not be applied",
                                          static_cast<unsigned long>(failedCount)),
                                static_cast<int>(failedCount));
    case core::PassProblem::kListingTooLong:
      return core::StringPrintf(core::Tr("%s listed more changes than one pass can hold; nothing was applied"),
                                peer.c_str());
    case core::PassProblem::kNone:
      break;
  }
  return {};
}

}  // namespace morvex::reasons
