// Collecting folder trees and adding their files to the file list.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/error_report.h"
#include "filelist/folder_scan.h"
#include "support/fake_ui.h"
#include "support/test_paths.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeUi;
using testing::TempDir;
using testing::WriteFile;

// Tests that depend on permission bits skip when the effective user id is 0, because root is not
// refused by them.
bool RunningAsRoot() { return ::geteuid() == 0; }

// create_directories also makes every missing parent, so "sub1/deep" creates sub1 as well.
void MakeDir(const std::string& path) { fs::create_directories(path); }
// Every file the tests make holds the one byte "x", so none is empty.
void Touch(const std::string& path) { WriteFile(path, "x"); }
// A failed chmod ends only this helper; the calling test carries on with the failure recorded.
void Chmod(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

// A tree with every kind of entry the scan filters:
//   .ro.pptx (hidden, read-only)   .hidden.pptx (hidden, writable)
//   a.pptx  B.PPT  notes.txt  ~$a.pptx (lock file)  filelink.pptx -> a.pptx
//   .hiddendir/f.pptx   café/j.pptx   link -> sub2   sub1/c.pptm
//   sub1/deep/d.pptx    sub2/e.ppt
//   unsafe folders: "bad\x01name", "caf’" (’ is 146 in Windows-1252),
//   "snow☃" (not in Windows-1252), each holding a .pptx
class Tree {
 public:
  // All entries are made below one fresh temporary folder, and links use relative targets, so they
  // stay valid wherever that folder is.
  Tree() {
    const std::string r = root();
    Touch(r + "/a.pptx");
    Touch(r + "/B.PPT");
    Touch(r + "/notes.txt");
    Touch(r + "/~$a.pptx");
    Touch(r + "/.hidden.pptx");
    Touch(r + "/.ro.pptx");
    // The mode is lowered only after the file is written, since a 0444 file could not be written
    // to afterwards by a non-root user.
    Chmod(r + "/.ro.pptx", 0444);
    // The target "a.pptx" is resolved against the link's own folder, so the link points at the
    // tree's a.pptx.
    fs::create_symlink("a.pptx", r + "/filelink.pptx");
    // Each name starts with '/' so it can be appended to r directly; "/sub1/deep" makes both sub1
    // and deep.
    for (const char* d : {"/.hiddendir", "/caf\u00e9", "/sub1/deep", "/sub2", "/bad\x01name",
                          "/caf\u2019", "/snow\u2603"}) {
      MakeDir(r + d);
    }
    Touch(r + "/.hiddendir/f.pptx");
    Touch(r + "/caf\u00e9/j.pptx");
    Touch(r + "/sub1/c.pptm");
    Touch(r + "/sub1/deep/d.pptx");
    Touch(r + "/sub2/e.ppt");
    Touch(r + "/bad\x01name/g.pptx");
    Touch(r + "/caf\u2019/h.pptx");
    Touch(r + "/snow\u2603/i.pptx");
    // The link is made last, after sub2 exists, so it never dangles; it points at a folder inside
    // the tree.
    fs::create_directory_symlink("sub2", r + "/link");
  }
  // Callers join names to this path with "/", as in r + "/a.pptx".
  std::string root() const { return dir_.path(); }
  // Delegates to TempDir's operator/, giving the full path of an entry below the root.
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
};

// names is taken by value and rewritten in place; for root "/t", {"a.pptx"} becomes {"/t/a.pptx"},
// and an empty vector stays empty.
std::vector<std::string> Prefixed(const std::string& root, std::vector<std::string> names) {
  for (auto& n : names) n = root + "/" + n;
  return names;
}

// The trailing star lets "*.ppt*" match "x.ppt.bak", but "ppt" fails for want of a dot. "*.*"
// matches names without any dot, such as "README", and "a.*" matches "a" while "a." does not. Only
// ASCII letters match regardless of case, and "?" stands for one whole UTF-8 character rather than
// one byte.
TEST(folder_scan, WildcardMatchWindowsListingRules) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"a.ppt", "*.ppt*", true},        {"b.PPTX", "*.ppt*", true},
      {"c.pptm", "*.ppt*", true},       {"x.ppt.bak", "*.ppt*", true},
      {"a.pdf", "*.ppt*", false},       {"ppt", "*.ppt*", false},
      {"README", "*.*", true},          {".profile", "*.*", true},
      {"a.b.c", "*.*", true},           {"notes.txt", "*.txt", true},
      {"notes.txt.bak", "*.txt", false}, {"notes.txt", "*. txt", false},
      {"a.ppt", "*.?pt", true},         {"a.pt", "*.?pt", false},
      {"ab", "a?", true},               {"a", "a?", false},
      {"a", "a.*", true},               {"a", "a.", false},
      {"abc", "a*c", true},             {"abd", "a*c", false},
      {"", "*", true},                  {"\u00e9.PPT", "*.ppt", true},
      {"\u00c9.ppt", "\u00e9.ppt", false},  // only ASCII letters ignore case
      {"\u00e9", "?", true},            // one character, two bytes
  };
  // On failure the message shows both the name and the pattern that disagreed.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

