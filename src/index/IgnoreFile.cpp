#include "index/IgnoreFile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/UniqueFd.h"

namespace morvex::index {
namespace {

// The end of the "[...]" that opens at `open`: the index of its "]", or
// npos when it does not close within the component. A "]" right after the
// opening (and its negation) is a member, "\" escapes the next character,
// and "[:name:]" is a class.
size_t BracketEnd(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  while (at < pattern.size()) {
    const char c = pattern[at];
    if (c == '/') return std::string_view::npos;  // a "/" is never a member: a component ends here
    if (c == ']') return at;
    if (c == '\\') {
      if (at + 1 < pattern.size() && pattern[at + 1] == '/') return std::string_view::npos;  // nor an escaped one
      at += 2;
    } else if (c == '[' && at + 1 < pattern.size() && pattern[at + 1] == ':') {
      // A class ends at the first "]", after a ":"; without the ":" that
      // "]" ends the set. Never scanned twice: a line of "[:"s stays linear.
      const size_t close = pattern.find_first_of("]/", at + 2);
      if (close == std::string_view::npos || pattern[close] == '/') return std::string_view::npos;
      if (close == at + 2 || pattern[close - 1] != ':') return close;
      at = close + 1;
    } else {
      ++at;
    }
  }
  return std::string_view::npos;
}

// The pattern with its escapes, or nothing when it cannot be one: a "["
// that does not close (fnmatch would take it literally, git matches
// nothing) or a "\" with nothing to escape. A "[^" becomes "[!": glibc
// takes "^" only while POSIXLY_CORRECT is unset. An escaped "/" is a "/",
// as fnmatch matches it, so that the pattern's components are its parts
// between "/"s.
std::optional<std::string> ForFnmatch(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t at = 0; at < pattern.size(); ++at) {
    const char c = pattern[at];
    if (c == '\\') {
      if (at + 1 == pattern.size()) return std::nullopt;
      if (pattern[at + 1] != '/') out += c;
      out += pattern[++at];
    } else if (c == '[') {
      const size_t end = BracketEnd(pattern, at);
      if (end == std::string_view::npos) return std::nullopt;
      const size_t start = out.size();
      out += pattern.substr(at, end - at + 1);
      if (out[start + 1] == '^') out[start + 1] = '!';
      at = end;
    } else {
      out += c;
    }
  }
  return out;
}

// Trailing spaces go unless the last one is escaped ("a\ " keeps one).
std::string_view TrimTrailingSpaces(std::string_view line) {
  while (!line.empty() && line.back() == ' ') {
    size_t backslashes = 0;
    for (size_t at = line.size() - 1; at > 0 && line[at - 1] == '\\'; --at) ++backslashes;
    if (backslashes % 2 == 1) break;
    line.remove_suffix(1);
  }
  return line;
}

// The parts of `path` between its "/"s.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// The line as a message shows it: cut within kShownRuleBytes, never inside
// a UTF-8 character.
std::string Shown(std::string_view line) {
  if (line.size() <= IgnoreFile::kShownRuleBytes) return std::string(line);
  size_t end = IgnoreFile::kShownRuleBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return std::string(line.substr(0, end)) + "...";
}

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF), as the C.UTF-8 locale takes it.
bool ValidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    size_t length = 0;
    uint32_t value = 0;
    uint32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (size_t i = 1; i < length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return false;
      value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

// The bytes of the character at `at`: one, or a UTF-8 sequence's length in
// a name known to be valid UTF-8.
size_t CharLength(std::string_view name, size_t at, bool multibyte) {
  if (!multibyte) return 1;
  const auto lead = static_cast<unsigned char>(name[at]);
  const size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, name.size() - at);
}

}  // namespace

IgnoreFile::Component IgnoreFile::MakeComponent(std::string_view pattern) {
  Component component;
  component.doubleStar = pattern == "**";
  std::vector<Token>& tokens = component.tokens;
  for (size_t at = 0; at < pattern.size(); ++at) {
    char c = pattern[at];
    if (c == '*') {
      // "**" within a name, or more stars, are one "*".
      if (tokens.empty() || tokens.back().kind != Token::kStar) tokens.push_back({Token::kStar, 0, 0});
      continue;
    }
    if (c == '?') {
      component.oneCharacter = true;
      tokens.push_back({Token::kAny, 0, 0});
      ++component.minBytes;
      continue;
    }
    if (c == '[') {
      const size_t end = BracketEnd(pattern, at);
      if (end != std::string_view::npos) {
        component.oneCharacter = true;
        tokens.push_back({Token::kSet, static_cast<uint32_t>(component.sets.size()), 0});
        component.sets.emplace_back(pattern.substr(at, end - at + 1));
        ++component.minBytes;
        at = end;
        continue;
      }
    }
    // The parser leaves no "\" at the end of a component.
    if (c == '\\' && at + 1 < pattern.size()) c = pattern[++at];
    if (tokens.empty() || tokens.back().kind != Token::kLiteral) {
      tokens.push_back({Token::kLiteral, static_cast<uint32_t>(component.literals.size()), 0});
    }
    component.literals += c;
    ++tokens.back().length;
    ++component.minBytes;
  }
  component.plain = tokens.empty() || (tokens.size() == 1 && tokens[0].kind == Token::kLiteral);
  component.anything = tokens.size() == 1 && tokens[0].kind == Token::kStar;
  if (component.plain) tokens = {};  // matched by its bytes alone; a file can hold half a million

  return component;
}

