/*
 * Writes and reads the ID3v2.4 tag of an MP3 through TagLib, and reads an MP3's frame headers.
 * WriteMp3Metadata strips every tag from a file given by descriptor. It then adds text frames, one
 * CHAP frame per chapter and CTOC tables that list them, nesting further tables when the chapters
 * exceed what one table can count. ReadMp3Metadata indexes the CHAP and CTOC frames by element id,
 * then walks each top-level table depth first to rebuild the chapter order. AudioStartOffset skips
 * the tag and any Xing/Info frame before the audio, and DecodedSamples sums the samples of each
 * frame header.
 */
#include "audio/mp3_metadata.h"

#include <cerrno>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/mpegheader.h>
#include <taglib/mpegproperties.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/xingheader.h>

#include "util/error.h"

namespace talvorin {
namespace {

// The most entries one table of contents can count.
constexpr unsigned int kMaxTocEntries = 255;

// The encoding is named because TagLib would otherwise take the bytes as Latin-1 and garble any
// non-ASCII title.
TagLib::String Utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// Passing true to to8Bit gives UTF-8, the inverse of Utf8.
std::string FromTagLib(const TagLib::String& text) { return text.to8Bit(true); }

// A text frame in UTF-8 (ID3v2.4 allows it; TagLib's default is Latin-1).
TagLib::ID3v2::Frame* TextFrame(const char* id, const std::string& text) {
  // The raw frame goes to addFrame or into a FrameList, which takes ownership of it.
  auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
  frame->setText(Utf8(text));
  return frame;
}

// The first text of frame `id` in `frames`, or empty text.
std::string FirstText(const TagLib::ID3v2::FrameList& frames) {
  // Only the first frame in the list is read, and an empty list yields an empty string.
  return frames.isEmpty() ? std::string() : FromTagLib(frames.front()->toString());
}

}  // namespace

// The description of the frame that records the result's choices.
constexpr char kMadeWithDescription[] = "Talvorin settings";

// Order matters: every tag is stripped before the new ID3v2 tag is built, so frames from an
// earlier write never mix with the new ones.
void WriteMp3Metadata(int fd, const std::string& name, const Mp3Metadata& metadata) {
  // TagLib's stream closes the descriptor it is given: it gets a copy.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // CLOEXEC keeps the copy out of any child process started while it is open.
  if (copy < 0) ThrowSystemError("Cannot write the tags of", name, errno);
  // Passing false asks for a writable stream; readOnly() then reports a descriptor that could not
  // be opened for writing.
  TagLib::FileStream stream(copy, false);
  if (!stream.isOpen() || stream.readOnly()) {
    throw Error("Cannot write the tags of", name, "not open for writing");
  }
  // Passing false means audio properties are not read, since tagging needs none.
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  // A negative firstFrameOffset means no MPEG frame header was found, so a file that merely opens
  // is still refused.
  if (!file.isValid() || file.firstFrameOffset() < 0) {
    throw Error("Cannot write the tags of", name, "not an MP3 file");
  }
  file.strip(TagLib::MPEG::File::AllTags);
  // Passing true creates the ID3v2 tag that strip has just removed.
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
  tag->addFrame(TextFrame("TIT2", metadata.title));
  if (!metadata.artist.empty()) tag->addFrame(TextFrame("TPE1", metadata.artist));
  tag->addFrame(TextFrame("TSSE", metadata.software));
  if (!metadata.comment.empty()) {
    auto* comment = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
    // A COMM frame needs a three-letter language code.
    comment->setLanguage("eng");
    comment->setText(Utf8(metadata.comment));
    tag->addFrame(comment);
  }
  if (!metadata.made_with.empty()) {
    tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
        kMadeWithDescription, TagLib::StringList(Utf8(metadata.made_with)), TagLib::String::UTF8));
  }
  if (!metadata.chapters.empty()) {
    TagLib::ByteVectorList ids;
    for (std::size_t i = 0; i < metadata.chapters.size(); ++i) {
      const Mp3Chapter& chapter = metadata.chapters[i];
      // Chapter ids run chp1, chp2, and so on, in the given order; ids collects them for the
      // tables of contents.
      const TagLib::ByteVector id(("chp" + std::to_string(i + 1)).c_str());
      ids.append(id);
      TagLib::ID3v2::FrameList title;
      title.append(TextFrame("TIT2", chapter.title));
      // No byte offsets: players go by the times.
      tag->addFrame(new TagLib::ID3v2::ChapterFrame(id, chapter.start_ms, chapter.end_ms,
                                                    0xFFFFFFFF, 0xFFFFFFFF, title));
    }
    // A table of contents counts its entries in one byte: more chapters go
    // into tables of their own, listed in turn by the one above them, up
    // to the top-level "toc".
    for (int level = 1; ids.size() > kMaxTocEntries; ++level) {
      // Each pass groups the current ids into tables of at most 255. For example, 600 chapters
      // give toc1-1 and toc1-2 with 255 each and toc1-3 with 90, and those three ids then fit in
      // the top-level table.
      TagLib::ByteVectorList tables;
      TagLib::ByteVectorList entries;
      const auto close_table = [&] {
        // Each id names its level and its position within that level, so no two tables share an
        // id.
        const TagLib::ByteVector id(("toc" + std::to_string(level) + "-" +
                                     std::to_string(tables.size() + 1)).c_str());
        auto* table = new TagLib::ID3v2::TableOfContentsFrame(id, entries);
        table->setIsTopLevel(false);
        table->setIsOrdered(true);
        tag->addFrame(table);
        tables.append(id);
        entries.clear();
      };
      // TagLib's lists are linked: walked, never indexed.
      for (const TagLib::ByteVector& id : ids) {
        entries.append(id);
        if (entries.size() == kMaxTocEntries) close_table();
      }
      if (!entries.isEmpty()) close_table();
      // The next pass, or the top-level table, lists these tables in place of the ids they hold.
      ids = tables;
    }
    // Every write with chapters ends in exactly one top-level table, named toc.
    auto* toc = new TagLib::ID3v2::TableOfContentsFrame("toc", ids);
    toc->setIsTopLevel(true);
    toc->setIsOrdered(true);
    tag->addFrame(toc);
  }
  // StripOthers leaves only the ID3v2 tag on saving, and v4 writes the UTF-8 frames as ID3v2.4.
  if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4)) {
    throw Error("Cannot write the tags of", name, "TagLib could not save them");
  }
}

