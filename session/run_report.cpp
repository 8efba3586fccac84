#include "session/run_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "conversion/transcript.h"
#include "audio/mp3_metadata.h"

namespace talvorin {
namespace {

// `text` as a JSON string; bytes that are not UTF-8 pass through as they
// are (paths are bytes), control characters are escaped.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// Modification time in nanoseconds; -1 when the file cannot be examined.
long long ModifiedNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The same for a result of this user's: a regular file of theirs, not
// reached through a link; -1 for anything else (a co-user's file put at
// the name, a link, a pipe that would hang the reader).
long long OwnResultModifiedNs(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return -1;
  }
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

const char* StatusName(InputStatus status) {
  switch (status) {
    case InputStatus::kConverted: return "converted";
    case InputStatus::kSkipped: return "skipped";
    case InputStatus::kPartial: return "partial";
    case InputStatus::kFailed: break;
  }
  return "failed";
}

std::string ReportLine(const InputReport& r) {
  std::string line = "{\"source\":" + JsonString(r.source) + ",\"output\":" + JsonString(r.output) +
                     ",\"status\":" + JsonString(StatusName(r.status));
  if (r.status == InputStatus::kFailed || r.status == InputStatus::kPartial) {
    line += ",\"reason\":" + JsonString(r.reason);
  }
  line += ",\"slides\":" + std::to_string(r.slides) + ",\"audio_seconds\":" +
          Number(r.audio_seconds) + ",\"bitrate\":" + std::to_string(r.bitrate) +
          ",\"seconds\":" + Number(r.seconds) + "}\n";
  return line;
}

void AddResultFacts(InputReport& report) {
  try {
    const Mp3Metadata metadata = ReadMp3Metadata(report.output);
    report.slides = static_cast<int>(metadata.chapters.size());
    if (!metadata.chapters.empty()) report.audio_seconds = metadata.chapters.back().end_ms / 1000.0;
  } catch (const std::exception&) {
    // No facts of a result that cannot be read.
  }
}

bool ResultUpToDate(const ResultPlacement& placement, const std::string& settings,
                    TranscriptFormat transcript) {
  const std::string result = ResultPath(placement);
  const long long result_time = OwnResultModifiedNs(result);
  const long long source_time = ModifiedNs(placement.source);
  if (result_time < 0 || source_time < 0 || result_time <= source_time) return false;
  if (transcript != TranscriptFormat::kNone &&
      OwnResultModifiedNs(TranscriptPath(result, transcript)) < 0) {
    return false;
  }
  try {
    return ReadMp3Metadata(result).made_with == settings;
  } catch (const std::exception&) {
    return false;
  }
}

InputReports::InputReports(std::vector<InputReport> inputs, Sink sink)
    : inputs_(std::move(inputs)), done_(inputs_.size(), false), sink_(std::move(sink)) {
  for (std::size_t i = 0; i < inputs_.size(); ++i) {
    if (inputs_[i].status == InputStatus::kSkipped) done_[i] = true;
  }
  HandOn();  // the skipped inputs at the start
}

void InputReports::Done(std::size_t index) {
  done_.at(index) = true;
  HandOn();
}

void InputReports::HandOn() {
  while (next_ < inputs_.size() && done_[next_]) {
    if (sink_) sink_(inputs_[next_]);
    ++next_;
  }
}

}  // namespace talvorin
