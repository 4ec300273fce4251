#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
// The file syncs from peers, so its size is no user's choice: only the
// first kMaxRules rules apply, and of them the first kMaxWildcardRules with
// a wildcard, a rule with more than kMaxDoubleStars "**" components is left
// out, and Problems() says what was left out.
//
// Matching: each pattern is cut into its components when it is read, and
// a component is matched against one name with one star to go back to, as
// fnmatch(3) would match it, in time at most proportional to the name
// times the component whatever the pattern, and without the conversion to
// wide characters fnmatch makes of both on every call. "[...]" is handed to
// fnmatch with the one character it is to match, so classes and ranges mean
// what fnmatch says; "?" and "[...]" take one byte, and when the locale's
// characters are multibyte and the name is valid UTF-8 a name whose
// characters match is taken too, as glibc's fnmatch does.
// The "**"s are walked here over the path's components, one sweep per
// component of the pattern. Rules without any wildcard are looked up by
// name, so a long list of plain names costs a lookup per name of the path.
// What git decides beyond fnmatch is written here: the line syntax, the
// anchoring, the folder-only rules and that nothing below an ignored folder
// is taken back.
//
// Threads: immutable once made; shared freely.
class IgnoreFile {
 public:
  // Files larger than this are read up to the last line within it.
  static constexpr size_t kMaxBytes = 1024 * 1024;
  // Rules of one file that apply. Every path is matched against every rule
  // (a listing page, a rescan, each change): a written file holds tens of
  // rules, a generated one a few thousand; a hundred thousand made a
  // listing page take seconds, longer than a peer waits for it.
  static constexpr size_t kMaxRules = 10000;
  // Rules with a wildcard ("*", "?", "[...]", "**") among them. A plain
  // name or path costs a lookup per path, one with a wildcard a match
  // against each name of every path (about 50 ns): a thousand make a path of
  // five components cost a quarter of a millisecond. Written files hold a
  // few hundred; generated ones, long, list plain paths.
  static constexpr size_t kMaxWildcardRules = 1000;
  // "**" components of one rule. Each is a sweep over the path's components;
  // a real rule has one or two, and "**/**" means what one "**" means.
  static constexpr size_t kMaxDoubleStars = 8;
  // Problems of one file named one by one (in the log and in Problems());
  // the rest are counted: a peer's file can hold a problem on every line.
  static constexpr size_t kListedProblems = 10;
  // Bytes of a rule shown in a message; a rule can be as long as the file.
  static constexpr size_t kShownRuleBytes = 80;

  enum class Warn : unsigned char { kNo, kYes };

  // What was left out of the file.
  struct Problem {
    enum Kind : unsigned char {
      kNotAPattern,           // an unclosed "[", a "\" at its end: the line is skipped
      kTooManyDoubleStars,    // the rule is left out
      kTooManyRules,          // `count` rules from `line` on are left out
      kTooManyWildcardRules,  // `count` rules with wildcards from `line` on are left out
    };
    Kind kind = kNotAPattern;
    size_t line = 0;    // from 1
    std::string text;   // the line, cut to kShownRuleBytes
    size_t count = 1;
  };

  // A rule as the file wrote it.
  struct RuleSource {
    size_t line = 0;   // from 1
    std::string text;  // the line, cut to kShownRuleBytes
  };

  // No rules: nothing is ignored.
  IgnoreFile() = default;

  // The rules of `text`. What is left out (see Problem) is warned about,
  // naming `origin` and the line, the first kListedProblems one by one and
  // the rest in one line; Warn::kNo for a reader that shows them itself.
  static IgnoreFile Parse(std::string_view text, const std::string& origin, Warn warn = Warn::kYes);
  // The rules of the sync folder at `root`: none when it has no ignore
  // file, and none with a WARNING when the file cannot be read.
  static IgnoreFile Read(const std::string& root, Warn warn = Warn::kYes);
  // The text of the ignore file of `root`, up to the last line within
  // kMaxBytes; nothing when there is none or it cannot be read (a WARNING
  // then, with Warn::kYes).
  static std::optional<std::string> ReadText(const std::string& root, Warn warn = Warn::kYes);

