#pragma once

#include <string>
#include <string_view>

namespace morvex::core {

// `text` as it may be written to a terminal or a log line: control
// characters (C0, DEL, C1), the bidirectional marks, embeddings, overrides
// and isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), the line and paragraph separators and bytes that are not UTF-8
// appear as escapes (\r, \x1b, \u202e); a backslash is doubled so that
// escapes stay unambiguous. Everything another device or a stranger can
// choose (device names, paths, tree names) goes through it before it is
// printed: a right-to-left override in a name would otherwise reorder the
// rest of the line ("flooder\u202egnp.exe" showing as "flooderexe.png").
std::string PrintableText(std::string_view text);

}  // namespace morvex::core