bool IgnoreFile::Matches(const Component& component, std::string_view name, bool multibyte) {
  if (component.plain) return name == component.literals;
  if (component.anything) return true;
  if (name.size() < component.minBytes) return false;
  // glibc's fnmatch in a UTF-8 locale takes a name that either its
  // characters or its bytes match ("?" and "??" both match "é"); they
  // differ only where a piece takes one character of a name beyond ASCII.
  if (multibyte && component.oneCharacter && MatchesIn(component, name, true)) return true;
  return MatchesIn(component, name, false);
}

bool IgnoreFile::MatchesIn(const Component& component, std::string_view name, bool multibyte) {
  const std::vector<Token>& tokens = component.tokens;
  // One piece at a time; on a mismatch the last "*" takes one character
  // more and the pieces after it start again there. Earlier stars never
  // need to take more: what they gave up the last one can take. So each
  // character of the name is a start at most once per star: name x pattern.
  size_t p = 0;
  size_t s = 0;
  size_t starToken = std::string_view::npos;
  size_t starName = 0;
  char one[5] = {};
  while (s < name.size()) {
    if (p < tokens.size()) {
      const Token& token = tokens[p];
      if (token.kind == Token::kStar) {
        starToken = p++;
        starName = s;
        continue;
      }
      size_t used = 0;
      switch (token.kind) {
        case Token::kLiteral:
          if (name.compare(s, token.length, component.literals, token.offset, token.length) == 0) used = token.length;
          break;
        case Token::kAny:
          used = CharLength(name, s, multibyte);
          break;
        case Token::kSet: {
          const size_t length = CharLength(name, s, multibyte);
          std::memcpy(one, name.data() + s, length);
          one[length] = '\0';
          if (::fnmatch(component.sets[token.offset].c_str(), one, 0) == 0) used = length;
          break;
        }
        case Token::kStar:
          break;
      }
      if (used > 0) {
        s += used;
        ++p;
        continue;
      }
    }
    if (starToken == std::string_view::npos) return false;
    starName += CharLength(name, starName, multibyte);
    s = starName;
    p = starToken + 1;
  }
  while (p < tokens.size() && tokens[p].kind == Token::kStar) ++p;
  return p == tokens.size();
}

