#include "reader/office_convert.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "process/child_process.h"
#include "process/child_registry.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {

std::string FindOfficeProgram() { return FindOnPath("soffice"); }

PrivateTempFolder::PrivateTempFolder(const FolderRef& work, ChildRegistry* children) {
  // Made through the work folder's descriptor, so it is made in the folder
  // that was checked.
  std::string pattern = FdPath(work.fd) + "/convert-XXXXXX";
  if (work.fd < 0 || ::mkdtemp(pattern.data()) == nullptr) {
    ThrowSystemError("Cannot create a temporary folder in", work.path, work.fd < 0 ? EBADF : errno);
  }
  name_ = FileNameOf(pattern);
  path_ = work.PathOf(name_);
  work_ = Fd(::fcntl(work.fd, F_DUPFD_CLOEXEC, 0));
  in_use_ = Fd(::openat(work.fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (in_use_.get() < 0) {
    const int err = errno;
    ::unlinkat(work.fd, name_.c_str(), AT_REMOVEDIR);
    ThrowSystemError("Cannot open the temporary folder", path_, err);
  }
  (void)::flock(in_use_.get(), LOCK_SH);
  if (children != nullptr) {
    try {
      // Listed, like the removal below, through the work folder's descriptor
      // (which outlives the listing).
      ticket_ = children->ListFolder(ThroughWork());
      children_ = children;
    } catch (...) {
      Remove();
      throw;
    }
  }
}

PrivateTempFolder::~PrivateTempFolder() {
  Remove();
  if (children_ != nullptr) children_->ForgetFolder(ticket_);
}

void PrivateTempFolder::Remove() noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(ThroughWork(), ignored);
}

std::string PrivateTempFolder::ThroughWork() const {
  return work_.get() >= 0 ? FdPath(work_.get()) + "/" + name_ : path_;
}

std::string PrivateTempFolder::inside() const { return FdPath(in_use_.get()); }

namespace {

// Settings of the fresh profile: a document may not fetch what it links to
// (images, sounds, tables on other servers), run macros or look for updates.
constexpr std::string_view kProfileSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Jobs/Jobs/org.openoffice.Office.Jobs:Job['UpdateCheck']/Arguments"><prop oor:name="AutoCheckEnabled" oor:op="fuse"><value>false</value></prop></item>
</oor:items>
)";

// Settings added where the office program has a network (no network
// namespace could be made): every proxy it knows of is a closed port of
// this machine, for every host, so what a document links to goes nowhere.
constexpr std::string_view kClosedProxySettings[][2] = {
    {"ooInetProxyType", "1"},  // manual
    {"ooInetHTTPProxyName", "127.0.0.1"},  {"ooInetHTTPProxyPort", "1"},
    {"ooInetHTTPSProxyName", "127.0.0.1"}, {"ooInetHTTPSProxyPort", "1"},
    {"ooInetFTPProxyName", "127.0.0.1"},   {"ooInetFTPProxyPort", "1"},
    {"ooInetNoProxy", ""},
};

// Writes the profile's settings before the office program first starts
// with it; with `closed_proxy`, the proxy settings above too.
void PrepareProfile(const std::string& profile, bool closed_proxy) {
  for (const std::string& dir : {profile, profile + "/user"}) {
    if (::mkdir(dir.c_str(), 0700) != 0) ThrowSystemError("Cannot create", dir, errno);
  }
  std::string settings_text(kProfileSettings);
  if (closed_proxy) {
    std::string proxy;
    for (const auto& [name, value] : kClosedProxySettings) {
      proxy += "<item oor:path=\"/org.openoffice.Inet/Settings\"><prop oor:name=\"";
      proxy += name;
      proxy += "\" oor:op=\"fuse\"><value>";
      proxy += value;
      proxy += "</value></prop></item>\n";
    }
    settings_text.insert(settings_text.rfind("</oor:items>"), proxy);
  }
  const std::string settings = profile + "/user/registrymodifications.xcu";
  Fd fd(::open(settings.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) ThrowSystemError("Cannot create", settings, errno);
  WriteAll(fd.get(), settings_text, settings);
  if (fd.Close() != 0) ThrowSystemError("Cannot write", settings, errno);
}

// The words that run a program without a network of its own (a new network
// namespace, which has no interface but a loopback that is down), when this
// system lets an ordinary user make one; else none.
std::vector<std::string> WithoutNetwork(const OfficeWatch& watch) {
  const std::string unshare = FindOnPath("unshare");
  if (unshare.empty()) return {};
  std::vector<std::string> prefix = {unshare, "--net", "--map-root-user", "--"};
  std::vector<std::string> probe = prefix;
  probe.push_back("true");
  try {
    ChildProcess child(probe, std::string(), watch.children);
    const auto exit = child.WaitFor(std::chrono::seconds(10));
    if (exit && exit->exited && exit->code == 0) return prefix;
  } catch (const Error&) {
  }
  return {};
}

// The office program converting `inputs` into `out_dir`, a fresh profile in
// `folder`, what it prints going to `folder`/office.log; the exit, or
// nullopt when it was stopped at `time_limit`. Its process group is killed
// on every way out. `isolated` tells whether it ran without a network.
// The office program starts in `folder` (entered by its descriptor) and is
// given names in it: `out_dir`, `inputs`, and its profile, which it finds
// through its own working folder (/proc/self/cwd). (LibreOffice's launcher
// script enters that folder again by its path as it starts.)
std::optional<ChildExit> RunOffice(const std::string& office_program,
                                   const PrivateTempFolder& folder, const std::string& out_dir,
                                   const std::vector<std::string>& inputs,
                                   std::chrono::seconds time_limit, const OfficeWatch& watch,
                                   bool& isolated) {
  const FolderRef at = folder.ref();
  if (::mkdirat(at.fd, out_dir.c_str(), 0700) != 0) {
    ThrowSystemError("Cannot create", at.PathOf(out_dir), errno);
  }
  const Fd log = OpenIn(at, "office.log", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  std::vector<std::string> argv = WithoutNetwork(watch);
  isolated = !argv.empty();
  PrepareProfile(folder.inside() + "/profile", /*closed_proxy=*/!isolated);
  argv.insert(argv.end(), {
      office_program,
      "-env:UserInstallation=file:///proc/self/cwd/profile",
      "--headless",
      "--norestore",
      "--nolockcheck",
      "--convert-to",
      "pptx",
      "--outdir",
      out_dir,
  });
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  // The launcher script forks the office program itself (soffice.bin), which
  // would not die with this program: a guard kills the whole group should
  // this program end first. The office program's own temporary folders
  // (lu*.tmp) go with its private folder, found, as its profile is, through
  // its working folder.
  ChildProcess office(argv, std::string(), watch.children,
                      ChildProcess::Output{.stdout_fd = log.get(),
                                           .stderr_fd = log.get(),
                                           .working_dir_fd = at.fd,
                                           .environment = {"TMPDIR=/proc/self/cwd"},
                                           .guard = true});
  const auto exit = office.WaitFor(time_limit);
  if (!exit) office.Kill();
  return exit;
}

// The reason the office program gave for its last failure ("Error: ..."
// on a line of its own), or empty text.
std::string OfficeReason(const PrivateTempFolder& folder) {
  std::string log;
  try {
    log = ReadFileBytes(folder.ref(), "office.log");
  } catch (const Error&) {
    return {};
  }
  constexpr std::string_view kMark = "Error: ";
  std::string reason;
  for (std::size_t start = 0; start < log.size();) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string_view line = std::string_view(log).substr(start, end - start);
    if (line.substr(0, kMark.size()) == kMark) reason = line.substr(kMark.size());
    start = end + 1;
  }
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

bool IsNonEmptyFile(const FolderRef& folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

OfficeConversion::OfficeConversion(const std::string& office_program, const FolderRef& work,
                                   const std::function<void(const std::string&)>& write_input,
                                   const std::string& extension, std::chrono::seconds time_limit,
                                   OfficeWatch watch)
    : folder_(work, watch.children) {
  const std::string input = "input." + extension;
  write_input(folder_.inside() + "/" + input);
  const auto exit = RunOffice(office_program, folder_, "out", {input}, time_limit, watch,
                              network_isolated_);
  if (!exit) {
    throw Error("LibreOffice did not finish converting it within " +
                std::to_string(time_limit.count()) + " seconds");
  }
  // Stopped from outside (the program ending, the system short of memory):
  // the same input may well convert next time, so this is no refusal.
  if (!exit->exited && (exit->signal == SIGKILL || exit->signal == SIGTERM ||
                        exit->signal == SIGINT || exit->signal == SIGHUP ||
                        exit->signal == SIGQUIT)) {
    throw Error("LibreOffice was stopped before converting it (" + exit->Describe() + ")");
  }
  pptx_path_ = folder_.inside() + "/out/input.pptx";
  const bool written = IsNonEmptyFile(folder_.ref(), "out/input.pptx");
  // An unknown exit (the child reaped elsewhere) is judged by its output.
  const bool failed = (exit->exited && exit->code != 0) || exit->signal != 0;
  if (failed || !written) {
    const std::string reason = OfficeReason(folder_);
    if (!reason.empty()) {
      throw ConversionRefused("LibreOffice could not convert it to .pptx: " + reason);
    }
    throw ConversionRefused("LibreOffice could not convert it to .pptx (" + exit->Describe() +
                            (written ? "" : ", no output") + ")");
  }
}

OfficeBatch::OfficeBatch(const std::string& office_program, const FolderRef& work,
                         const std::vector<Item>& items, std::chrono::seconds time_limit,
                         std::chrono::seconds per_item, OfficeWatch watch)
    : folder_(work, watch.children) {
  if (items.empty()) return;
  if (::mkdirat(folder_.ref().fd, "in", 0700) != 0) {
    ThrowSystemError("Cannot create", folder_.ref().PathOf("in"), errno);
  }
  // Numbered names: the results are named after the inputs, and the office
  // program's own type detection sees neutral names.
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < items.size(); ++i) {
    inputs.push_back("in/" + std::to_string(i + 1) + "." + items[i].extension);
    items[i].write_input(folder_.inside() + "/" + inputs.back());
  }
  const auto exit = RunOffice(office_program, folder_, "out", inputs,
                              time_limit + per_item * static_cast<int>(items.size()), watch,
                              network_isolated_);
  // A batch stopped or killed half way may have left a result half written.
  if (!exit || !exit->exited || exit->code != 0) return;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string pptx = "out/" + std::to_string(i + 1) + ".pptx";
    if (IsNonEmptyFile(folder_.ref(), pptx)) {
      converted_.emplace(items[i].key, folder_.inside() + "/" + pptx);
    }
  }
}

std::string OfficeBatch::Find(const std::string& key) const {
  const auto it = converted_.find(key);
  return it == converted_.end() ? std::string() : it->second;
}

std::string FileIdentity(const struct stat& st) {
  char text[160];
  std::snprintf(text, sizeof text, "%llx-%llx-%llx-%lld.%09ld-%lld.%09ld",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_size),
                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                static_cast<long long>(st.st_ctim.tv_sec), st.st_ctim.tv_nsec);
  return text;
}

namespace {
std::optional<OfficeCache>& KeptConversionsSlot() {
  static std::optional<OfficeCache> kept;
  return kept;
}
}  // namespace

const std::optional<OfficeCache>& KeptConversions() { return KeptConversionsSlot(); }

void KeepConversionsIn(std::optional<OfficeCache> cache) { KeptConversionsSlot() = std::move(cache); }

std::optional<OfficeCache> OfficeCache::At(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return std::nullopt;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 022) != 0) {
    return std::nullopt;
  }
  return OfficeCache(folder);
}

