#pragma once

#include <cstdint>
#include <string>

#include "core/StatusBoard.h"

// Why a sync relation's last pass ended incomplete, as morvexctl's status
// and the desktop's folder list both say it, from what the status of the
// relation carries.
namespace morvex::reasons {

// The reason in the user's words: the peer did not answer, refused with its
// code's sentence, or `failedCount` items could not be applied. Empty for
// kNone and for kinds this build does not know. An empty `peerName` reads
// as "the other device".
std::string PassProblemText(core::PassProblem problem, int32_t peerError, int32_t failedCount,
                            const std::string& peerName);

}  // namespace morvex::reasons
