#include "index/IgnoreFile.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
      at += 2;
    } else if (c == '[' && at + 1 < pattern.size() && pattern[at + 1] == ':') {
      const size_t close = pattern.find(":]", at + 2);
      at = close == std::string_view::npos ? at + 1 : close + 2;
    } else {
      ++at;
    }
  }
  return std::string_view::npos;
}

// The pattern as fnmatch is given it, or nothing when it cannot be one: a
// "[" that does not close (fnmatch would take it literally, git matches
// nothing) or a "\" with nothing to escape. A "[^" becomes "[!": glibc
// takes "^" only while POSIXLY_CORRECT is unset.
std::optional<std::string> ForFnmatch(std::string_view pattern) {
  std::string out(pattern);
  for (size_t at = 0; at < out.size(); ++at) {
    if (out[at] == '\\') {
      if (at + 1 == out.size()) return std::nullopt;
      ++at;
    } else if (out[at] == '[') {
      const size_t end = BracketEnd(out, at);
      if (end == std::string::npos) return std::nullopt;
      if (out[at + 1] == '^') out[at + 1] = '!';
      at = end;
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

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool Fnmatch(const std::string& pattern, const std::string& text, int flags) {
  return ::fnmatch(pattern.c_str(), text.c_str(), flags) == 0;
}

}  // namespace

IgnoreFile IgnoreFile::Parse(std::string_view text, const std::string& origin) {
  IgnoreFile file;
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
    std::optional<std::string> pattern = ForFnmatch(line);
    if (!pattern) {
      LOG(WARNING) << origin << ":" << number << ": not a pattern, line skipped: " << line;
      continue;
    }
    rule.pattern = std::move(*pattern);
    std::vector<std::string> segments = Components(rule.pattern);
    rule.depth = segments.size();
    if (rule.anchored && std::find(segments.begin(), segments.end(), "**") != segments.end()) {
      rule.segments = std::move(segments);
    }
    file.rules_.push_back(std::move(rule));
  }
  return file;
}

IgnoreFile IgnoreFile::Read(const std::string& root) {
  const std::string path = (root.empty() || root.back() != '/' ? root + "/" : root) + std::string(kIgnoreFileName);
  // O_NONBLOCK: a FIFO by that name must not hold the thread.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) {
      LOG(WARNING) << "Cannot read " << path << ": " << std::strerror(err) << "; no ignore rules of the folder apply";
    }
    return {};
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    LOG(WARNING) << "Cannot read " << path << ": not a regular file; no ignore rules of the folder apply";
    return {};
  }
  std::string text(kMaxBytes + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t read = ::read(fd.Get(), text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      LOG(WARNING) << "Cannot read " << path << ": " << std::strerror(errno) << "; no ignore rules of the folder apply";
      return {};
    }
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  text.resize(got);
  if (got > kMaxBytes) {
    // A cut line could mean something else than the whole one.
    const size_t lastNewline = text.rfind('\n', kMaxBytes - 1);
    text.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
    LOG(WARNING) << path << " is larger than " << kMaxBytes << " bytes; only the lines within them apply";
  }
  return Parse(text, path);
}

void IgnoreFile::Mark(const Rule& rule, std::string_view relative, const std::vector<std::string>& names,
                      bool directory, std::vector<Verdict>& verdicts) {
  const size_t count = names.size();
  const Verdict verdict = rule.negated ? Verdict::kKept : Verdict::kIgnored;
  // Every path but the whole one is a folder.
  const auto set = [&](size_t k) {
    if (!rule.directoryOnly || k + 1 < count || directory) verdicts[k] = verdict;
  };
  if (!rule.anchored) {
    for (size_t k = 0; k < count; ++k) {
      if (Fnmatch(rule.pattern, names[k], 0)) set(k);
    }
    return;
  }
  if (rule.segments.empty()) {
    // "*", "?" and "[...]" never match a "/": only the path with as many
    // components as the pattern can match.
    if (rule.depth > count) return;
    size_t end = 0;
    for (size_t k = 0; k < rule.depth; ++k) end += names[k].size() + (k == 0 ? 0 : 1);
    if (Fnmatch(rule.pattern, std::string(relative.substr(0, end)), FNM_PATHNAME)) set(rule.depth - 1);
    return;
  }
  // reach[k]: the pattern's components so far match the path's first k.
  std::vector<char> reach(1, 1);  // the empty prefix always matches
  reach.resize(count + 1, 0);
  for (size_t p = 0; p < rule.segments.size(); ++p) {
    std::vector<char> next(count + 1, 0);
    if (rule.segments[p] == "**") {
      const auto first = std::find(reach.begin(), reach.end(), 1);
      if (first == reach.end()) return;
      // Any number of components, and at least one at the end: "a/**" is
      // what is inside "a", not "a" itself.
      const size_t from = static_cast<size_t>(first - reach.begin()) + (p + 1 == rule.segments.size() ? 1 : 0);
      for (size_t k = from; k <= count; ++k) next[k] = 1;
    } else {
      for (size_t k = 0; k < count; ++k) {
        if (reach[k] != 0 && Fnmatch(rule.segments[p], names[k], 0)) next[k + 1] = 1;
      }
    }
    reach.swap(next);
  }
  for (size_t k = 1; k <= count; ++k) {
    if (reach[k] != 0) set(k - 1);
  }
}

bool IgnoreFile::Ignored(std::string_view relative, bool directory) const {
  if (rules_.empty()) return false;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (relative.empty()) return false;
  const std::vector<std::string> names = Components(relative);
  // verdicts[k]: of the path made of the first k + 1 components.
  std::vector<Verdict> verdicts(names.size(), Verdict::kNone);
  for (const Rule& rule : rules_) Mark(rule, relative, names, directory, verdicts);
  // A folder that is ignored is not looked into: what is below it stays
  // ignored whatever a later rule says of it.
  return std::find(verdicts.begin(), verdicts.end(), Verdict::kIgnored) != verdicts.end();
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
