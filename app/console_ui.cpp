#include "app/console_ui.h"

#include <algorithm>
#include <ostream>

#include "core/progress_text.h"
#include "util/text_codec.h"

namespace talvorin {

std::string LiveProgressLine(int value, int index, int count, std::string_view text,
                             int columns) {
  constexpr int kBar = 20;
  const int filled = std::clamp(value, 0, 100) * kBar / 100;
  std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, ' ') + "] " +
                     std::to_string(index) + "/" + std::to_string(count) + " ";
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) shown += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  const auto characters = [](std::string_view piece) {
    return static_cast<int>(Utf8CharCount(piece));
  };
  const int room = columns - 1 - characters(line);
  return line + ElideProgressText(shown, room, characters);
}

std::string ToConsoleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\v' || c == '\n') {
      out += '\n';
    } else {
      out += EscapeControls(std::string_view(&text[i], 1));
    }
  }
  return out;
}

std::string EscapeControls(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) {
      out += "\\x";
      out += kHex[code >> 4];
      out += kHex[code & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Answer ConsoleUi::MessageBox(const std::string& text, Buttons buttons, Icon,
                             const std::string& title) {
  ++message_count_;
  const std::string& caption = title.empty() ? ApplicationTitle() : title;
  err_ << caption << ": " << ToConsoleText(text) << '\n';
  err_.flush();
  return buttons == Buttons::kYesNo ? Answer::kNo : Answer::kOk;
}

std::string ConsoleUi::InputBox(const std::string&, const std::string&,
                                const std::string& default_answer) {
  return default_answer;
}

}  // namespace talvorin
