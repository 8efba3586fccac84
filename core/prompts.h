// The questions the procedures ask the user, each behind an interface of
// its own so that the procedures that ask run without a window system. The
// window asks them with its boxes, under the application title.
#pragma once

#include <string>

namespace talvorin {

// A question answered by typing.
class TextPrompt {
 public:
  virtual ~TextPrompt() = default;
  // Asks `prompt` with `default_answer` filled in. Returns the typed text,
  // empty text when the user cancels.
  virtual std::string AskText(const std::string& prompt, const std::string& default_answer) = 0;
};

// A question answered Yes or No.
class YesNoQuestion {
 public:
  virtual ~YesNoQuestion() = default;
  // True when the user answers Yes.
  virtual bool AskYesNo(const std::string& question) = 0;
};

}  // namespace talvorin
