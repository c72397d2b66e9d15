#pragma once
// The watcher of an update's first start (see core/app/updates/handover.hpp), run by the previous version's
// launcher from its kept copy: the new version's own launcher cannot be trusted to put things back.
#include <string>
#include <vector>

namespace lumetra::shell {

// Starts installDir's launcher with arguments and waits up to limitSeconds for the new version to mark the
// kept copy. Marked: removes the kept copy and answers 0. Otherwise ends the new version, puts the kept copy
// back, writes version down as the one that could not start, and becomes the previous version (it answers
// only when even that could not be started).
int finishUpdate(const std::string& installDir, const std::string& version,
                 const std::vector<std::string>& arguments, int limitSeconds);

} // namespace lumetra::shell
