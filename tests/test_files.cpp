// File and path utilities, text files and the private work folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fake_ui.h"
#include "support/test_paths.h"
#include "util/error.h"
#include "util/files.h"
#include "util/text_codec.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeUi;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// '|' in these tables stands for the separator under test.
std::string With(std::string text, char sep) {
  std::replace(text.begin(), text.end(), '|', sep);
  return text;
}

struct PathCase {
  const char* input;
  const char* name;    // FileNameOf
  const char* folder;  // FolderOf
};

// A failure keeps its parts beside its message: the action, the file and
// the system's error, or a reason of the program's own.
TEST(ErrorParts, ActionFileAndSystemErrorAreKept) {
  const std::string missing = "/nonexistent-folder-of-talvorin/x";
  try {
    OpenWorkFolder(missing);
    ADD_FAILURE() << "a missing folder was opened";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open the work folder '" + missing + "': No such file or directory");
    EXPECT_EQ(e.action(), "Cannot open the work folder");
    EXPECT_EQ(e.path(), missing);
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  const Error own("Cannot cut", "/w/a.wav", "not a 16-bit mono WAV file");
  EXPECT_STREQ(own.what(), "Cannot cut '/w/a.wav': not a 16-bit mono WAV file");
  EXPECT_EQ(own.path(), "/w/a.wav");
  EXPECT_FALSE(own.code());
}

TEST(PathText, FileNameAndFolder) {
  const PathCase cases[] = {
      {"", "", ""},
      {"deck.pptx", "deck.pptx", ""},
      {"|a|b|deck.pptx", "deck.pptx", "|a|b|"},
      {"|a|b|", "", "|a|b|"},
      {"|", "", "|"},
      {"a|b.c|deck", "deck", "a|b.c|"},
      {"|a|b\\deck.pptx", "b\\deck.pptx", "|a|"},  // a backslash is part of the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(With(c.input, '/'));
    EXPECT_EQ(FileNameOf(With(c.input, '/')), With(c.name, '/'));
    EXPECT_EQ(FolderOf(With(c.input, '/')), With(c.folder, '/'));
  }
}

TEST(PathText, StripExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"deck", "deck"},
      {"deck.pptx", "deck"},
      {"deck.final.pptx", "deck.final"},
      {".hidden", ".hidden"},
      {"..x", "."},
      {"/a/b.c/deck", "/a/b"},  // a dot in a folder name is taken when the name has none
      {"deck.", "deck"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(StripExtension(in), out) << in;
}

struct NormalizeCase {
  const char* input;
  const char* expected;  // a leading run becoming one
};

TEST(PathText, NormalizeSeparators) {
  const NormalizeCase cases[] = {
      {"", ""},
      {"a|b|c", "a|b|c"},
      {"a||b", "a|b"},
      {"a|||b", "a||b"},    // single pass: three become two
      {"a||||b", "a||b"},   // four become two
      {"a||b||c|", "a|b|c|"},
      {"|a|b", "|a|b"},
      {"||server|share", "|server|share"},
      {"||||a||b", "|a|b"},
      {"|", "|"},
      {"|||||", "|"},
      {"out||deck.mp3", "out|deck.mp3"},
      {"out|a\\\\b.mp3", "out|a\\\\b.mp3"},  // backslashes are ordinary characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NormalizeSeparators(With(c.input, '/')), With(c.expected, '/'));
  }
}

TEST(PathText, ApplicationTitle) {
  EXPECT_EQ(ApplicationTitleFor("Talvorin"), "Talvorin");  // no blank: unchanged
  EXPECT_EQ(ApplicationTitleFor("Talvorin Converter"), "Talvorin");
  // 50 characters, last word 5 long: 44 left, so the next word goes too.
  const std::string fifty = "Aaaaaaaaa Bbbbbbbbb Ccccccccc Ddddddddd Eeee Fffff";
  ASSERT_EQ(fifty.size(), 50u);
  EXPECT_EQ(ApplicationTitleFor(fifty), "Aaaaaaaaa Bbbbbbbbb Ccccccccc Ddddddddd");
  FakeUi ui;
  SetApplicationTitle(ui);
  EXPECT_EQ(ui.ApplicationTitle(), "Talvorin");
}

TEST(FileQueries, ExistsAndIsFolder) {
  TempDir dir;
  const std::string file = dir / "a.txt";
  WriteFile(file, "x");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(dir.path()));  // a folder's time can be read too
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists(file + "/below-a-file"));
  EXPECT_TRUE(IsFolder(dir.path()));
  EXPECT_TRUE(IsFolder(dir.path() + "/"));
  EXPECT_FALSE(IsFolder(file));
  EXPECT_FALSE(IsFolder(dir / "missing"));
}