// A missing frame gives an empty field and a missing tag gives an empty result, not an error; only
// a file without an MPEG frame throws.
Mp3Metadata ReadMp3Metadata(const std::string& path) {
  // Audio properties are not read, since only the tag is needed.
  TagLib::MPEG::File file(path.c_str(), false);
  if (!file.isValid() || file.firstFrameOffset() < 0) throw Error("Cannot read the tags of", path, "not an MP3 file");
  Mp3Metadata out;
  TagLib::ID3v2::Tag* tag = file.ID3v2Tag(false);
  if (tag == nullptr) return out;
  const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
  auto text = [&](const char* id) {
    const auto it = frames.find(id);
    return it == frames.end() ? std::string() : FirstText(it->second);
  };
  out.title = text("TIT2");
  out.artist = text("TPE1");
  out.software = text("TSSE");
  // A comment is read like a text frame: the text of the first COMM frame.
  out.comment = text("COMM");
  // The frame is found by its description, so other user text frames are ignored.
  if (auto* made_with = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, kMadeWithDescription)) {
    const TagLib::StringList values = made_with->fieldList();
    // The first field is the description.
    if (values.size() > 1) out.made_with = values[1].to8Bit(true);
  }
  const auto tocs = frames.find("CTOC");
  // Without a table of contents no chapters are returned, even if CHAP frames are present.
  if (tocs == frames.end()) return out;
  // Each element found by its id once (a search through the tag for every
  // id would cost their product); each table read once, however the tables
  // list each other.
  std::unordered_map<std::string, TagLib::ID3v2::ChapterFrame*> chapters;
  if (const auto chaps = frames.find("CHAP"); chaps != frames.end()) {
    for (TagLib::ID3v2::Frame* frame : chaps->second) {
      if (auto* chapter = dynamic_cast<TagLib::ID3v2::ChapterFrame*>(frame)) {
        // emplace keeps the first frame of a duplicated id.
        chapters.emplace(std::string(chapter->elementID().data(), chapter->elementID().size()), chapter);
      }
    }
  }
  std::unordered_map<std::string, TagLib::ID3v2::TableOfContentsFrame*> tables;
  for (TagLib::ID3v2::Frame* frame : tocs->second) {
    if (auto* table = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame)) {
      tables.emplace(std::string(table->elementID().data(), table->elementID().size()), table);
    }
  }
  std::unordered_set<const TagLib::ID3v2::TableOfContentsFrame*> read;
  // Depth first, in the tables' order, without recursion: a file may nest
  // its tables as deep as it likes.
  struct Open {
    std::vector<TagLib::ByteVector> children;
    std::size_t next = 0;
  };
  std::vector<Open> open_tables;
  const auto enter = [&](const TagLib::ID3v2::TableOfContentsFrame* table) {
    // A table reached a second time is skipped, whether through another table or as a further
    // top-level table; this also stops cycles.
    if (!read.insert(table).second) return;
    const TagLib::ByteVectorList children = table->childElements();
    // The children are copied into a vector so that they can be indexed by position.
    open_tables.push_back({{children.begin(), children.end()}, 0});
  };
  for (TagLib::ID3v2::Frame* frame : tocs->second) {
    auto* top = dynamic_cast<TagLib::ID3v2::TableOfContentsFrame*>(frame);
    // Only top-level tables start a walk, so chapters reachable from none of them are left out.
    if (top == nullptr || !top->isTopLevel()) continue;
    enter(top);
    while (!open_tables.empty()) {
      // The reference points into open_tables and is not used after enter may have grown the
      // vector.
      Open& table = open_tables.back();
      if (table.next >= table.children.size()) {
        open_tables.pop_back();
        continue;
      }
      // next moves on before a child table is entered, so its parent resumes after that child once
      // the child is popped.
      const TagLib::ByteVector child = table.children[table.next++];
      const std::string id(child.data(), child.size());
      if (const auto at = chapters.find(id); at != chapters.end()) {
        const TagLib::ID3v2::ChapterFrame* chapter = at->second;
        out.chapters.push_back({FirstText(chapter->embeddedFrameList("TIT2")),
                                chapter->startTime(), chapter->endTime()});
      } else if (const auto inner = tables.find(id); inner != tables.end()) {
        // An id that is neither a known chapter nor a table is passed over.
        enter(inner->second);
      }
    }
  }
  return out;
}