IgnoreFile IgnoreFile::Parse(std::string_view text, const std::string& origin, Warn warn) {
  IgnoreFile file;
  const auto note = [&file](Problem problem) {
    ++file.problemCount_;
    if (file.problems_.size() < kListedProblems) file.problems_.push_back(std::move(problem));
  };
  Problem leftOut{Problem::kTooManyRules, 0, {}, 0};
  Problem wildcardsLeftOut{Problem::kTooManyWildcardRules, 0, {}, 0};
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t newline = text.find('\n', start);
    std::string_view line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos
                                                                                  : newline - start);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written on another system
    line = TrimTrailingSpaces(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string_view written = line;
    Rule rule;
    if (line.front() == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    while (!line.empty() && line.back() == '/') {
      rule.directoryOnly = true;
      line.remove_suffix(1);
    }
    rule.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;  // "/" or "!": names nothing
    if (file.rules_.size() >= kMaxRules) {
      if (leftOut.count++ == 0) {
        leftOut.line = number;
        leftOut.text = Shown(written);
      }
      continue;
    }
    std::optional<std::string> pattern = ForFnmatch(line);
    if (!pattern) {
      note({Problem::kNotAPattern, number, Shown(written), 1});
      continue;
    }
    const std::vector<std::string_view> parts = Split(*pattern);
    if (static_cast<size_t>(std::count(parts.begin(), parts.end(), "**")) > kMaxDoubleStars) {
      note({Problem::kTooManyDoubleStars, number, Shown(written), 1});
      continue;
    }
    rule.source = {number, Shown(written)};
    if (rule.anchored) {
      for (const std::string_view part : parts) rule.components.push_back(MakeComponent(part));
    } else {
      rule.components.push_back(MakeComponent(*pattern));
    }
    rule.doubleStars = rule.anchored && std::any_of(rule.components.begin(), rule.components.end(),
                                                    [](const Component& c) { return c.doubleStar; });
    if (!Plain(rule) && file.wildcardRules_.size() >= kMaxWildcardRules) {
      if (wildcardsLeftOut.count++ == 0) {
        wildcardsLeftOut.line = number;
        wildcardsLeftOut.text = Shown(written);
      }
      continue;
    }
    file.AddRule(std::move(rule));
  }
  // Named whatever else was: they are the ones that say most is missing.
  for (Problem* cap : {&wildcardsLeftOut, &leftOut}) {
    if (cap->count == 0) continue;
    ++file.problemCount_;
    file.problems_.push_back(std::move(*cap));
  }
  if (warn == Warn::kYes) {
    for (const Problem& problem : file.problems_) {
      switch (problem.kind) {
        case Problem::kNotAPattern:
          LOG(WARNING) << origin << ":" << problem.line << ": not a pattern, line skipped: " << problem.text;
          break;
        case Problem::kTooManyDoubleStars:
          LOG(WARNING) << origin << ":" << problem.line << ": more than " << kMaxDoubleStars
                       << " \"**\" in one rule, rule left out: " << problem.text;
          break;
        case Problem::kTooManyRules:
          LOG(WARNING) << origin << ":" << problem.line << ": only the first " << kMaxRules << " rules apply; "
                       << problem.count << " rules from here on are left out";
          break;
        case Problem::kTooManyWildcardRules:
          LOG(WARNING) << origin << ":" << problem.line << ": only the first " << kMaxWildcardRules
                       << " rules with wildcards apply; " << problem.count
                       << " rules with wildcards from here on are left out";
          break;
      }
    }
    if (file.problemCount_ > file.problems_.size()) {
      LOG(WARNING) << origin << ": " << file.problemCount_ - file.problems_.size() << " more lines left out";
    }
  }
  return file;
}

bool IgnoreFile::Plain(const Rule& rule) {
  return !rule.doubleStars &&
         std::all_of(rule.components.begin(), rule.components.end(), [](const Component& c) { return c.plain; });
}

void IgnoreFile::AddRule(Rule rule) {
  const auto index = static_cast<int32_t>(rules_.size());
  if (Plain(rule)) {
    std::string key;
    for (const Component& component : rule.components) {
      if (&component != &rule.components.front()) key += '/';
      key += component.literals;
    }
    PlainRules& entry = (rule.anchored ? plainPaths_ : plainNames_)[key];
    (rule.directoryOnly ? entry.directoryOnly : entry.any) = index;
  } else {
    wildcardRules_.push_back(index);
  }
  rules_.push_back(std::move(rule));
}

std::optional<std::string> IgnoreFile::ReadText(const std::string& root, Warn warn) {
  const std::string path = (root.empty() || root.back() != '/' ? root + "/" : root) + std::string(kIgnoreFileName);
  // O_NONBLOCK: a FIFO by that name must not hold the thread.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR && warn == Warn::kYes) {
      LOG(WARNING) << "Cannot read " << path << ": " << std::strerror(err) << "; no ignore rules of the folder apply";
    }
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LOG_IF(WARNING, warn == Warn::kYes) << "Cannot read " << path
                                        << ": not a regular file; no ignore rules of the folder apply";
    return std::nullopt;
  }
  std::string text(kMaxBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t read = ::read(fd.Get(), text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      LOG_IF(WARNING, warn == Warn::kYes) << "Cannot read " << path << ": " << std::strerror(errno)
                                          << "; no ignore rules of the folder apply";
      return std::nullopt;
    }
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  text.resize(got);
  if (got > kMaxBytes) {
    // A cut line could mean something else than the whole one.
    const size_t lastNewline = text.rfind('\n', kMaxBytes - 1);
    text.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
    LOG_IF(WARNING, warn == Warn::kYes) << path << " is larger than " << kMaxBytes
                                        << " bytes; only the lines within them apply";
  }
  return text;
}

IgnoreFile IgnoreFile::Read(const std::string& root, Warn warn) {
  const std::optional<std::string> text = ReadText(root, warn);
  if (!text) return {};
  return Parse(*text, (root.empty() || root.back() != '/' ? root + "/" : root) + std::string(kIgnoreFileName), warn);
}