// A file written as it goes at a name the user gave replaces only what may
// be replaced there, never writes through a link, and is at the name
// before its first byte.
TEST(CreateInPlace, ReplacesOnlyTheUsersOwnFilesAndFollowsNoLink) {
  TempDir dir;
  WriteFile(dir / "target", "keep me");
  const struct {
    const char* what;
    std::function<void(const std::string& at)> make;
    bool refused;
  } cases[] = {
      {"nothing there", [](const std::string&) {}, false},
      {"an old report", [](const std::string& at) { WriteFile(at, "old lines\n"); }, false},
      {"a link to another file",
       [&](const std::string& at) { fs::create_symlink(dir / "target", at); }, false},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true},
      {"a folder", [](const std::string& at) { fs::create_directory(at); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = dir / "report.jsonl";
    fs::remove_all(at);
    c.make(at);
    if (c.refused) {
      EXPECT_THROW(CreateInPlace(at), Error);
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(at)));
      continue;
    }
    const Fd fd = CreateInPlace(at);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_EQ(ReadFile(at), "") << "there, empty, before the first line";
    WriteAll(fd.get(), "line\n", at);
    EXPECT_EQ(ReadFile(at), "line\n");
  }
  EXPECT_EQ(ReadFile(dir / "target"), "keep me");
  // No temporary name is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"report.jsonl", "target"}));
}

TEST(TextFiles, WriteIsCp1252WithCrLf) {
  TempDir dir;
  const std::string file = dir / "out.txt";
  WriteTextFile("Größe € \xE2\x80\x9Cq\xE2\x80\x9D 你好", file);
  EXPECT_EQ(ReadFile(file), "Gr\xF6\xDF" "e \x80 \x93q\x94 ??\r\n");
  EXPECT_EQ(ReadTextFile(file), "Größe € \xE2\x80\x9Cq\xE2\x80\x9D ??\r\n");
  WriteTextFile("", file);  // replaced, not appended to
  EXPECT_EQ(ReadFile(file), "\r\n");
}

TEST(TextFiles, ReadRules) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"empty", "", "empty file"},
      {"utf16", std::string("\xFF\xFE" "A\0\xAC\x20\x3D\xD8\x00\xDE", 10),
       "\xEF\xBB\xBF" "A€\xF0\x9F\x98\x80"},
      // One byte of a byte-order mark is enough, and the text is little-endian.
      {"big-endian mark", std::string("\xFE\xFF" "A\0", 4), "\xEF\xBF\xBE" "A"},
      {"255 then text", std::string("\xFF" "A\0B", 4), "\xE4\x87\xBF\xE4\x88\x80"},
      {"254 alone", "\xFE", ""},
      {"lines", "a\r\nb\rc\n", "a\r\nb\rc\n"},
      {"cp1252", "Gr\xF6\xDF" "e \x80", "Größe €"},
  };
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(ReadTextFile(dir / c.name), c.text) << c.name;
  }
  // No readable modification time: no text, whatever the reason.
  ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
  for (const std::string& path : {dir / "missing", dir / "loop", dir / std::string(300, 'x'),
                                  dir / "empty/below"}) {
    EXPECT_EQ(ReadTextFile(path), "") << path;
  }
  EXPECT_THROW(ReadTextFile(dir.path()), Error);
}

