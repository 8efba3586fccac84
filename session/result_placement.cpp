/*
 * Turns the paths a user names into absolute input files, each paired with the folder its MP3
 * result goes to. It then offers what a run does with that list: splitting it into shards, naming
 * each result file, finding two inputs that would collide on one result, and making the result
 * folders. Folder inputs are scanned into the shared FileList through Session, and only the
 * entries each path adds are placed. Collisions are judged on the resolved folder, so two
 * spellings of one folder count as the same.
 */
#include "session/result_placement.h"

#include <cerrno>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string_view>
#include <system_error>

#include "session/session.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {

namespace {

// What identifies the MP3 file a result would become: its folder as the
// kernel resolves it (links followed), and its name.
std::string ResultIdentity(const std::string& folder, const std::string& name) {
  std::error_code ec;
  // An empty folder stands for the current one. weakly_canonical resolves the part that exists and
  // keeps the rest, and any error falls back to the folder as given, so a key is always produced.
  const auto real = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ec);
  return (ec ? folder : real.string()) + "/" + name;
}


// Whether the relative path `below` has a ".." component.
bool HasWayUp(std::string_view below) {
  // `from` runs up to size() inclusive so the last component, after the final '/', is tested too:
  // "a/../b" finds ".." as its second component, while "a..b" finds none.
  for (std::size_t from = 0; from <= below.size();) {
    std::size_t end = below.find('/', from);
    if (end == std::string_view::npos) end = below.size();
    if (below.substr(from, end - from) == "..") return true;
    from = end + 1;
  }
  return false;
}

}  // namespace

std::vector<ResultPlacement> PlaceResults(Session& session, FileList& found, Notices& notices,
                                          const std::vector<std::string>& paths,
                                          const PlacementRules& rules,
                                          std::vector<std::string>* empty_folders) {
  // The base ends in a separator so starts_with matches whole folder names only: base "/in/a/"
  // does not take "/in/ab/x.pptx".
  const std::string base =
      rules.base.empty() ? std::string() : NormalizeSeparators(AbsolutePath(rules.base) + "/");
  std::vector<ResultPlacement> placements;
  for (const std::string& path : paths) {
    const std::string absolute = AbsolutePath(path);
    // FileList items are numbered from 1, so the entries this path adds run from before+1 up to
    // Count().
    const int before = found.Count();
    if (IsFolder(absolute)) {
      session.AddFolderFiles(found, notices, absolute, rules.pattern, rules.follow_links);
      if (found.Count() == before && empty_folders != nullptr) empty_folders->push_back(path);
    } else {
      found.Append(absolute);
    }
    // For a file input the prefix is the file's own path plus '/', which the file never extends,
    // so the test below leaves that result in out_folder.
    const std::string prefix = base.empty() ? NormalizeSeparators(absolute + "/") : base;
    for (int k = before + 1; k <= found.Count(); ++k) {
      const std::string source = found.Item(k);
      // A way up (a ".." below the base) may lead anywhere, the output
      // folder's mirror of it out of the output folder: outside.
      if (!base.empty() && (!source.starts_with(base) || HasWayUp(source.substr(base.size())))) {
        throw OutsideBase{source};
      }
      std::string folder = rules.beside ? FolderOf(source) : rules.out_folder;
      // Example: out_folder "/out", prefix "/in/" and source "/in/talks/a.pptx" give below "talks"
      // and folder "/out/talks"; "/in/a.pptx" gives an empty below and stays in "/out".
      if (!rules.beside && source.size() > prefix.size() && source.starts_with(prefix)) {
        const std::string below = FolderOf(source.substr(prefix.size()));
        if (!below.empty()) folder = NormalizeSeparators(rules.out_folder + "/" + below);
      }
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      placements.push_back({source, folder});
    }
  }
  return placements;
}

std::vector<ResultPlacement> ShardOf(const std::vector<ResultPlacement>& placements, int k, int n) {
  std::vector<std::size_t> order(placements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indices, stably, leaves the placements untouched; the chosen ones are then copied out
  // in their original order. With five placements and n=2, shard 2 takes sorted positions 1 and 3.
  std::stable_sort(order.begin(), order.end(), [&placements](std::size_t a, std::size_t b) {
    return placements[a].source < placements[b].source;
  });
  std::vector<bool> chosen(placements.size(), false);
  for (std::size_t position = static_cast<std::size_t>(k - 1); position < order.size();
       position += static_cast<std::size_t>(n)) {
    chosen[order[position]] = true;
  }
  std::vector<ResultPlacement> shard;
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (chosen[i]) shard.push_back(placements[i]);
  }
  return shard;
}

std::string ResultPath(const ResultPlacement& placement) {
  return NormalizeSeparators(placement.folder + "/" + ResultFileName(placement.source));
}

std::optional<SameResult> FindSameResult(const std::vector<ResultPlacement>& placements) {
  std::map<std::string, std::string> by_result;
  for (const ResultPlacement& p : placements) {
    const std::string name = ResultFileName(p.source);
    const auto [it, added] = by_result.emplace(ResultIdentity(p.folder, name), p.source);
    // emplace fails on a key already held; the earlier source is it->second, and the reported
    // result path uses the folder as given, not as resolved.
    if (!added) return SameResult{it->second, p.source, NormalizeSeparators(p.folder + "/" + name)};
  }
  return std::nullopt;
}

void MakeResultFolders(const std::vector<ResultPlacement>& placements,
                       const std::string& out_folder) {
  for (const ResultPlacement& p : placements) {
    // out_folder itself is skipped; each other result folder goes through OpenFolderBelow, and
    // only a negative descriptor counts as failure.
    if (p.folder == out_folder) continue;
    std::string link;
    const Fd folder = OpenFolderBelow(out_folder, p.folder, true, &link);
    if (folder.get() >= 0) continue;
    // ELOOP together with a named link means a symbolic link was met below out_folder; any other
    // failure is reported with the folder and errno.
    if (errno == ELOOP && !link.empty()) {
      throw Error("refusing to write results through", link,
                  "it is a symbolic link (remove it, or choose another output folder)");
    }
    ThrowSystemError("cannot create the output folder", p.folder, errno);
  }
}

}  // namespace talvorin
