/*
 * Formats what the console commands print. This covers problem lines starting "talvorin: ",
 * per-file finish lines, durations and time-left estimates, a live status line fitted to the
 * terminal width, text broken into lines, and escaped control characters. RunProblems keeps state
 * between a file's notices and its finish so that a reason already printed is not printed again.
 * ConsoleUi answers dialogs on the error stream without waiting for anyone.
 */
#include "app/console_ui.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "app/progress_text.h"
#include "util/text_codec.h"

namespace talvorin {

// With file "a.pptx" and reason "cannot open 'a.pptx': not found", the quoted name is removed
// because the file leads the line, giving "talvorin: a.pptx: cannot open: not found"; only the
// first quoted occurrence is removed.
std::string ProblemLine(std::string_view file, std::string_view reason) {
  std::string text(reason);
  if (!file.empty()) {
    const std::string quoted = " '" + std::string(file) + "'";
    if (const std::size_t at = text.find(quoted); at != std::string::npos) {
      text.erase(at, quoted.size());
    }
  }
  // One line: each run of line breaks becomes one space.
  std::string line;
  for (const char c : text) {
    const bool is_break = c == '\r' || c == '\n' || c == '\v';
    if (!is_break) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "talvorin: " + (file.empty() ? std::string() : EscapeControls(file) + ": ") +
         EscapeControls(line);
}

std::string RunProblems::ForNotice(const RunNotice& notice) {
  // Closing notices print nothing; an error report's reason is its description, any other notice's
  // its text.
  if (notice.kind == NoticeKind::kClosing) return {};
  const std::string& reason =
      notice.kind == NoticeKind::kErrorReport ? notice.description : notice.text;
  // Inside a file the reason is remembered, so that ForFinished prints nothing when the file ends
  // with that same reason.
  if (in_file_) told_ = reason;
  return ProblemLine(in_file_ ? source_ : std::string(), reason);
}

std::string RunProblems::ForFinished(const FileResult& result) {
  in_file_ = false;
  // The moved-from string's contents are unspecified, so it is cleared explicitly before the next
  // file.
  const std::string told = std::move(told_);
  told_.clear();
  if (result.outcome == FileOutcome::kConverted || result.reason == told) return {};
  return ProblemLine(result.source, result.reason);
}

// Entry 3 of 10, not converted, gives "talvorin: [3/10] a.pptx: not converted"; a converted file
// gets no suffix.
std::string FinishedLine(int entry, int count, std::string_view file, FileOutcome outcome) {
  return "talvorin: [" + std::to_string(entry) + "/" + std::to_string(count) + "] " +
         EscapeControls(file) +
         (outcome == FileOutcome::kNotConverted   ? ": not converted"
          : outcome == FileOutcome::kPartsLeftOut ? ": parts left out"
                                                  : "");
}

std::string DurationText(double seconds) {
  // Rounds to whole seconds with negatives as 0: 3725.4 gives "1 h 02 min", 59.6 rounds to 60 and
  // gives "1 min 00 s".
  const long total = static_cast<long>(std::max(seconds, 0.0) + 0.5);
  char text[48];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%ld h %02ld min", total / 3600, total / 60 % 60);
  } else if (total >= 60) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", total / 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld s", total);
  }
  return text;
}

double SecondsLeft(double elapsed, double done) {
  // Below 2 % done, or in the first seconds, a guess would jump about.
  if (done < 0.02 || elapsed < 2 || done > 1) return -1;
  return elapsed * (1 - done) / done;
}

std::string LiveStatusLine(const LiveStatus& status, int columns) {
  const auto characters = [](std::string_view piece) {
    return static_cast<int>(Utf8CharCount(piece));
  };
  const std::string head =
      std::to_string(status.files_done) + "/" + std::to_string(status.file_count) + " done";
  std::string doing;
  if (!status.phase.empty()) {
    doing = ": " + status.phase;
    if (status.percent >= 0) doing += " " + std::to_string(status.percent) + "%";
  }
  const std::string left =
      status.seconds_left < 0 ? std::string() : "  about " + DurationText(status.seconds_left) + " left";
  std::string name;
  for (const char c : status.file) name += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  // The name's room is the width left after the other pieces, one spare column and the two spaces
  // before it: 80 columns, "3/10 done" (9) and ": encoding 40%" (14) leave 54.
  const int room = columns - 1 - characters(head) - characters(doing) - characters(left) - 2;
  if (name.empty() || room < 4) return head + left;
  // A long name keeps its end, where its extension is.
  if (characters(name) > room) {
    std::size_t start = name.size();
    // Counts back room - 1 UTF-8 characters, checked by lead bytes, so the cut never splits a
    // character; with the ellipsis the name is exactly room characters.
    for (int kept = 0; kept < room - 1 && start > 0;) {
      --start;
      if ((static_cast<unsigned char>(name[start]) & 0xC0) != 0x80) ++kept;
    }
    name = "\u2026" + name.substr(start);
  }
  return head + "  " + name + doing + left;
}

std::string TextLines::Feed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size() + 1);
  for (const char c : piece) {
    // after_cr_ persists between calls, so a CR at the end of one piece and an LF at the start of
    // the next still give one line break.
    const bool cr_lf = after_cr_ && c == '\n';
    after_cr_ = c == '\r';
    if (cr_lf) continue;
    if (c == '\r' || c == '\n' || c == '\f') {
      spaces_ = 0;
      open_line_ = false;
      out += '\n';
    } else if (c == ' ' || c == '\v') {
      ++spaces_;
    } else {
      // Spaces are held back until a visible character follows, so spaces before a break or at the
      // end are dropped, while leading spaces are kept.
      out.append(spaces_, ' ');
      spaces_ = 0;
      open_line_ = true;
      out += c;
    }
  }
  return out;
}

std::string TextLines::End() {
  const bool open = open_line_;
  *this = TextLines{};
  return open ? "\n" : "";
}

std::string ToConsoleText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR, CRLF, VT and LF each become one newline; every other control, form feed and tab
    // included, is escaped.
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
    // Only C0 controls and DEL are escaped, tab as "\x09" and DEL as "\x7F"; bytes from 128 up
    // pass unchanged, so UTF-8 text survives.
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
                             const std::string&) {
  // Flushed at once so the message appears before any later output.
  err_ << ProblemLine({}, text) << '\n';
  err_.flush();
  // With nobody to ask, a yes/no question is answered No and any other box Ok.
  return buttons == Buttons::kYesNo ? Answer::kNo : Answer::kOk;
}

std::string ConsoleUi::InputBox(const std::string&, const std::string&,
                                const std::string& default_answer) {
  // The default answer is always returned, as if it had been accepted.
  return default_answer;
}

}  // namespace talvorin
