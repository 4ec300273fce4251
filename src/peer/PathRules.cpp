/*
 * Checks paths sent by peers and turns them into local paths that stay inside a tree.
 * ValidWirePath splits the text at slashes and applies the component rules after a UTF-8 check.
 * ConfinedPath reuses it, joins the wire path onto the root, then walks the components with lstat
 * so that no symbolic link below the root can lead out. HasFolderServiceComponent splits a path
 * the same way to find the service folder at any depth.
 */
#include "peer/PathRules.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "index/FileUtils.h"
#include "index/Versions.h"
#include "platform/PathCollation.h"

namespace morvex::peer {
namespace {

constexpr size_t kMaxComponentBytes = 255;

bool ValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    // The loop has no other step, so NextCodePoint must advance pos. Any value at or past
    // 0x110000, beyond the last Unicode code point, rejects the text.
    if (platform::NextCodePoint(text, pos) >= 0x110000) return false;
  }
  return true;
}

bool ValidComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= kMaxComponentBytes &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

bool ValidWirePath(const std::string& wirePath) {
  if (wirePath.size() < 2 || wirePath[0] != '/' || !ValidUtf8(wirePath)) return false;
  const std::string_view text(wirePath);
  // The `<=` lets a trailing slash produce an empty last component, which fails. For example,
  // "/a/" checks "a" and then "" at start 3.
  for (size_t start = 1; start <= text.size();) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string_view::npos ? text.size() : slash;
    if (!ValidComponent(text.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool HasFolderServiceComponent(std::string_view wirePath) {
  // Starting at 0 also splits paths without a leading slash. For "/x", the empty first component
  // is compared too and simply does not match.
  for (size_t start = 0; start <= wirePath.size();) {
    const size_t slash = wirePath.find('/', start);
    const size_t end = slash == std::string_view::npos ? wirePath.size() : slash;
    if (wirePath.substr(start, end - start) == index::kFolderServiceName) return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> ConfinedPath(const std::string& treeRoot, const std::string& wirePath) {
  if (treeRoot.empty() || !ValidWirePath(wirePath)) return std::nullopt;
  auto full = index::JoinPath(treeRoot, wirePath);
  if (!full) return std::nullopt;

  // Walk the components below the root: a link anywhere could lead out of
  // the tree. Once one is missing, nothing below it exists either.
  std::string walked = treeRoot;
  while (walked.size() > 1 && walked.back() == '/') walked.pop_back();
  const std::string_view text(wirePath);
  for (size_t start = 1; start <= text.size();) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string_view::npos ? text.size() : slash;
    if (walked.back() != '/') walked += '/';
    walked.append(text.substr(start, end - start));
    struct stat info {};
    if (::lstat(walked.c_str(), &info) != 0) {
      // A missing component ends the walk and the path is accepted. Any other error, such as
      // EACCES, refuses the path because the component could not be examined.
      if (errno == ENOENT || errno == ENOTDIR) break;
      return std::nullopt;
    }
    // lstat does not follow links, so a link at root/a refuses "/a/b" even when its target lies
    // inside the tree.
    if (S_ISLNK(info.st_mode)) return std::nullopt;
    start = end + 1;
  }
  return full;
}

}  // namespace morvex::peer