// Patterns are split at ';' and empty pieces match nothing, so "" and ";;" match no name while
// ";*.odp;" still does. "x.odp.bak" fails because neither pattern ends in a star.
TEST(MatchesAnyWildcard, AnyOfTheListedPatterns) {
  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  };
  const Case cases[] = {
      {"a.odp", "*.ppt*;*.odp", true},   {"b.PPTX", "*.ppt*;*.odp", true},
      {"c.fodp", "*.ppt*;*.odp", false}, {"c.fodp", "*.odp;*.fodp", true},
      {"a.odp", "", false},              {"a.odp", ";;", false},
      {"a.odp", ";*.odp;", true},        {"a.pptx", "*.pptx", true},
      {"a.otp", "*.odp;*.otp", true},    {"x.odp.bak", "*.odp;*.otp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesAnyWildcard(c.name, c.patterns), c.match) << c.name << " ~ " << c.patterns;
  }
}

// A name is unsafe when it holds a control character (1, tab, 127), a character whose Windows-1252
// code is 128 to 159, a character the code page lacks, a literal '?', or malformed UTF-8. 161 is
// just past that range, so "¡hola" is safe, and the empty name is safe.
TEST(folder_scan, UnsafeNamesWindows1252Codes) {
  const std::pair<const char*, bool> cases[] = {
      {"normal name", false}, {"caf\u00e9", false}, {"\u00a1hola", false},  // 161
      {"", false},            {"a\x01", true},       {"tab\t", true},
      {"a\x7f", true},        {"\u20acuro", true},   // euro sign is 128
      {"caf\u2019", true},    // right quote is 146
      {"\u0178", true},       // Y diaeresis is 159
      {"snow\u2603", true},   // not in the code page: '?'
      {"what?", true},        {"bad\xff", true},     // malformed UTF-8
  };
  for (const auto& [name, unsafe] : cases) EXPECT_EQ(NameHasUnsafeChars(name), unsafe) << name;
}

// The check is made on the text alone: "/tmp/.." names the top folder yet is false, and empty or
// relative paths are never the top.
TEST(folder_scan, RootFolderTopOfTheFileSystemOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},     {"//", true},     {"/./", true},       {"/..", true},
      {"/tmp", false}, {"/tmp/", false}, {"/tmp/..", false}, {"", false}, {"tmp", false},
  };
  for (const auto& [path, root] : cases) EXPECT_EQ(IsRootFolder(path), root) << path;
}

// The expected values add up by parts: a folder gives 16 and a file 32, a leading dot in the
// entry's own name adds 2, missing write permission adds 1, and a link adds 1024 to its target's
// value. For example, ".hld" is 1024 + 16 + 2 = 1042, because the dot is in the link's name and
// not in the target "d". A missing entry throws.
TEST(folder_scan, AttributesFormedFromTheEntry) {
  TempDir dir;
  MakeDir(dir / "d");
  MakeDir(dir / ".hd");
  MakeDir(dir / "rod");
  Chmod(dir / "rod", 0555);
  Touch(dir / "f");
  Touch(dir / ".hf");
  Touch(dir / "rof");
  Chmod(dir / "rof", 0444);
  Touch(dir / ".hrof");
  Chmod(dir / ".hrof", 0444);
  fs::create_directory_symlink("d", dir / "ld");
  fs::create_directory_symlink("d", dir / ".hld");
  fs::create_symlink("f", dir / "lf");
  const std::pair<std::string, std::int32_t> cases[] = {
      {"d", 16},  {"d/", 16},    {".hd", 18},  {"rod", 17},  {"f", 32},  {".hf", 34},
      {"rof", 33}, {".hrof", 35}, {"ld", 1040}, {"ld/", 1040}, {".hld", 1042}, {"lf", 1056},
  };
  for (const auto& [name, attrs] : cases) EXPECT_EQ(FileAttributesOf(dir / name), attrs) << name;
  EXPECT_THROW(FileAttributesOf(dir / "missing"), std::exception);
}

