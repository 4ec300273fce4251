#pragma once

#include <memory>
#include <string>

#include "index/IgnoreFile.h"

namespace morvex::index {

// The rules of the sync folder at `root` as its ignore file says now: read
// again when the file's identity, size or times changed since the last
// look, otherwise the copy kept from then; a text read again that is the
// same as the kept one keeps its rules. So what the file's rules leave out
// is warned about once per version of the file, and a caller that asks per
// request (a listing page, a part) pays one stat.
//
// Threads: any thread; one lock around the kept copies.
std::shared_ptr<const IgnoreFile> CurrentIgnoreFile(const std::string& root);
// Reads the ignore file of `root` again whatever its stat says (the watcher
// saw it change).
std::shared_ptr<const IgnoreFile> ReloadIgnoreFile(const std::string& root);

}  // namespace morvex::index
