/*
 * Writes each RunListener event as one JSON object per line, and parses such lines back into the
 * same listener calls. JsonEventWriter builds an ordered_json object per event, so fields keep
 * their written order, and hands the dumped text to the sink. ReplayEventLine parses without
 * exceptions and reads fields through Field with fallbacks. It maps names back to enums by
 * searching the tables of phases, notice kinds and outcomes. A line with an unknown event or an
 * unmatched name is refused before the listener is called.
 */
#include "core/run_event_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace talvorin {
namespace {

using Json = nlohmann::ordered_json;

// Named can turn a field's text back into a value only if that value is listed here.
constexpr RunPhase kPhases[] = {RunPhase::kReading,  RunPhase::kSpeaking, RunPhase::kLevelling,
                                RunPhase::kEncoding, RunPhase::kJoining,  RunPhase::kTagging};
constexpr NoticeKind kNoticeKinds[] = {NoticeKind::kInformation, NoticeKind::kWarning,
                                       NoticeKind::kErrorReport, NoticeKind::kClosing};
constexpr FileOutcome kOutcomes[] = {FileOutcome::kConverted, FileOutcome::kNotConverted,
                                     FileOutcome::kPartsLeftOut};

// "not converted" as a field's value: "not_converted".
std::string OutcomeField(FileOutcome outcome) {
  // Spaces become underscores, so "parts left out" becomes "parts_left_out"; Named uses the same
  // form when reading outcomes back.
  std::string name = OutcomeName(outcome);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

std::string Line(const Json& event) {
  // Dumps compactly (indent -1) without escaping to ASCII, replaces invalid UTF-8 instead of
  // throwing, and ends the line with a newline.
  return event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The field `name` of `event` as T, or `fallback` when it is missing or of
// another type.
template <class T>
T Field(const Json& event, const char* name, T fallback = T{}) {
  // A missing field and a field of another type both give the fallback, so a partial line still
  // replays with defaults.
  const auto at = event.find(name);
  if (at == event.end()) return fallback;
  try {
    return at->get<T>();
  } catch (const Json::exception&) {
    return fallback;
  }
}

template <class Enum, std::size_t N, class Name>
bool Named(const std::string& text, const Enum (&values)[N], Name name, Enum& out) {
  // Linear search comparing the text with name(value); out changes only on a match.
  for (const Enum value : values) {
    if (text == name(value)) {
      out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

void JsonEventWriter::RunStarted(const std::vector<std::string>& files) {
  sink_(Line({{"event", "run_started"}, {"files", files}}));
}

void JsonEventWriter::FileStarted(int index, int count, const std::string& source) {
  sink_(Line({{"event", "file_started"}, {"file", index}, {"count", count}, {"source", source}}));
}

void JsonEventWriter::PhaseStarted(int index, RunPhase phase) {
  sink_(Line({{"event", "phase"}, {"file", index}, {"phase", PhaseName(phase)}}));
}

void JsonEventWriter::Progress(const FileProgress& progress) {
  Json event = {{"event", "progress"},        {"file", progress.index},
                {"phase", PhaseName(progress.phase)}, {"done", progress.done},
                {"total", progress.total},    {"seconds_left", nullptr}};
  // A negative value means unknown, so the field stays null; otherwise it is rounded to tenths, so
  // 9.46 becomes 9.5.
  if (progress.seconds_left >= 0) {
    event["seconds_left"] = std::round(progress.seconds_left * 10) / 10;
  }
  sink_(Line(event));
}

void JsonEventWriter::Notice(const RunNotice& notice) {
  Json event = {{"event", "notice"}, {"kind", NoticeKindName(notice.kind)}, {"text", notice.text}};
  // Only error reports carry description, location and step; other kinds leave them out.
  if (notice.kind == NoticeKind::kErrorReport) {
    event["description"] = notice.description;
    event["location"] = notice.location;
    event["step"] = notice.step;
  }
  sink_(Line(event));
}

void JsonEventWriter::FileFinished(const FileResult& result) {
  // audio_seconds is rounded to milliseconds, so 61.2344 becomes 61.234.
  sink_(Line({{"event", "file_finished"},
              {"file", result.index},
              {"source", result.source},
              {"outcome", OutcomeField(result.outcome)},
              {"reason", result.reason},
              {"output", result.output},
              {"audio_seconds", std::round(result.audio_seconds * 1000) / 1000}}));
}

void JsonEventWriter::RunFinished(const RunSummary& summary) {
  sink_(Line({{"event", "run_finished"},
              {"not_converted", summary.not_converted},
              {"stopped", summary.stopped},
              {"parts_left_out", summary.parts_left_out},
              {"without_text", summary.without_text},
              {"error_reports", summary.error_reports}}));
}

bool ReplayEventLine(std::string_view line, RunListener& listener) {
  // Parsing with exceptions off gives a discarded value for bad text; that value is not an object,
  // so the line is refused.
  const Json event = Json::parse(line.begin(), line.end(), nullptr, false);
  if (!event.is_object()) return false;
  const std::string name = Field<std::string>(event, "event");
  // Read once for every event; run_started and notice ignore it, and a missing one gives 0.
  const int file = Field<int>(event, "file");
  if (name == "run_started") {
    listener.RunStarted(Field<std::vector<std::string>>(event, "files"));
  } else if (name == "file_started") {
    listener.FileStarted(file, Field<int>(event, "count"), Field<std::string>(event, "source"));
  } else if (name == "phase" || name == "progress") {
    RunPhase phase = RunPhase::kReading;
    // An unknown phase refuses the line before any listener call; kReading is only a placeholder
    // here.
    if (!Named(Field<std::string>(event, "phase"), kPhases, PhaseName, phase)) return false;
    if (name == "phase") {
      listener.PhaseStarted(file, phase);
    } else {
      // seconds_left falls back to -1, so a null written for "unknown" replays as unknown again.
      listener.Progress({file, phase, Field<std::uint64_t>(event, "done"),
                         Field<std::uint64_t>(event, "total"),
                         Field<double>(event, "seconds_left", -1.0)});
    }
  } else if (name == "notice") {
    RunNotice notice;
    if (!Named(Field<std::string>(event, "kind"), kNoticeKinds, NoticeKindName, notice.kind)) {
      return false;
    }
    notice.text = Field<std::string>(event, "text");
    notice.description = Field<std::string>(event, "description");
    notice.location = Field<std::string>(event, "location");
    // For notices that are not error reports, these fields are absent and read as empty text and
    // zero.
    notice.step = Field<int>(event, "step");
    listener.Notice(notice);
  } else if (name == "file_finished") {
    FileResult result;
    result.index = file;
    result.source = Field<std::string>(event, "source");
    if (!Named(Field<std::string>(event, "outcome"), kOutcomes, OutcomeField, result.outcome)) {
      return false;
    }
    result.reason = Field<std::string>(event, "reason");
    result.output = Field<std::string>(event, "output");
    result.audio_seconds = Field<double>(event, "audio_seconds");
    listener.FileFinished(result);
  } else if (name == "run_finished") {
    RunSummary summary;
    summary.not_converted = Field<std::vector<std::string>>(event, "not_converted");
    summary.stopped = Field<std::vector<std::string>>(event, "stopped");
    summary.parts_left_out = Field<std::vector<std::string>>(event, "parts_left_out");
    summary.without_text = Field<std::vector<std::string>>(event, "without_text");
    summary.error_reports = Field<int>(event, "error_reports");
    listener.RunFinished(summary);
  } else {
    return false;
  }
  return true;
}

}  // namespace talvorin
