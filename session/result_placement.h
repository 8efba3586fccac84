// Where the results of a conversion go: the inputs found (files as given,
// folders scanned), the folder of each one's MP3 file, and the refusal of
// two inputs that would become one result, all before any work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/file_list_model.h"
#include "core/run_events.h"

namespace talvorin {

class Session;

struct ResultPlacement {
  std::string source;  // absolute
  std::string folder;  // where its MP3 file goes
};

// Two inputs that would become the same MP3 file.
struct SameResult {
  std::string first;
  std::string second;
  std::string result;
};

// How inputs are found and where their results go.
struct PlacementRules {
  std::string pattern = "*.ppt*";  // the files a folder gives
  bool follow_links = false;       // links to folders outside a folder's tree too
  bool beside = false;             // every result beside its presentation
  std::string out_folder;          // else the results' folder
  // With a base folder, every result keeps its input's folder relative to
  // it under `out_folder` (files from a list keep their tree); without one,
  // a folder input mirrors its own tree there.
  std::string base;
};

// An input outside the base folder.
struct OutsideBase {
  std::string source;
};

// The inputs `paths` name, in order, each with the folder of its result:
// a file as given (a missing one is the run's to report); a folder's files
// matching the pattern in it and below it, placed as `rules` say, so that
// files of one name in different sub-folders each keep their result. The
// inputs found are appended to `files`; a folder scan's failures go to
// `notices`. Relative paths are taken from the current folder. The folders
// of `paths` that hold no matching file go to `empty_folders` when given,
// as the user named them. Throws OutsideBase for an input not below the
// base folder.
std::vector<ResultPlacement> PlaceResults(Session& session, FileList& files, Notices& notices,
                                          const std::vector<std::string>& paths,
                                          const PlacementRules& rules,
                                          std::vector<std::string>* empty_folders = nullptr);

// The placements of shard `k` of `n` (1 <= k <= n): those whose position
// in the placements sorted by source path is k-1 modulo n, in their own
// order. The shards 1..n of one list hold every placement exactly once.
std::vector<ResultPlacement> ShardOf(const std::vector<ResultPlacement>& placements, int k, int n);

// The MP3 file a placement becomes.
std::string ResultPath(const ResultPlacement& placement);

// The first two placements that would become one MP3 file (the same folder
// as the kernel resolves it, the same name), if any.
std::optional<SameResult> FindSameResult(const std::vector<ResultPlacement>& placements);

// Makes every result folder that is not `out_folder` itself, without
// following a symbolic link below `out_folder` (another user of a shared
// output folder could plant one to lead results into a folder of the
// user's own). Throws talvorin::Error naming the folder that cannot be
// made, or the link met.
void MakeResultFolders(const std::vector<ResultPlacement>& placements,
                       const std::string& out_folder);

}  // namespace talvorin
