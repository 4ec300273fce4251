#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A sync folder's own settings on this device, one owner of the
// FolderSetting table: they are local choices, never sent to peers, and go
// with their tree (a trigger of the store). Reading works on a read-only
// database too (the client's), and on one opened before the table existed:
// then every folder has the defaults.
namespace morvex::index {

// How many days the earlier versions a pass replaced or deleted are kept;
// 0: none are kept.
inline constexpr int32_t kDefaultKeepVersionsDays = 30;
inline constexpr int32_t kMaxKeepVersionsDays = 36500;

// Its name in the local request that changes it (MsgLinuxFolderSettingRequest).
inline constexpr const char* kKeepVersionsKey = "keep-versions";

int32_t KeepVersionsDays(int32_t treeId);
bool StoreKeepVersionsDays(int32_t treeId, int32_t days);

// The device a trusted peer made the tree for through its administration
// request (MC_TREE_ADD_REQUEST); only that device may delete it again.
// Nothing for a tree this device's own tools made, or one made before the
// maker was recorded: only the own tools delete those.
std::optional<std::string> TreeMadeFor(int32_t treeId);
bool StoreTreeMadeFor(int32_t treeId, const std::string& deviceUuid);

// The value a user gave for the days to keep, or nothing when it is not a
// whole number from 0 to kMaxKeepVersionsDays.
std::optional<int32_t> ParseKeepVersionsDays(const std::string& text);

}  // namespace morvex::index