std::uint64_t AudioStartOffset(const std::string& path) {
  // Accurate property reading makes TagLib look for a Xing/Info header in the first frame.
  TagLib::MPEG::File file(path.c_str(), true, TagLib::AudioProperties::Accurate);
  const long first = file.firstFrameOffset();
  if (first < 0) throw Error("Cannot read", path, "not an MP3 file");
  const auto* properties = file.audioProperties();
  // Without a Xing/Info header the audio starts at the first frame itself.
  if (properties == nullptr || properties->xingHeader() == nullptr) {
    return static_cast<std::uint64_t>(first);
  }
  // The Xing/Info header fills the first frame.
  const TagLib::MPEG::Header header(&file, first, true);
  // An unreadable header falls back to the first frame's offset rather than throwing.
  if (!header.isValid()) return static_cast<std::uint64_t>(first);
  return static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(header.frameLength());
}

std::uint64_t DecodedSamples(const std::string& path) {
  TagLib::MPEG::File file(path.c_str(), false);
  // A file that cannot be opened is treated like one that holds no frame.
  const long first = file.isOpen() ? file.firstFrameOffset() : -1;
  if (first < 0) throw Error("Cannot read", path, "not an MP3 file");
  const long end = file.length();
  std::uint64_t samples = 0;
  for (long at = first; at < end;) {
    const TagLib::MPEG::Header header(&file, at, false);
    // Counting stops at the first bytes that form no valid frame header; the frames before them
    // still count.
    if (!header.isValid() || header.frameLength() <= 0) break;
    samples += static_cast<std::uint64_t>(header.samplesPerFrame());
    at += header.frameLength();
  }
  return samples;
}

std::uint32_t SamplesToMilliseconds(std::uint64_t samples, std::uint32_t rate) {
  if (rate == 0) return 0;
  // The result is rounded to the nearest millisecond: 12 samples at 22050 Hz are 0.54 ms, and
  // (12000 + 11025) / 22050 = 1.
  const std::uint64_t ms = (samples * 1000 + rate / 2) / rate;
  // The value is clamped to 0xFFFFFFFE rather than wrapping when it exceeds 32 bits.
  return ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<std::uint32_t>(ms);
}

}  // namespace talvorin