TEST(TextFiles, WriteFailureNamesFileAndReason) {
  TempDir dir;
  const std::string file = dir / "no-such-folder/out.txt";
  try {
    WriteTextFile("x", file);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos);
  }
}

TEST(Codec, Utf8Validation) {
  EXPECT_TRUE(IsValidUtf8("plain ascii"));
  EXPECT_TRUE(IsValidUtf8("Größe 你好 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xC3\x28"));          // bad continuation
  EXPECT_FALSE(IsValidUtf8("\xFF\xFE"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE4\xBD"));          // cut short
  EXPECT_EQ(Cp1252ToUtf8(Utf8ToCp1252("\xE2\x80\xA6\xC5\xB8")), "\xE2\x80\xA6\xC5\xB8");
}

TEST(WriteBytes, CreatesOnlyWhenMissing) {
  TempDir dir;
  const unsigned char bytes[] = {0x7F, 'E', 'L', 'F', 0};
  const std::string file = dir / "lame";
  WriteBytesIfMissing(bytes, file, 0700);
  EXPECT_EQ(ReadFile(file), std::string("\x7F" "ELF\0", 5));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  WriteFile(dir / "empty", "");
  WriteBytesIfMissing(bytes, dir / "empty");
  EXPECT_EQ(ReadFile(dir / "empty"), "");  // an existing file is never replaced

  // A planted dangling link counts as existing and is never written through.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  WriteBytesIfMissing(bytes, dir / "link");
  EXPECT_FALSE(FileExists(dir / "target"));

  EXPECT_THROW(WriteBytesIfMissing(bytes, dir / "no-folder/lame"), Error);
}

TEST(Delete, QuietAndForced) {
  TempDir dir;
  DeleteFileQuietly(dir / "missing");  // nothing happens, nothing thrown
  WriteFile(dir / "ro", "x");
  ::chmod((dir / "ro").c_str(), 0444);
  DeleteFileQuietly(dir / "ro");
  EXPECT_FALSE(FileExists(dir / "ro"));
  EXPECT_THROW(DeleteFileForced(dir / "missing"), Error);
  ::mkdir((dir / "sub").c_str(), 0700);
  DeleteFileQuietly(dir / "sub");  // a folder is not a file: left alone, silently
  EXPECT_TRUE(IsFolder(dir / "sub"));
}

TEST(ListItems, ExactCaseSensitiveMatch) {
  FakeUi ui;
  EXPECT_FALSE(ListHasItem(ui.files, ""));
  ui.files.Append("/a/Deck.pptx");
  ui.files.Append("/a/deck.pptx");
  EXPECT_TRUE(ListHasItem(ui.files, "/a/deck.pptx"));
  EXPECT_FALSE(ListHasItem(ui.files, "/A/deck.pptx"));
  EXPECT_FALSE(ListHasItem(ui.files, "/a/deck"));
}

// The desktop is offered only when it exists; a home without one (a minimal
// install, a server session) offers the home folder itself.
TEST(SpecialFolders, DesktopWhenItExistsElseHome) {
  const struct {
    const char* what;
    const char* user_dirs;        // XDG_DESKTOP_DIR line, or null for no user-dirs file
    const char* made;             // folder made below the home, or null
    const char* expected;         // below the home; "" is the home itself
  } cases[] = {
      {"XDG desktop set and present", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Schreibtisch",
       "/Schreibtisch"},
      {"XDG desktop set but missing", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Desktop", ""},
      {"unset but ~/Desktop present", nullptr, "Desktop", "/Desktop"},
      {"user-dirs without a desktop line, ~/Desktop present", "XDG_MUSIC_DIR=\"$HOME/Music\"",
       "Desktop", "/Desktop"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    ScopedEnv h("HOME", home.path().c_str());
    ScopedEnv x("XDG_CONFIG_HOME", nullptr);
    if (c.user_dirs != nullptr) {
      ::mkdir((home / ".config").c_str(), 0700);
      WriteFile(home / ".config/user-dirs.dirs",
                std::string("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n") + c.user_dirs + "\n");
    }
    if (c.made != nullptr) ::mkdir((home / c.made).c_str(), 0700);
    EXPECT_EQ(DesktopFolderPath(), home.path() + c.expected + "/");
  }
}

TEST(WorkFolderTest, PrivateFolderUnderTemp) {
  TempDir base;
  ScopedEnv t("TEMP", (base.path() + "/").c_str());
  const std::string expected = base / ("talvorin-" + std::to_string(::geteuid()));
  EXPECT_EQ(WorkFolder(), expected);
  struct stat st {};
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(WorkFolder(), expected);  // an existing private folder is reused

  ScopedEnv t2("TEMP", nullptr);
  ScopedEnv d("TMPDIR", base.path().c_str());
  EXPECT_EQ(WorkFolder(), expected);
}

TEST(WorkFolderTest, RefusesUnsafeFolders) {
  TempDir base;
  const std::string name = "talvorin-" + std::to_string(::geteuid());
  TempDir elsewhere;

  ScopedEnv t("TEMP", base.path().c_str());
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (base / name).c_str()), 0);
  EXPECT_THROW(WorkFolder(), Error);
  ::unlink((base / name).c_str());

  WriteFile(base / name, "not a folder");
  EXPECT_THROW(WorkFolder(), Error);
  ::unlink((base / name).c_str());

  ASSERT_EQ(::mkdir((base / name).c_str(), 0700), 0);
  ::chmod((base / name).c_str(), 0777);
  try {
    WorkFolder();
    FAIL() << "open folder accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("open to other users"), std::string::npos);
  }
}

// Whoever may rename entries of the folder holding the work folder could
// swap the work folder for their own: others who may write there without the
// sticky bit, or another owner of that folder.
TEST(WorkFolderTest, TheFolderHoldingItMayBeSharedOnlyWithTheStickyBit) {
  const std::string name = "talvorin-" + std::to_string(::geteuid());
  struct Case {
    mode_t mode;
    uid_t owner;  // 0: the test's own user
    const char* refusal;  // nullptr: accepted
  };
  const char* const kShared = ") is open to other users without the sticky bit";
  const Case cases[] = {
      {0777, 0, kShared},         {01777, 0, nullptr},  {0775, 0, kShared},
      {02775, 0, kShared},        {03775, 0, nullptr},  {0757, 0, kShared},
      {0755, 0, nullptr},         {0755, 65534, ") belongs to another user"},
      {01777, 65534, ") belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode << " owner " << std::dec << c.owner);
    if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a folder away
    TempDir base;
    ::chmod(base.path().c_str(), c.mode);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(base.path().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    }
    ScopedEnv t("TEMP", base.path().c_str());
    if (c.refusal == nullptr) {
      EXPECT_EQ(WorkFolder(), base / name);
      continue;
    }
    try {
      WorkFolder();
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("(" + base.path() + c.refusal), std::string::npos)
          << e.what();
    }
    EXPECT_FALSE(FileExists(base / name)) << "nothing is made there";
  }
}

// The descriptor the work files are opened through is checked itself: a
// folder swapped after its check is not taken.
TEST(WorkFolderTest, TheDescriptorIsOfTheCheckedFolder) {
  TempDir base;
  const std::string folder = base / "work";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const Fd fd = OpenWorkFolder(folder);
  struct stat by_fd {}, by_path {};
  ASSERT_EQ(::fstat(fd.get(), &by_fd), 0);
  ASSERT_EQ(::stat(folder.c_str(), &by_path), 0);
  EXPECT_EQ(by_fd.st_ino, by_path.st_ino);

  TempDir elsewhere;
  const struct {
    const char* what;
    std::function<void(const std::string&)> swap;
    const char* refusal;
  } cases[] = {
      {"a link", [&](const std::string& p) { fs::create_directory_symlink(elsewhere.path(), p); },
       "it is a symbolic link"},
      {"a file", [](const std::string& p) { WriteFile(p, "x"); }, "it is not a folder"},
      {"an open folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); ::chmod(p.c_str(), 0770); },
       "it is open to other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.swap(folder);
    try {
      OpenWorkFolder(folder);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

// Another user made the work folder's name first: the user's own folder
// beside it is used, the same one on the next call, and the user is told.
TEST(WorkFolderTest, AnotherUsersEntryAtItsNameIsPassedBy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make an entry of another user";
  TempDir base;
  ASSERT_EQ(::chmod(base.path().c_str(), 01777), 0);
  const std::string name = "talvorin-" + std::to_string(::geteuid());
  ScopedEnv t("TEMP", base.path().c_str());
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "a link");
    if (folder) {
      ASSERT_EQ(::mkdir((base / name).c_str(), 0755), 0);
    } else {
      ASSERT_EQ(::symlink("/", (base / name).c_str()), 0);
    }
    ASSERT_EQ(::lchown((base / name).c_str(), 65534, 65534), 0);
    std::string notice;
    const std::string own = WorkFolder(&notice);
    EXPECT_TRUE(own.starts_with(base / (name + "."))) << own;
    EXPECT_EQ(own.size(), (base / name).size() + 7);
    EXPECT_NE(notice.find("belongs to another user"), std::string::npos) << notice;
    EXPECT_NE(notice.find(own), std::string::npos) << notice;
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(WorkFolder(), own);  // the same folder again
    std::filesystem::remove_all(own);
    std::filesystem::remove(base / name);
  }
}

// Folders below the one the user chose are made and opened without
// following a link; the chosen one itself may be a link.
TEST(OpenFolderBelowTest, LinksBelowTheBaseAreRefused) {
  TempDir base, elsewhere;
  std::filesystem::create_directory_symlink(base.path(), base / "chosen");
  const std::string top = base / "chosen";
  std::string refused;
  Fd made = OpenFolderBelow(top, top + "/a/b", true, &refused);
  ASSERT_GE(made.get(), 0) << std::strerror(errno);
  EXPECT_TRUE(std::filesystem::is_directory(base / "a/b"));
  EXPECT_TRUE(refused.empty());

  std::filesystem::create_directory_symlink(elsewhere.path(), base / "a/link");
  Fd through = OpenFolderBelow(top, top + "/a/link/c", true, &refused);
  EXPECT_LT(through.get(), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(refused, top + "/a/link");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "c"));

  EXPECT_LT(OpenFolderBelow(top, top + "/a/../..", false).get(), 0);
  EXPECT_EQ(errno, EINVAL);
  // Not below the base: opened as named.
  EXPECT_GE(OpenFolderBelow(top, elsewhere.path(), false).get(), 0);
  EXPECT_GE(OpenFolderBelow(top, top, false).get(), 0);
}

TEST(WorkFolderTest, ARelativeTempIsTakenFromTheCurrentFolder) {
  TempDir base;
  const std::string old_cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(base.path().c_str()), 0);
  for (const char* relative : {"tmp", "-tmp", "./tmp/"}) {
    ScopedEnv t("TEMP", relative);
    ::mkdir((base / "tmp").c_str(), 0700);
    ::mkdir((base / "-tmp").c_str(), 0700);
    const std::string folder = WorkFolder();
    EXPECT_EQ(folder.front(), '/') << relative;
    EXPECT_TRUE(folder.starts_with(base.path() + "/")) << folder;
  }
  ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
}

}  // namespace
}  // namespace talvorin