std::optional<OfficeCache::Entry> OfficeCache::Find(const std::string& identity) const {
  const std::string pptx = folder_ + "/" + identity + ".pptx";
  if (IsNonEmptyFile(FolderRef{}, pptx)) return Entry{pptx, {}};
  try {
    std::string reason = ReadFileBytes(folder_ + "/" + identity + ".refused");
    if (!reason.empty()) return Entry{{}, std::move(reason)};
  } catch (const Error&) {
  }
  return std::nullopt;
}

void OfficeCache::KeepResult(const std::string& identity, const std::string& pptx_path) const {
  try {
    Keep(identity + ".pptx", ReadFileBytes(pptx_path));
  } catch (const Error&) {
  }
}

void OfficeCache::KeepRefusal(const std::string& identity, const std::string& reason) const {
  Keep(identity + ".refused", reason);
}

void OfficeCache::Keep(const std::string& name, std::string_view bytes) const {
  // Written whole under a private name, then linked into place: a reader
  // never sees half an entry, and of two processes keeping the same entry
  // the first one stays.
  std::string temp = folder_ + "/.keep-XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return;
  try {
    WriteAll(fd.get(), bytes, temp);
    if (fd.Close() == 0 && ::link(temp.c_str(), (folder_ + "/" + name).c_str()) != 0) {
      // Another process kept the entry first; its copy stays.
    }
  } catch (const Error&) {
  }
  ::unlink(temp.c_str());
}

}  // namespace talvorin
