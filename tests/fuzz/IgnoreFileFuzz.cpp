// A folder's ignore file and the paths matched against it. Both come from
// peers: the file syncs like any other, and listed paths and part requests
// are matched against it.
//
// Input: the ignore file's text as a chunk, one byte (bit 0: the path names
// a folder), then the path relative to the folder's root.
//
// Properties: parsing and matching end; everything below an ignored folder
// is ignored; the same lines each taken back with "!" ignore nothing; the
// same lines each made a comment are no rules; one rule of "*", "?" and
// plain bytes matches a name as fnmatch(3) does.

#include <fnmatch.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "index/IgnoreFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  static const bool quiet = (fuzz::QuietLogs(), true);
  (void)quiet;
  fuzz::ByteReader input(data, size);
  const std::string text = input.Chunk();
  const bool directory = (input.Byte() & 1U) != 0;
  const std::string path = input.Rest();

  const index::IgnoreFile rules = index::IgnoreFile::Parse(text, "fuzz");
  const bool ignored = rules.Ignored(path, directory);
  if (ignored && directory) {
    FUZZ_CHECK(rules.Ignored(path + "/inside", false));
    FUZZ_CHECK(rules.Ignored(path + "/inside", true));
  }

  std::string negated = "!";
  std::string commented = "#";
  for (const char c : text) {
    negated += c == '\n' ? std::string("\n!") : std::string(1, c);
    commented += c == '\n' ? std::string("\n#") : std::string(1, c);
  }
  FUZZ_CHECK(!index::IgnoreFile::Parse(negated, "fuzz").Ignored(path, directory));
  FUZZ_CHECK(index::IgnoreFile::Parse(commented, "fuzz").Empty());

  // A name, and one rule that is neither a comment, nor taken back, nor
  // trimmed, nor anchored, and holds no "[" or "\\" (whose fine points the
  // parser decides as git does).
  const bool oneName = !text.empty() && path.find('/') == std::string::npos && !path.empty() &&
                       path.find('\0') == std::string::npos;
  if (oneName && text.find_first_of("\n\r/[\\") == std::string::npos && text.find('\0') == std::string::npos &&
      text.front() != '#' && text.front() != '!' && text.back() != ' ') {
    FUZZ_CHECK(index::IgnoreFile::Parse(text, "fuzz").Ignored(path, false) ==
               (::fnmatch(text.c_str(), path.c_str(), 0) == 0));
  }
  return 0;
}
