/*
 * Keeps a record of the sample folder's files in the settings store and later reads that record
 * back into the file list. RecordSampleFiles joins the full paths with "|", scrambles the result
 * with ScrambleText and turns the scrambled bytes into storable text with SnapshotStoredForm.
 * AddSampleFiles undoes these two steps in reverse order, splits the text on "|" and appends the
 * paths that exist and are not yet listed. It then asks whether to open the folder.
 * LoadSampleFiles runs AddSampleFiles as one numbered Procedure step, so its failures reach the
 * notices.
 */
#include "filelist/sample_files.h"

#include <vector>

#include "core/error_report.h"
#include "core/step_table.h"
#include "filelist/folder_scan.h"
#include "util/files.h"

namespace talvorin {
namespace {

// Size of the cycle used by Walk. A sum above 255 loses 255, not 256, so a sum from 256 to 510
// lands in 1..255 rather than 0..254.
constexpr int kCodeRange = 255;

std::string SamplesFolder(const std::string& program_folder) {
  return NormalizeSeparators(program_folder + kSeparator + kSamplesFolderName);
}

// One routine serves both directions. It adds (+1) or subtracts (-1) each key byte, and the key
// repeats over the text. For example, a text byte of 200 plus a key byte of 100 gives 300, which
// wraps to 45. Going back, 45 minus 100 gives -55, which is raised to 200.
std::string Walk(std::string_view text, std::string_view key, int direction) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    // With an empty key, every key byte counts as 0, and the modulo by a zero size is never
    // evaluated.
    const int k = key.empty() ? 0 : static_cast<unsigned char>(key[i % key.size()]);
    int s = c + direction * k;
    // At most one of these two corrections can apply, because a sum above 255 cannot also be below
    // 1.
    if (s > kCodeRange) s -= kCodeRange;
    if (s < 1) s += kCodeRange;
    out += static_cast<char>(static_cast<unsigned char>(s));
  }
  return out;
}

}  // namespace

std::string ScrambleText(std::string_view text, std::string_view key) {
  return Walk(text, key, +1);
}

std::string UnscrambleText(std::string_view text, std::string_view key) {
  return Walk(text, key, -1);
}

// Each byte becomes the UTF-8 form of the character with that code. Bytes below 0x80 stay as one
// byte, and the rest become two. For example, 0xE9 becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 =
// 0xA9.
std::string SnapshotStoredForm(std::string_view scrambled) {
  std::string out;
  for (const char ch : scrambled) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reverses SnapshotStoredForm. A lead byte 0xC2 or 0xC3 followed by a continuation byte is merged
// back into one byte, so 0xC3 0xA9 gives (3<<6)|0x29 = 0xE9. A lone lead byte, or any other byte,
// is copied as it is.
std::string SnapshotScrambledForm(std::string_view stored) {
  std::string out;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto c = static_cast<unsigned char>(stored[i]);
    const bool pair = (c == 0xC2 || c == 0xC3) && i + 1 < stored.size() &&
                      (static_cast<unsigned char>(stored[i + 1]) & 0xC0) == 0x80;
    if (pair) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(stored[i + 1]) & 0x3F));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void RecordSampleFiles(SettingsStore& settings, const std::string& program_folder) {
  const std::string folder = SamplesFolder(program_folder);
  std::string text;
  // The listing order decides the order in which AddSampleFiles later appends the files.
  for (const std::string& name : ListFolderFiles(folder, "*.*")) {
    text += folder + kSeparator + name + "|";
  }
  // Drops the separator after the last path, so a folder without files stores the empty text.
  if (!text.empty()) text.pop_back();
  settings.WriteSetting(setting_key::kSnapshot,
                        SnapshotStoredForm(ScrambleText(text, kScrambleKey)));
}

void AddSampleFiles(FileList& list, YesNoQuestion& question, SettingsStore& settings,
                    const std::string& program_folder, FolderOpener& opener) {
  const std::string stored = settings.ReadSetting(setting_key::kSnapshot, SettingText(false));
  const std::string text = UnscrambleText(SnapshotScrambledForm(stored), kScrambleKey);
  // Each "|" ends one part, and the last part runs to the end of the text. A path repeated in the
  // snapshot is appended once, because ListHasItem then finds the earlier append.
  if (!text.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('|', start);
      const std::string part =
          text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (FileExists(part) && !ListHasItem(list, part)) list.Append(part);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // The question is asked even when nothing was appended or no snapshot was recorded.
  if (question.AskYesNo(kOpenSamplesQuestion)) {
    opener.OpenFolder(SamplesFolder(program_folder) + kSeparator);
  }
}

// The one statement of the sample-loading procedure (the location is
// kSampleFilesLocation).
namespace sample_step {
enum : int { kAddSamples = 100 };
static_assert(DistinctSteps(kAddSamples));
}  // namespace sample_step

void LoadSampleFiles(FileList& list, Notices& notices, YesNoQuestion& question,
                     SettingsStore& settings, const std::string& program_folder,
                     FolderOpener& opener) {
  // A failure inside the step is reported to notices under kSampleFilesLocation instead of
  // reaching the button's caller.
  Procedure proc(notices, std::string(kSampleFilesLocation));
  proc.Step(sample_step::kAddSamples,
            [&] { AddSampleFiles(list, question, settings, program_folder, opener); });
}

}  // namespace talvorin
