#pragma once
// How an installed update hands over from the previous version to the new one, shared by the core and the
// launcher (so plain C++ only). The previous version swaps the new installation in, keeps itself as
// "<dir>.old", and starts `<dir>.old/bin/lumetra --finish-update <dir> <version> <seconds> <options…>` once
// it has ended. That watcher starts the new version, which marks the kept copy once it runs; without the mark
// in time (seconds) the new version is ended, the kept copy is put back, the failed version is written down
// in it and it is started again.
namespace lumetra::updates {

inline constexpr const char* kFinishUpdateOption = "--finish-update";
// Written by the new version into the previous copy's folder once it runs.
inline constexpr const char* kStartedMarker = ".lumetra-started";
// In the installation put back: the version that could not start (first line); a second line once the user
// was told.
inline constexpr const char* kFailedUpdateRecord = ".lumetra-update-failed";
inline constexpr const char* kPreviousSuffix = ".old";
// Long enough for a cold start on a loaded machine; the core marks its start before it shows anything.
inline constexpr int kStartLimitSeconds = 60;

} // namespace lumetra::updates