  bool Empty() const { return rules_.empty(); }
  size_t Size() const { return rules_.size(); }

  // Whether the path, relative to the folder's root ("a/b" or "/a/b"),
  // is ignored; `directory` tells whether it names a folder. The root
  // itself never is.
  bool Ignored(std::string_view relative, bool directory) const;
  // The same for a full local path below `root`; false for the root itself
  // and for a path outside it.
  bool IgnoredAt(std::string_view root, std::string_view path, bool directory) const;
  // The rule that makes the path ignored (its index for Source()), the one
  // that ignores its outermost ignored folder for a path below one; nothing
  // when the path is not ignored.
  std::optional<size_t> HidingRule(std::string_view relative, bool directory) const;
  const RuleSource& Source(size_t rule) const { return rules_[rule].source; }
  // A rule that hides any file at the folder's top ("*", "/*", "**"):
  // everything the rules after it do not take back is hidden.
  std::optional<size_t> RuleHidingAnyName() const;

  // The first kListedProblems problems of single lines, in line order, then
  // the rules left out by the caps; and how many problems there were.
  const std::vector<Problem>& Problems() const { return problems_; }
  size_t ProblemCount() const { return problemCount_; }

 private:
  // One piece of a pattern's component: a run of plain bytes, "?", "[...]" or "*".
  struct Token {
    enum Kind : unsigned char { kLiteral, kAny, kSet, kStar };
    Kind kind = kLiteral;
    uint32_t offset = 0;  // kLiteral: into Component::literals; kSet: index into Component::sets
    uint32_t length = 0;  // kLiteral: bytes
  };
  struct Component {
    std::vector<Token> tokens;
    std::string literals;           // the plain bytes, escapes taken off
    std::vector<std::string> sets;  // "[...]" as fnmatch takes it ("[^" written "[!")
    size_t minBytes = 0;            // the shortest name it can match
    bool plain = false;             // no wildcard: matches `literals` only
    bool anything = false;          // only stars
    bool doubleStar = false;        // exactly "**"
    bool oneCharacter = false;      // holds "?" or "[...]"
  };
  struct Rule {
    std::vector<Component> components;  // one for a rule that is not anchored
    RuleSource source;
    bool negated = false;
    bool directoryOnly = false;
    bool anchored = false;
    bool doubleStars = false;  // a component is "**"
  };
  // The last plain rules of one name or anchored path: which rule decides
  // when no wildcard rule after it matches.
  struct PlainRules {
    int32_t any = -1;            // the last one for files and folders
    int32_t directoryOnly = -1;  // the last one with a trailing "/"
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using PlainIndex = std::unordered_map<std::string, PlainRules, StringHash, std::equal_to<>>;

  static Component MakeComponent(std::string_view pattern);
  // No wildcard anywhere: looked up, not matched.
  static bool Plain(const Rule& rule);
  // `multibyte`: the name is valid UTF-8 beyond ASCII and the locale's
  // characters are multibyte.
  static bool Matches(const Component& component, std::string_view name, bool multibyte);
  // With "?" and "[...]" taking one UTF-8 character (`multibyte`) or one byte.
  static bool MatchesIn(const Component& component, std::string_view name, bool multibyte);
  void AddRule(Rule rule);
  // Sets decider[k] to `index` when the rule matches the path of the first
  // k + 1 components (and it is later than what was there).
  void Mark(int32_t index, const std::vector<std::string_view>& names, const std::vector<char>& multibyte,
            bool directory, std::vector<int32_t>& decider) const;
  std::vector<int32_t> Deciders(std::string_view relative, bool directory) const;

  std::vector<Rule> rules_;
  std::vector<int32_t> wildcardRules_;  // indexes of the rules not in the plain indexes
  PlainIndex plainNames_;               // rules without "/" by name
  PlainIndex plainPaths_;               // anchored rules by path
  std::vector<Problem> problems_;
  size_t problemCount_ = 0;
};

}  // namespace morvex::index
