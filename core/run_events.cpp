#include "core/run_events.h"

namespace talvorin {

const char* PhaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::kReading:
      return "reading";
    case RunPhase::kSpeaking:
      return "speaking";
    case RunPhase::kEncoding:
      return "encoding";
    case RunPhase::kJoining:
      return "joining";
  }
  return "working";
}

}  // namespace talvorin
