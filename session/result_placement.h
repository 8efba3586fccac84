// Where the results of a conversion go: the inputs found (files as given,
// folders scanned), the folder of each one's MP3 file, and the refusal of
// two inputs that would become one result, all before any work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/ui_port.h"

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

// The inputs `paths` name, in order, each with the folder of its result:
// a file as given (a missing one is the run's to report); a folder's files
// matching `pattern` in it and below it, each sub-folder's files placed in
// the same sub-folder below `out_folder`, so that files of one name in
// different sub-folders each keep their result; with `beside`, every file's
// own folder. Relative paths are taken from the current folder. Links to
// folders outside a folder's tree are followed only with `follow_links`.
// The folders of `paths` that hold no matching file go to `empty_folders`
// when given, as the user named them.
std::vector<ResultPlacement> PlaceResults(Session& session, UserInterface& ui,
                                          const std::vector<std::string>& paths,
                                          const std::string& pattern, bool follow_links,
                                          bool beside, const std::string& out_folder,
                                          std::vector<std::string>* empty_folders = nullptr);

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
