/*
 * Gives each run phase, file outcome and notice kind its text name; the JSON event lines write
 * these names and read them back.
 */
#include "core/run_events.h"

namespace talvorin {

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kReading:
      return "reading";
    case RunPhase::kSpeaking:
      return "speaking";
    case RunPhase::kLevelling:
      return "levelling";
    case RunPhase::kEncoding:
      return "encoding";
    case RunPhase::kJoining:
      return "joining";
    case RunPhase::kTagging:
      return "tagging";
  }
  // A value outside the enumerators gets "working"; outcomes fall back to "not converted" and
  // notice kinds to "information" in the same way.
  return "working";
}

const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted:
      return "converted";
    case FileOutcome::kPartsLeftOut:
      return "parts left out";
    case FileOutcome::kNotConverted:
      break;
  }
  return "not converted";
}

const char* NoticeKindName(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::kInformation:
      return "information";
    case NoticeKind::kWarning:
      return "warning";
    case NoticeKind::kErrorReport:
      return "error_report";
    case NoticeKind::kClosing:
      return "closing";
  }
  return "information";
}

}  // namespace talvorin
