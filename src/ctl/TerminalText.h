#pragma once

#include <string>
#include <string_view>

namespace morvex::ctl {

// `text` as it may be written to a terminal (core::PrintableText): control
// characters, bidirectional controls and bytes that are not UTF-8 appear
// as escapes. Every string another device can choose (device names, its
// paths, tree names) goes through it in text output.
std::string TerminalText(std::string_view text);

}  // namespace morvex::ctl
