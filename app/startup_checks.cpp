/*
 * Runs the checks made before the program starts its work, and each failed check shows its message
 * through the given UserInterface and returns false instead of throwing. The reader check builds a
 * one-slide presentation in memory and looks for kCheckSentence in what the presentation reader
 * returns. The work-folder check writes a known text to a file and compares it with what reads
 * back. The skin file is only looked for under the program folder.
 */
#include "app/startup_checks.h"

#include <zip.h>

#include <cstdio>
#include <memory>
#include <span>
#include <utility>

#include "app/config.h"
#include "pipeline/presentation_reader.h"
#include "util/error.h"
#include "util/files.h"
#include "util/work_folder.h"

namespace talvorin {
namespace {

// Deleter that drops one libzip reference on the source when SourcePtr goes out of scope, also
// during a throw.
struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

// The reason is copied out before zip_error_fini releases the error, and then it is thrown as
// Error.
[[noreturn]] void ThrowBuildError(zip_error_t* error) {
  const std::string reason = zip_error_strerror(error);
  zip_error_fini(error);
  throw Error(DescribeFailure("Cannot build", "the check presentation", reason));
}

// Removes every CR LF pair, then every CR, then every LF, then blanks at
// both ends.
std::string Unlined(std::string text) {
  // For " abc\r\n\r\n" the loop drops both CR LF pairs and the trim gives "abc". Text made only of
  // spaces and line breaks gives an empty string, and tabs are kept.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  std::erase(out, '\r');
  std::erase(out, '\n');
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string BuildCheckPresentation() {
  // The parts of a smallest presentation: content types, the package link to presentation.xml, a
  // slide list with one slide, and that slide's single text run holding kCheckSentence.
  const std::string pml = "http://schemas.openxmlformats.org/presentationml/2006/main";
  const std::string dml = "http://schemas.openxmlformats.org/drawingml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string pkg = "http://schemas.openxmlformats.org/package/2006/relationships";
  const std::pair<const char*, std::string> parts[] = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.presentationml.presentation.main+xml\"/>"
       "<Override PartName=\"/ppt/slides/slide1.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.presentationml.slide+xml\"/></Types>"},
      {"_rels/.rels", "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId1\" Type=\"" +
                          rel + "/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>"},
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"" + pml + "\" xmlns:r=\"" + rel +
                                   "\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId2\"/>"
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels",
       "<Relationships xmlns=\"" + pkg + "\"><Relationship Id=\"rId2\" Type=\"" + rel +
           "/slide\" Target=\"slides/slide1.xml\"/></Relationships>"},
      {"ppt/slides/slide1.xml",
       "<p:sld xmlns:a=\"" + dml + "\" xmlns:p=\"" + pml +
           "\"><p:cSld><p:spTree><p:nvGrpSpPr/><p:sp><p:nvSpPr/><p:spPr/><p:txBody><a:bodyPr/>"
           "<a:p><a:r><a:t>" + kCheckSentence +
           "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"},
  };

  zip_error_t error;
  zip_error_init(&error);
  // The archive is written into an empty, growing memory buffer, and its finished bytes are read
  // back out of that same buffer.
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) ThrowBuildError(&error);
  // The archive takes a reference on open and drops it on close; ours stays.
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // A failed open took no reference, so the one added by zip_source_keep is dropped here and
    // SourcePtr drops the other.
    zip_source_free(buffer.get());
    ThrowBuildError(&error);
  }
  for (const auto& [name, content] : parts) {
    // The part points into `content` without a copy (freep 0), so the strings in `parts` must
    // outlive zip_close, where the data is read.
    zip_source_t* part = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (part == nullptr || zip_file_add(archive, name, part, ZIP_FL_ENC_UTF_8) < 0) {
      // A source that zip_file_add refused still belongs to the caller; zip_discard frees the
      // archive without writing it.
      if (part != nullptr) zip_source_free(part);
      zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
      zip_discard(archive);
      ThrowBuildError(&error);
    }
  }
  if (zip_close(archive) != 0) {
    zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)), 0);
    zip_discard(archive);
    ThrowBuildError(&error);
  }

  std::string bytes;
  // The buffer is read like a file: the end's offset gives the size, and the whole archive is then
  // read from the start in one call.
  if (zip_source_open(buffer.get()) < 0) ThrowBuildError(zip_source_error(buffer.get()));
  zip_source_seek(buffer.get(), 0, SEEK_END);
  const zip_int64_t size = zip_source_tell(buffer.get());
  zip_source_seek(buffer.get(), 0, SEEK_SET);
  if (size > 0) {
    bytes.resize(static_cast<std::size_t>(size));
    if (zip_source_read(buffer.get(), bytes.data(), bytes.size()) != size) {
      zip_source_close(buffer.get());
      ThrowBuildError(zip_source_error(buffer.get()));
    }
  }
  zip_source_close(buffer.get());
  return bytes;
}

bool CheckPowerPointInstalled(UserInterface& ui) {
  // Any exception from building or reading counts as a failed check, and the message is shown once
  // after the try.
  bool works = false;
  try {
    const std::string bytes = BuildCheckPresentation();
    const std::span<const unsigned char> data(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const std::string text = ReadPresentationBytes(data, "check.pptx", false);
    works = text.find(kCheckSentence) != std::string::npos;
  } catch (const std::exception&) {
    works = false;
  }
  if (!works) ui.MessageBox(kReaderMissingMessage);
  return works;
}

// The work folder passes only when the known text reads back equal after Unlined strips line
// breaks and outer blanks.
bool CheckTempFolder(UserInterface& ui) {
  // Every statement is tried on its own; a failure leaves its result empty.
  std::string folder;
  try {
    folder = WorkFolder();
  } catch (const std::exception&) {
  }
  const std::string written = "Zandrel Temp Folder Test file";
  std::string read;
  // Without a usable work folder there is no place to try.
  if (!folder.empty()) {
    const std::string test_path = NormalizeBackslashes(folder + "/TempTest.txt");
    // A file left over from an earlier run is removed first, so a failed write cannot pass by
    // reading old text.
    DeleteFileQuietly(ui, test_path);
    try {
      WriteTextFile(written, test_path);
    } catch (const std::exception&) {
    }
    try {
      if (FileExists(test_path)) read = Unlined(ReadTextFile(test_path));
    } catch (const std::exception&) {
    }
    DeleteFileQuietly(ui, test_path);
  }
  const bool passed = !written.empty() && !read.empty() && written == read;
  if (!passed) {
    try {
      // The message names the folder, which is empty when WorkFolder threw. An exception from
      // showing it is swallowed, so the check still returns false.
      ui.MessageBox("Software cannot access your TEMP folder.\r\n\r\n"
                    "It needs to access the TEMP folder to work correctly.\r\n\r\n"
                    "Please delete files in your\r\n\r\n" +
                    folder + "\r\n\r\nfolder\r\n\r\nPlease email " + config::kSupportAddress +
                    " if you have any questions.");
    } catch (const std::exception&) {
    }
  }
  return passed;
}

std::string SkinFilePath(const std::string& program_folder) {
  return program_folder + "/x/o.cjs";
}

bool SkinFileInstalled(const std::string& program_folder) {
  return FileExists(SkinFilePath(program_folder));
}

}  // namespace talvorin
