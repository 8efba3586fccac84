#include "app/console_ui.h"

#include <ostream>

namespace talvorin {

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
