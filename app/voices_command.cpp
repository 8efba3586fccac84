// `talvorin voices`: the voices the installed engines offer.
#include <exception>
#include <ostream>
#include <vector>

#include "app/commands.h"
#include "session/session.h"

namespace talvorin {

int RunVoices(std::ostream& out, std::ostream& err) {
  Session session;
  session.UseFixedVoiceOrder();
  const std::vector<VoiceInfo>* voices = nullptr;
  try {
    // Listing the voices can throw; the failure goes to err and the command exits with status 2.
    voices = &session.Voices();
  } catch (const std::exception& e) {
    err << "talvorin voices: " << e.what() << '\n';
    return 2;
  }
  // Writes one tab-separated line per voice: its index, name, language ('-' when empty) and
  // description.
  for (std::size_t i = 0; i < voices->size(); ++i) {
    const VoiceInfo& voice = (*voices)[i];
    out << i << '\t' << voice.name << '\t' << (voice.language.empty() ? "-" : voice.language)
        << '\t' << voice.description << '\n';
  }
  // Exit status 0 when Flushed reports success, else 1.
  return Flushed(out, err, "voices") ? 0 : 1;
}

}  // namespace talvorin
