/*
 * Hands text on to core::PrintableText for escaping before terminal output.
 */
#include "ctl/TerminalText.h"

#include "core/PrintableText.h"

namespace morvex::ctl {

std::string TerminalText(std::string_view text) { return core::PrintableText(text); }

}  // namespace morvex::ctl
