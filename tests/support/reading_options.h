// Reading options the reader tests build again and again.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "reader/ooxml_reader.h"

namespace talvorin::testing {

// Options that read notes and document properties as asked, telling
// `notice` what the user would be told.
inline ooxml::ReadOptions Reading(bool notes, bool properties,
                                  std::function<void(const std::string&)> notice = {}) {
  ooxml::ReadOptions options;
  options.notes = notes;
  options.properties = properties;
  options.notice = std::move(notice);
  return options;
}

}  // namespace talvorin::testing
