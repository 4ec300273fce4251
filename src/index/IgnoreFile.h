#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex::index {

// The name of a sync folder's own ignore file, at the folder's root. It is
// an ordinary file of the folder and syncs like any other.
inline constexpr std::string_view kIgnoreFileName = ".morvexignore";

// The user's rules of one sync folder, written as in a .gitignore file: one
// pattern a line; "#" starts a comment, blank lines are skipped, trailing
// spaces are trimmed unless escaped with "\", "\#" and "\!" stand for the
// plain characters. "*" and "?" stay within one name, "[...]" takes ranges
// and "!" or "^" to negate, a "**" component stands for any number of
// folders ("**/x", "a/**/b", and "a/**", which is everything inside "a"). A
// pattern with a "/" at its start or in its middle is matched from the
// folder's root, one without against the name at any depth; a trailing "/"
// matches folders only; a leading "!" takes a path back in. The last rule
// that matches decides, and a path below an ignored folder stays ignored
// whatever later rules say (as in git: the folder is not looked into).
// Names are compared as bytes, letter case included.
//
// The built-in rules (IgnoreRules) apply besides these, whatever they say.
//
// Matching is fnmatch(3): a pattern without a "**" component is matched
// whole with FNM_PATHNAME (from the root) or against one name; a pattern with
// one is cut into components, each matched by fnmatch, and the "**"s are
// walked here over the path's components. What git decides beyond fnmatch
// is written here: the line syntax, the anchoring, the folder-only rules
// and that nothing below an ignored folder is taken back.
//
// Threads: immutable once made; shared freely.
class IgnoreFile {
 public:
  // No rules: nothing is ignored.
  IgnoreFile() = default;

  // The rules of `text`; a line that cannot be a pattern (an unclosed "[",
  // a "\" at its end) is skipped with one WARNING naming `origin` and the
  // line's number.
  static IgnoreFile Parse(std::string_view text, const std::string& origin);
  // The rules of the sync folder at `root`: none when it has no ignore
  // file, and none with a WARNING when the file cannot be read. Files
  // larger than kMaxBytes are read up to the last line within it.
  static IgnoreFile Read(const std::string& root);

  static constexpr size_t kMaxBytes = 1024 * 1024;

  bool Empty() const { return rules_.empty(); }
  size_t Size() const { return rules_.size(); }

  // Whether the path, relative to the folder's root ("a/b" or "/a/b"),
  // is ignored; `directory` tells whether it names a folder. The root
  // itself never is.
  bool Ignored(std::string_view relative, bool directory) const;
  // The same for a full local path below `root`; false for the root itself
  // and for a path outside it.
  bool IgnoredAt(std::string_view root, std::string_view path, bool directory) const;

 private:
  struct Rule {
    std::string pattern;                // as fnmatch takes it: escapes kept, "[^" written "[!"
    std::vector<std::string> segments;  // the pattern's components, when one of them is "**"
    size_t depth = 1;                   // the components of an anchored pattern
    bool negated = false;
    bool directoryOnly = false;
    bool anchored = false;
  };
  enum class Verdict : unsigned char { kNone, kIgnored, kKept };

  // Sets verdicts[k] for each path made of the first k + 1 components that
  // `rule` matches.
  static void Mark(const Rule& rule, std::string_view relative, const std::vector<std::string>& names,
                   bool directory, std::vector<Verdict>& verdicts);

  std::vector<Rule> rules_;
};

}  // namespace morvex::index
