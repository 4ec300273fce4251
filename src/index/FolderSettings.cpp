/*
 * Keeps a tree's local settings as rows of the FolderSetting table, keyed by tree id and setting
 * name, through the content resolver's single instance. Days to keep versions are stored as
 * decimal text and parsed back with the same bounds as user input. The maker device's id is stored
 * and read back unchanged.
 */
#include "index/FolderSettings.h"

#include "core/OptionNumber.h"
#include "store/ContentResolver.h"

namespace morvex::index {
namespace {

using store::CContentResolver;
namespace uris = store::uris;

constexpr const char* kKeepVersionsDays = "keep_versions_days";
constexpr const char* kMadeFor = "made_for";

std::optional<std::string> ReadSetting(int32_t treeId, const char* name) {
  return CContentResolver::Instance().QueryStringDup(
      uris::FolderSetting(), "value", store::CSelection("tree_id = ? AND name = ? ").AddInt(treeId).AddString(name));
}

bool StoreSetting(int32_t treeId, const char* name, const std::string& value) {
  store::CContentValues row;
  row.PutInt("tree_id", treeId).PutString("name", name).PutString("value", value);
  // True only when the insert answers a row id above zero.
  return CContentResolver::Instance().Insert(uris::FolderSetting(), row, store::kConflictReplace) > 0;
}

}  // namespace

std::optional<int32_t> ParseKeepVersionsDays(const std::string& text) {
  // Both bounds fit int32_t, so the narrowing cast below keeps the value.
  const std::optional<int64_t> days = core::OptionNumber(text.c_str(), 0, kMaxKeepVersionsDays);
  if (!days) return std::nullopt;
  return static_cast<int32_t>(*days);
}

int32_t KeepVersionsDays(int32_t treeId) {
  const std::optional<std::string> stored = ReadSetting(treeId, kKeepVersionsDays);
  if (!stored) return kDefaultKeepVersionsDays;
  // A stored value that does not parse (say "40000", above kMaxKeepVersionsDays) reads as the
  // default 30 rather than failing.
  return ParseKeepVersionsDays(*stored).value_or(kDefaultKeepVersionsDays);
}

bool StoreKeepVersionsDays(int32_t treeId, int32_t days) {
  return StoreSetting(treeId, kKeepVersionsDays, std::to_string(days));
}

std::optional<std::string> TreeMadeFor(int32_t treeId) { return ReadSetting(treeId, kMadeFor); }

bool StoreTreeMadeFor(int32_t treeId, const std::string& deviceUuid) {
  return StoreSetting(treeId, kMadeFor, deviceUuid);
}

}  // namespace morvex::index
