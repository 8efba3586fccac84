// Collecting a folder tree and adding its matching files to the file list.
// The routines are the building blocks of the "Add All PowerPoint Files In
// Folder" button, of dropped folders and of the sample-file record.
//
// Paths are UTF-8 with '/' as separator. A folder list holds folder paths
// that each end in '/'. The top of the file system, "/", plays the part of
// a drive root.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "core/file_list_model.h"
#include "core/run_events.h"
#include "core/step_table.h"

namespace talvorin {

// Location shown by the error report of the folder collection.
inline constexpr std::string_view kSubDirectoriesLocation =
    "BorlenTitle2021/08/31.AddFolder.GetSubDirectories2016";

// Attribute bits, with the values the scan compares against.
inline constexpr std::int32_t kAttrReadOnly = 1;
inline constexpr std::int32_t kAttrHidden = 2;
inline constexpr std::int32_t kAttrSystem = 4;
inline constexpr std::int32_t kAttrDirectory = 16;
inline constexpr std::int32_t kAttrArchive = 32;
inline constexpr std::int32_t kAttrReparsePoint = 1024;
// A hidden system folder, plain or reached through a link: not descended into.
inline constexpr std::int32_t kAttrHiddenSystemFolder = 22;
inline constexpr std::int32_t kAttrHiddenSystemLinkFolder = 1046;
// A hidden file with the archive bit and nothing else: not listed.
inline constexpr std::int32_t kAttrHiddenArchiveFile = 34;

// Folder paths (closing separator included) and folder names must be
// shorter than this many characters to be used.
inline constexpr int kMaxPathChars = 260;

// The attributes of `path` formed from its file-system entry: directory 16
// for a folder (links followed), archive 32 for a regular file, reparse
// point 1024 when the entry itself is a symbolic link, hidden 2 when its
// name starts with ".", read-only 1 when the owner may not write it;
// system 4 is never set. A closing '/' is ignored. Throws talvorin::Error
// when the entry cannot be examined.
std::int32_t FileAttributesOf(const std::string& path);

// True when `path` names the top of the file system ("/", "//", "/./..").
// Looks at the text only.
bool IsRootFolder(std::string_view path);

// True when `name`, converted to Windows-1252 (a character the code page
// cannot carry, or a malformed byte, becoming '?'), holds a code below 32,
// a code from 127 to 159, or '?'.
bool NameHasUnsafeChars(std::string_view name);

// True when `path` is an existing regular file (links followed) that
// open(2) with O_RDONLY accepts; the file is closed at once. Folders,
// devices, pipes, missing paths and refused files give false. Never fails.
bool IsOpenableFile(const std::string& path);

// Wildcard match of a file name, in the manner of the Windows directory
// listing: ASCII letters match regardless of case, '*' matches any run of
// characters, '?' exactly one character, and a '.' followed only by '*'s
// also matches the end of a name, so "*.*" matches every name (also one
// without a dot) and "*.ppt*" matches "a.ppt", "b.PPTX" and "c.pptm".
bool MatchesWildcard(std::string_view name, std::string_view pattern);
// Whether `name` matches one of `patterns`, separated by ';' ("*.pptx;*.odp");
// empty patterns match nothing.
bool MatchesAnyWildcard(std::string_view name, std::string_view patterns);

// Names (no folder part) of the entries of `folder` (with or without its
// closing '/') that match `pattern` and pass IsOpenableFile, hidden ones
// included, sorted like a Windows listing (letters regardless of case, then
// byte order). `pattern` may hold several, separated by ';'
// (MatchesAnyWildcard). Empty when the folder cannot be listed. Never fails.
std::vector<std::string> ListFolderFiles(const std::string& folder, std::string_view pattern);

// Extends `folders` (each ending in '/') in place, breadth first, with every
// usable folder below them: first all sub-folders of the listed folders
// (sorted per parent like ListFolderFiles), then the next level, and so on
// (levels below only when `recurse`). A sub-folder is skipped with all below
// it when its name is 260 characters or longer, holds an unsafe character
// (NameHasUnsafeChars) or '?'. A listed folder of 260 characters or more is
// kept but not descended into. A folder that cannot be examined or listed
// because access is refused or it has vanished is removed from `folders`;
// after any other such failure it stays but is not descended into. Links to
// folders inside the tree (below one of the listed folders as the kernel
// resolves them) are followed; links to folders outside it only with
// LinksOutside::kFollow: in a tree others can write to, such a link would
// lead the scan into folders of the user's own. Other failures go to
// `notices`, reported under kSubDirectoriesLocation (steps 104-160).
//
// `each_folder`, when given, is called once for each folder as its turn
// comes, before it is examined and listed: a long scan lets its caller do
// other work there (the window handles its waiting events). A folder that
// is gone after the call leaves the list as above; a failure of the call
// counts as a failure to examine that folder.
enum class LinksOutside { kSkip, kFollow };
void GetSubDirectories2016(Notices& notices, std::vector<std::string>& folders, bool recurse,
                           LinksOutside links = LinksOutside::kSkip,
                           const std::function<void()>& each_folder = {});

// Numbers of ScanFolderTree's statements that can fail. They are steps of
// the caller's procedure, so the caller's own numbers must differ from them.
namespace scan_step {
enum : int {
  kCollectFolders = 114,
  kAddFile = 128,
};
static_assert(DistinctSteps(kCollectFolders, kAddFile));
}  // namespace scan_step

// Collects `folder` (as a folder dialog or a drop delivers it: no closing
// '/', except "/") and every folder below it, and appends to `list`,
// folder by folder in the collection's order, each file matching `pattern`
// (ListFolderFiles) whose name does not start with "~" and whose
// attributes are not exactly 34 (a hidden, writable, plain file), with its
// path passed through NormalizeSeparators. Entries already in the list are
// not looked at.
//
// The statements run as the scan_step steps of `proc` (the caller's report
// location); the folder collection reports to `notices` and calls
// `each_folder` as GetSubDirectories2016 does.
void ScanFolderTree(FileList& list, Notices& notices, Procedure& proc, const std::string& folder,
                    const std::string& pattern, LinksOutside links = LinksOutside::kSkip,
                    const std::function<void()>& each_folder = {});
// The same for a caller without an error report of its own: a statement
// that fails is skipped silently (a failing test counts as true).
void ScanFolderTree(FileList& list, Notices& notices, const std::string& folder,
                    const std::string& pattern, LinksOutside links = LinksOutside::kSkip,
                    const std::function<void()>& each_folder = {});

}  // namespace talvorin