void IgnoreFile::Mark(int32_t index, const std::vector<std::string_view>& names, const std::vector<char>& multibyte,
                      bool directory, std::vector<int32_t>& decider) const {
  const Rule& rule = rules_[static_cast<size_t>(index)];
  const size_t count = names.size();
  // Every path but the whole one is a folder.
  const auto set = [&](size_t k) {
    if (!rule.directoryOnly || k + 1 < count || directory) decider[k] = std::max(decider[k], index);
  };
  const std::vector<Component>& parts = rule.components;
  if (!rule.anchored) {
    for (size_t k = 0; k < count; ++k) {
      if (Matches(parts[0], names[k], multibyte[k] != 0)) set(k);
    }
    return;
  }
  if (!rule.doubleStars) {
    // "*", "?" and "[...]" never match a "/": only the path with as many
    // components as the pattern can match.
    if (parts.size() > count) return;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (!Matches(parts[k], names[k], multibyte[k] != 0)) return;
    }
    set(parts.size() - 1);
    return;
  }
  // reach[k]: the pattern's components so far match the path's first k.
  std::vector<char> reach(1, 1);  // the empty prefix always matches
  reach.resize(count + 1, 0);
  std::vector<char> next(count + 1, 0);
  for (size_t p = 0; p < parts.size(); ++p) {
    std::fill(next.begin(), next.end(), 0);
    if (parts[p].doubleStar) {
      const auto first = std::find(reach.begin(), reach.end(), 1);
      if (first == reach.end()) return;
      // Any number of components, and at least one at the end: "a/**" is
      // what is inside "a", not "a" itself.
      const size_t from = static_cast<size_t>(first - reach.begin()) + (p + 1 == parts.size() ? 1 : 0);
      for (size_t k = from; k <= count; ++k) next[k] = 1;
    } else {
      bool any = false;
      for (size_t k = 0; k < count; ++k) {
        if (reach[k] != 0 && Matches(parts[p], names[k], multibyte[k] != 0)) {
          next[k + 1] = 1;
          any = true;
        }
      }
      if (!any) return;  // nothing left to reach: the rest cannot match
    }
    reach.swap(next);
  }
  for (size_t k = 1; k <= count; ++k) {
    if (reach[k] != 0) set(k - 1);
  }
}

std::vector<int32_t> IgnoreFile::Deciders(std::string_view relative, bool directory) const {
  const std::vector<std::string_view> names = Split(relative);
  const size_t count = names.size();
  // decider[k]: the last rule that matches the path of the first k + 1 components.
  std::vector<int32_t> decider(count, -1);
  const auto plain = [&](const PlainIndex& index, std::string_view key, size_t k) {
    const auto found = index.find(key);
    if (found == index.end()) return;
    int32_t last = found->second.any;
    if (k + 1 < count || directory) last = std::max(last, found->second.directoryOnly);
    decider[k] = std::max(decider[k], last);
  };
  if (!plainNames_.empty()) {
    for (size_t k = 0; k < count; ++k) plain(plainNames_, names[k], k);
  }
  if (!plainPaths_.empty()) {
    for (size_t k = 0; k < count; ++k) {
      plain(plainPaths_, relative.substr(0, static_cast<size_t>(names[k].end() - relative.begin())), k);
    }
  }
  if (wildcardRules_.empty()) return decider;
  std::vector<char> multibyte(count, 0);
  if (MB_CUR_MAX > 1) {
    for (size_t k = 0; k < count; ++k) {
      const std::string_view name = names[k];
      const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
      multibyte[k] = !ascii && ValidUtf8(name) ? 1 : 0;
    }
  }
  for (const int32_t index : wildcardRules_) Mark(index, names, multibyte, directory, decider);
  return decider;
}

std::optional<size_t> IgnoreFile::HidingRule(std::string_view relative, bool directory) const {
  if (rules_.empty()) return std::nullopt;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty()) return std::nullopt;
  // A folder that is ignored is not looked into: what is below it stays
  // ignored whatever a later rule says of it.
  for (const int32_t rule : Deciders(relative, directory)) {
    if (rule >= 0 && !rules_[static_cast<size_t>(rule)].negated) return static_cast<size_t>(rule);
  }
  return std::nullopt;
}

std::optional<size_t> IgnoreFile::RuleHidingAnyName() const {
  // A name no one writes a rule for: a rule that hides it hides any name.
  constexpr std::string_view kProbe = "\x01morvex-probe\x02";
  return HidingRule(kProbe, false);
}

bool IgnoreFile::Ignored(std::string_view relative, bool directory) const {
  return HidingRule(relative, directory).has_value();
}

bool IgnoreFile::IgnoredAt(std::string_view root, std::string_view path, bool directory) const {
  if (rules_.empty()) return false;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") root = "";
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') {
    return false;
  }
  return Ignored(path.substr(root.size() + 1), directory);
}

}  // namespace morvex::index