// A link to a regular file counts as that file; a dangling link, a folder, a FIFO, a missing path
// and the empty path do not.
TEST(folder_scan, OpenableFileOnlyExistingRegularFilesThatOpen) {
  TempDir dir;
  Touch(dir / "f");
  MakeDir(dir / "d");
  fs::create_symlink("f", dir / "lf");
  fs::create_symlink("gone", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(IsOpenableFile(dir / "f"));
  EXPECT_TRUE(IsOpenableFile(dir / "lf"));
  EXPECT_FALSE(IsOpenableFile(dir / "d"));
  EXPECT_FALSE(IsOpenableFile(dir / "missing"));
  EXPECT_FALSE(IsOpenableFile(dir / "dangling"));
  EXPECT_FALSE(IsOpenableFile(dir / "fifo"));  // and does not block
  EXPECT_FALSE(IsOpenableFile(""));
}

// Mode 0 leaves the owner unable to read the file, which is what makes it unopenable here.
TEST(folder_scan, OpenableFileUnreadableFileIsNot) {
  if (RunningAsRoot()) GTEST_SKIP() << "root opens every file";
  TempDir dir;
  Touch(dir / "secret");
  Chmod(dir / "secret", 0);
  EXPECT_FALSE(IsOpenableFile(dir / "secret"));
}

// Only entries directly in the folder are listed: hidden files, the "~$" lock file and a link to a
// file are kept, while folders are not. The expected order compares ASCII letters without case, so
// "a.pptx" comes before "B.PPT". A missing folder yields an empty list, and a closing separator on
// the folder is accepted.
TEST(folder_scan, ListFolderFilesMatchingOpenableNamesInListingOrder) {
  Tree tree;
  const std::string r = tree.root();
  struct Case {
    std::string folder;
    const char* pattern;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {r, "*.ppt*",
       {".hidden.pptx", ".ro.pptx", "a.pptx", "B.PPT", "filelink.pptx", "~$a.pptx"}},
      {r + "/", "*.txt", {"notes.txt"}},
      {r, "*.*",
       {".hidden.pptx", ".ro.pptx", "a.pptx", "B.PPT", "filelink.pptx", "notes.txt",
        "~$a.pptx"}},
      {r, "*. ppt*", {}},
      {r + "/sub1", "*.*", {"c.pptm"}},  // the folder deep is not a file
      {r + "/missing", "*.*", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.pattern);
    EXPECT_EQ(ListFolderFiles(c.folder, c.pattern), c.names);
  }
}

// Folders are appended to the same vector level by level, each ending in "/", with names in sorted
// order within a level. A hidden folder such as ".h" is included. The hook runs once for each
// folder in the final list, starting ones included.
TEST(folder_scan, SubDirectoriesBreadthFirstByLevel) {
  TempDir dir;
  for (const char* d : {"b/x/deep", "a/y", "c", "b/.h"}) MakeDir(dir / d);
  const std::string r = dir.path() + "/";
  FakeUi ui;
  std::vector<std::string> folders{r};
  int turns = 0;
  GetSubDirectories2016(ui, folders, true, LinksOutside::kSkip, [&turns] { ++turns; });
  EXPECT_EQ(folders, (std::vector<std::string>{r, r + "a/", r + "b/", r + "c/", r + "a/y/",
                                               r + "b/.h/", r + "b/x/", r + "b/x/deep/"}));
  EXPECT_EQ(turns, 8);  // once for each folder
  // Several folders to start with: each keeps its place, their sub-folders
  // follow level by level in the order of their parents.
  std::vector<std::string> two{r + "b/", r + "a/"};
  GetSubDirectories2016(ui, two, true);
  EXPECT_EQ(two, (std::vector<std::string>{r + "b/", r + "a/", r + "b/.h/", r + "b/x/",
                                           r + "a/y/", r + "b/x/deep/"}));
  // Without recursion only the first level is added.
  std::vector<std::string> flat{r};
  GetSubDirectories2016(ui, flat, false);
  EXPECT_EQ(flat, (std::vector<std::string>{r, r + "a/", r + "b/", r + "c/"}));
  EXPECT_TRUE(ui.messages.empty());
}

// Folders with unsafe names are left out together with everything below them.
TEST(folder_scan, SubDirectoriesSkipsUnsafeAndOverlongFolders) {
  TempDir dir;
  const std::string r = dir.path() + "/";
  const std::string a200(200, 'a');
  const std::string b100(100, 'b');
  // a200/b100 is at least 260 characters long once joined to r, so its child "c" is never reached.
  for (const std::string& d : std::vector<std::string>{"ok/inner", "bad\x01name/inner", "what?/inner", "caf\u2019/inner", a200 + "/" + b100 + "/c"}) {
    MakeDir(dir / d);
  }
  FakeUi ui;
  std::vector<std::string> folders{r};
  GetSubDirectories2016(ui, folders, true);
  const std::string long_folder = r + a200 + "/" + b100 + "/";
  // r is absolute, and 200 + 1 + 100 + 1 characters already exceed 260, so this holds for any
  // temporary folder.
  ASSERT_GE(long_folder.size(), 260u);
  // The folder of 260 characters or more is listed but not descended into.
  EXPECT_EQ(folders, (std::vector<std::string>{r, r + a200 + "/", r + "ok/", long_folder,
                                               r + "ok/inner/"}));
}

// The test needs /tmp to exist for the "//tmp/" check at its end.
TEST(folder_scan, SubDirectoriesFollowsLinksAndTheTopOfTheFileSystem) {
  TempDir dir, outside;
  MakeDir(dir / "real/inner");
  MakeDir(outside / "inner");
  fs::create_directory_symlink(outside.path(), dir / "viaLink");
  const std::string r = dir.path() + "/";
  fs::create_directory_symlink(dir / "real", dir / "within");
  FakeUi ui;
  // A link to a folder outside the tree only when asked for; one inside it
  // always (here its folder is listed once, by its own name).
  std::vector<std::string> folders{r};
  // With kFollow, the outside folder is listed under the link's name, and its inner folder below
  // that.
  GetSubDirectories2016(ui, folders, true, LinksOutside::kFollow);
  EXPECT_EQ(folders, (std::vector<std::string>{r, r + "real/", r + "viaLink/", r + "real/inner/",
                                               r + "viaLink/inner/"}));
  folders = {r};
  // With the default kSkip, viaLink is dropped. "within" leads to real, which sorts first and has
  // already been listed under its own name.
  GetSubDirectories2016(ui, folders, true);
  EXPECT_EQ(folders, (std::vector<std::string>{r, r + "real/", r + "real/inner/"}));
  TempDir tree;
  MakeDir(tree / "b-real/inner");
  fs::create_directory_symlink(tree / "b-real", tree / "a-within");
  const std::string t = tree.path() + "/";
  folders = {t};
  // Here the link's name sorts before the real folder's name, so the folder is kept under
  // "a-within/" and "b-real/" is not listed.
  GetSubDirectories2016(ui, folders, true);
  EXPECT_EQ(folders, (std::vector<std::string>{t, t + "a-within/", t + "a-within/inner/"}));
  // The top of the file system arrives with its separator and stands doubled.
  std::vector<std::string> top{"//"};
  GetSubDirectories2016(ui, top, false);
  EXPECT_EQ(top.front(), "//");
  EXPECT_NE(std::find(top.begin(), top.end(), "//tmp/"), top.end());
}

TEST(folder_scan, SubDirectoriesVanishedFolderLeavesTheList) {
  TempDir dir;
  MakeDir(dir / "victim/below");
  MakeDir(dir / "a/y");
  const std::string r = dir.path() + "/";
  FakeUi ui;
  // The hook's first call comes before the first folder is examined; what
  // runs there removes it.
  int turns = 0;
  const auto each_folder = [&] {
    if (++turns == 1) fs::remove_all(dir / "victim");
  };
  std::vector<std::string> folders{r + "victim/", r + "a/", r + "victim/"};
  // The hook is the fifth argument, so the link policy must be given explicitly to pass it.
  GetSubDirectories2016(ui, folders, true, LinksOutside::kSkip, each_folder);
  // The first entry with that text left; the second was no folder any more
  // when its turn came, which keeps it.
  EXPECT_EQ(folders, (std::vector<std::string>{r + "a/", r + "victim/", r + "a/y/"}));
  // A vanished folder is not shown to the user as a failure.
  EXPECT_TRUE(ui.messages.empty());
}

TEST(folder_scan, SubDirectoriesOtherFailureKeepsTheFolderButSkipsItsSubFolders) {
  TempDir dir;
  MakeDir(dir / "b/x");
  MakeDir(dir / "a/y");
  const std::string r = dir.path() + "/";
  FakeUi ui;
  int turns = 0;
  const auto each_folder = [&] {
    // Throwing from the hook while b/ is examined does not escape GetSubDirectories2016: b/ stays
    // listed, x/ below it is never added, and a/ is still searched.
    if (++turns == 1) throw std::runtime_error("handler failed");
  };
  std::vector<std::string> folders{r + "b/", r + "a/"};
  GetSubDirectories2016(ui, folders, true, LinksOutside::kSkip, each_folder);
  EXPECT_EQ(folders, (std::vector<std::string>{r + "b/", r + "a/", r + "a/y/"}));
  EXPECT_TRUE(ui.messages.empty());
}

// Mode 0 folders cannot be listed: locked1 and locked2 leave the list and none of their contents
// are added, even the file in locked1. Nothing is shown to the user.
TEST(folder_scan, SubDirectoriesRefusedFoldersLeaveTheList) {
  if (RunningAsRoot()) GTEST_SKIP() << "root lists every folder";
  TempDir dir;
  for (const char* d : {"a/y", "locked1/z", "m", "locked2/w"}) MakeDir(dir / d);
  Touch(dir / "locked1/file.pptx");
  Chmod(dir / "locked1", 0);
  Chmod(dir / "locked2", 0);
  const std::string r = dir.path() + "/";
  FakeUi ui;
  std::vector<std::string> folders{r};
  GetSubDirectories2016(ui, folders, true);
  EXPECT_EQ(folders, (std::vector<std::string>{r, r + "a/", r + "m/", r + "a/y/"}));
  EXPECT_TRUE(ui.messages.empty());
}

struct ScanCase {
  const char* pattern;
  // Entries are given in the order expected in the file list: folder by folder in the order of the
  // sub-folder search, files within a folder in listing order.
  std::vector<std::string> entries;  // relative to the tree's root
};

TEST(folder_scan, ScanFolderTreeAddsFilteredFilesFolderByFolder) {
  Tree tree;
  const ScanCase cases[] = {
      {"*.ppt*",
       {".ro.pptx", "a.pptx", "B.PPT", "filelink.pptx", ".hiddendir/f.pptx", "caf\u00e9/j.pptx",
        "link/e.ppt", "sub1/c.pptm", "sub1/deep/d.pptx"}},
      {"*.*",
       {".ro.pptx", "a.pptx", "B.PPT", "filelink.pptx", "notes.txt", ".hiddendir/f.pptx",
        "caf\u00e9/j.pptx", "link/e.ppt", "sub1/c.pptm", "sub1/deep/d.pptx"}},
      {"*.txt", {"notes.txt"}},
      {"*. ppt*", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // A new FakeUi for each case gives each scan an empty file list.
    FakeUi ui;
    ScanFolderTree(ui.files, ui, tree.root(), c.pattern);
    EXPECT_EQ(ui.files.Entries(), Prefixed(tree.root(), c.entries));
  }
}

// A folder reached again through a link (to itself, to a folder above, or
// to one already listed) is not listed again: each deck appears once.
TEST(folder_scan, ScanFolderTreeListsEachFolderOnceWhateverLinksLeadToIt) {
  struct Case {
    const char* what;
    // The link path is relative to the test folder, while the target is resolved from the link's
    // own folder, so "a/b/up" with "../.." leads to the top.
    std::vector<std::pair<std::string, std::string>> links;  // link, target
  };
  const Case cases[] = {
      {"a link to its own folder", {{"a/self", "."}}},
      {"two links to the top", {{"a/up", ".."}, {"a/b/up", "../.."}}},
      {"links to each other's folders", {{"a/to-b", "b"}, {"a/b/to-a", ".."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeDir(dir / "a/b");
    Touch(dir / "top.pptx");
    Touch(dir / "a/one.pptx");
    Touch(dir / "a/b/two.pptx");
    for (const auto& [link, target] : c.links) fs::create_directory_symlink(target, dir / link);
    FakeUi ui;
    ScanFolderTree(ui.files, ui, dir.path(), "*.pptx");
    std::vector<std::string> names;
    // Only file names are compared, after sorting, because the test checks that each deck appears
    // once, not which path it was reached by.
    for (const std::string& entry : ui.files.Entries()) names.push_back(fs::path(entry).filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one.pptx", "top.pptx", "two.pptx"}));
  }
}

TEST(folder_scan, ScanFolderTreeSameFolderTwiceListsItsFilesTwice) {
  Tree tree;
  FakeUi ui;
  // A scan appends after existing entries and never removes or merges them.
  ui.files.Append("already there");
  ScanFolderTree(ui.files, ui, tree.root() + "/sub1", "*.ppt*");
  ScanFolderTree(ui.files, ui, tree.root() + "/sub1/", "*.ppt*");  // a closing separator is collapsed
  const std::string s = tree.root() + "/sub1/";
  EXPECT_EQ(ui.files.Entries(),
            (std::vector<std::string>{"already there", s + "c.pptm", s + "deep/d.pptx",
                                      s + "c.pptm", s + "deep/d.pptx"}));
}

TEST(folder_scan, ScanFolderTreeHiddenFolderChosenDirectlyListsItsFiles) {
  Tree tree;
  FakeUi ui;
  // The start folder is searched even though its name begins with a dot.
  ScanFolderTree(ui.files, ui, tree / ".hiddendir", "*.*");
  EXPECT_EQ(ui.files.Entries(), (std::vector<std::string>{tree / ".hiddendir/f.pptx"}));
}

TEST(folder_scan, ScanFolderTreeUnreadableFilesAndFoldersAreSkipped) {
  if (RunningAsRoot()) GTEST_SKIP() << "root reads every file and folder";
  TempDir dir;
  Touch(dir / "open.pptx");
  Touch(dir / "closed.pptx");
  // Mode 0 makes closed.pptx unreadable, and locked cannot be entered; sibling is still scanned
  // after locked is refused.
  Chmod(dir / "closed.pptx", 0);
  MakeDir(dir / "locked");
  Touch(dir / "locked/inside.pptx");
  Chmod(dir / "locked", 0);
  MakeDir(dir / "sibling");
  Touch(dir / "sibling/s.pptx");
  FakeUi ui;
  ScanFolderTree(ui.files, ui, dir.path(), "*.ppt*");
  EXPECT_EQ(ui.files.Entries(),
            (std::vector<std::string>{dir / "open.pptx", dir / "sibling/s.pptx"}));
}

// A file list that refuses every entry.
class RefusingList : public MemoryFileList {
 public:
  // Every append throws, so each file the scan finds becomes a failure of the list.
  void Append(const std::string&) override { throw std::runtime_error("List is full"); }
};

TEST(folder_scan, ScanFolderTreeFailuresUseTheCallersReport) {
  Tree tree;
  RefusingList list;
  {
    FakeUi ui;
    Procedure proc(ui, "Tessaly2021/08/31.Form1.PushButton4_Click");
    // Passing a Procedure makes the scan report failures through it.
    ScanFolderTree(list, ui, proc, tree / "sub1", "*.*");
    // Each refused append is reported at step 128 and the scan goes on.
    ASSERT_EQ(ui.messages.size(), 2u);
    for (const auto& m : ui.messages) {
      EXPECT_EQ(m.title, "Application Error");
      // The text carries the thrown message, then "\r\n", the procedure's name and the step
      // number.
      EXPECT_NE(m.text.find("List is full\r\nin Tessaly2021/08/31.Form1.PushButton4_Click at "
                            "line 128"),
                std::string::npos)
          << m.text;
    }
  }
  {
    FakeUi ui;
    // This overload shows nothing and returns normally; an escaping exception would fail the test.
    ScanFolderTree(list, ui, tree / "sub1", "*.*");  // no report of its own
    EXPECT_TRUE(ui.messages.empty());
  }
}

}  // namespace
}  // namespace talvorin
