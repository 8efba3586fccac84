/*
 * Provides the encoding side of the conversion: it finds the encoder, runs it on one WAV file, and
 * builds and runs a shell script that concatenates chunk MP3 files. ChunkPath gives the shared
 * naming of the text, WAV and MP3 chunk files in the work folder. PendingOutput creates an
 * exclusive temporary file in the final folder and renames it over the final path only on Commit;
 * otherwise its destructor unlinks it.
 */
#include "pipeline/encoding.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error_report.h"
#include "pipeline/process_runner.h"
#include "util/error.h"
#include "util/files.h"

namespace talvorin {
namespace {

// Longest part of the final name copied into a temporary name, so that the
// temporary name stays within the usual 255-byte limit.
constexpr std::size_t kMaxNameInTemp = 128;

// Draws six characters from the 62 letters and digits. The upper bound sizeof kChars - 2 leaves
// out the terminating NUL.
std::string RandomSuffix() {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(6, ' ');
  for (char& c : s) c = kChars[pick(device)];
  return s;
}

}  // namespace

std::string ChunkPath(const std::string& work_folder, int chunk, std::string_view extension) {
  std::string path = work_folder + "/output" + ChunkNumberText(chunk);
  path += extension;
  return path;
}

// stat follows symbolic links, so a link to a non-empty regular file also counts.
bool FileHasContent(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string FindEncoder() {
  const char* path_env = std::getenv("PATH");
  // This search list is used only when PATH is unset.
  const std::string path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  std::string refused;  // the first one found that may not be run, with why
  // The condition <= size lets a trailing ':' yield a final empty entry, which is skipped. After
  // the last entry, start moves past size and the loop ends.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;  // would mean the current folder, wherever that is
    std::error_code ec;
    const std::string candidate = std::filesystem::absolute(dir + "/lame", ec).string();
    struct stat st {};
    if (ec || ::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The first executable regular file wins. Non-executable ones only supply the error message.
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (refused.empty()) {
      refused = DescribeFailure("Cannot run the MP3 encoder", candidate, std::strerror(errno));
    }
  }
  // The more specific reason why a file could not be run is preferred over "not found".
  if (!refused.empty()) throw Error(refused);
  throw Error(
      "Finding the MP3 encoder: no 'lame' program was found on PATH. Install the Debian package "
      "lame; without it no MP3 file can be made.");
}

namespace encode_step {
enum : int {
  kEncoderPath = 100,
  kRunEncoder = 106,
};
}  // namespace encode_step

bool WAVToMP3(UserInterface& ui, RunState& state, Encoder& encoder, const std::string& wav_path,
              const std::string& mp3_path, ChildRegistry* registry) {
  using namespace encode_step;
  Procedure proc(ui, kWavToMp3Location);
  std::string program;
  proc.Step(kEncoderPath, [&] {
    if (!encoder.usable()) throw Error("Encoding '" + wav_path + "': there is no MP3 encoder to run");
    program = encoder.path;
  });
  const std::vector<std::string> argv = {program, "-h", wav_path, mp3_path};
  bool encoded = false;
  proc.Step(kRunEncoder, [&] {
    if (program.empty()) return;
    const std::int32_t status = RunAndWait(ui, state, argv, kWindowHidden, registry);
    // A status in the 4095 values just above kStartFailureBase carries the errno of a failed
    // start, and subtracting the base recovers it.
    if (status <= kStartFailureBase + 4095 && status > kStartFailureBase) {
      // The encoder is marked as failed, so later chunks skip it and the start failure is reported
      // only once.
      encoder.failed_to_start = true;
      ThrowSystemError("Cannot start the MP3 encoder", program, status - kStartFailureBase);
    }
    encoded = status == 0;
  });
  return encoded && FileHasContent(mp3_path);
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string JoinCommandLine(const std::string& work_folder, int chunk_count,
                            const std::string& output_path) {
  // Without this check the line would be "cat -- > OUT", which reads standard input.
  if (chunk_count < 1) throw Error("A join needs at least one chunk");
  // "--" ends cat's options, so a chunk path starting with '-' is taken as a file name.
  std::string line = "cat --";
  for (int j = 1; j <= chunk_count; ++j) {
    line += ' ';
    line += ShellQuote(ChunkPath(work_folder, j, ".mp3"));
  }
  line += " > ";
  line += ShellQuote(output_path);
  return line;
}

std::string JoinScriptPath(const std::string& work_folder) {
  return work_folder + "/JoinMP3.sh";
}

void WriteJoinScript(const std::string& script_path, std::string_view command_line) {
  // O_NOFOLLOW refuses a symbolic link at the script path. fchmod forces mode 0600 on an existing
  // file, whose mode open leaves unchanged.
  Fd fd(::open(script_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) ThrowSystemError("Cannot write", script_path, errno);
  if (::fchmod(fd.get(), 0600) != 0) ThrowSystemError("Cannot write", script_path, errno);
  WriteAll(fd.get(), std::string(command_line) + '\n', script_path);
  if (fd.Close() != 0) ThrowSystemError("Cannot write", script_path, errno);
}

std::vector<std::string> JoinScriptArgv(const std::string& script_path) {
  // A path starting with '-' would be read as options of sh.
  return {"/bin/sh", script_path.starts_with('-') ? "./" + script_path : script_path};
}

PendingOutput::PendingOutput(std::string final_path) : final_path_(std::move(final_path)) {
  const std::string folder = FolderOf(final_path_);
  // A name the folder's file system cannot hold would fail only at the
  // final rename, after all the speech and encoding.
  const long name_max = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  // A name_max of 0 or below means the limit is unknown, and the check is then skipped.
  if (name_max > 0 && FileNameOf(final_path_).size() > static_cast<std::size_t>(name_max)) {
    ThrowSystemError("Cannot create", final_path_, ENAMETOOLONG);
  }
  // With at most 128 bytes of the name, the added ".", ".talvorin-", six random characters and
  // ".mp3" (21 bytes) keep the temporary name within 149 bytes.
  const std::string name = FileNameOf(final_path_).substr(0, kMaxNameInTemp);
  for (int attempt = 0;; ++attempt) {
    std::string candidate = folder + "." + name + ".talvorin-" + RandomSuffix() + ".mp3";
    // O_EXCL guarantees a new file. On EEXIST a fresh suffix is drawn, up to 101 tries in all, and
    // any other error fails at once.
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_path_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST || attempt >= 100) ThrowSystemError("Cannot create", candidate, errno);
  }
}

// The file is also removed after a failed Commit, since committed_ then stays false.
PendingOutput::~PendingOutput() {
  if (!committed_) ::unlink(temp_path_.c_str());
}

void PendingOutput::Commit() {
  if (committed_) return;
  // The rename happens within the final path's folder and replaces any existing file in one step.
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    ThrowSystemError("Cannot replace", final_path_, errno);
  }
  committed_ = true;
}

}  // namespace talvorin
