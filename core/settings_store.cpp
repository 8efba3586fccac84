/*
 * Keeps settings as named texts and converts them to and from numbers and booleans.
 * MemorySettingsStore holds them in a std::map, so they last only as long as the object.
 * LeadingNumber scans the number at the start of a text and passes only that span to strtod.
 * SettingInteger rounds the number, sending halves to the even neighbour, and throws Error when
 * the result is out of int range. SettingBoolean accepts "True" or "False" in any case, or a text
 * that is wholly a number.
 */
#include "core/settings_store.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/error.h"

namespace talvorin {

std::string MemorySettingsStore::ReadSetting(const std::string& key,
                                             const std::string& default_text) {
  const auto it = values_.find(key);
  // Only an absent key gives the default; a key stored with an empty text returns that empty text.
  return it == values_.end() ? default_text : it->second;
}

void MemorySettingsStore::WriteSetting(const std::string& key, const std::string& value) {
  values_[key] = value;
}

std::string SettingText(int value) { return std::to_string(value); }
// These spellings are the ones SettingBoolean matches, so a stored bool reads back unchanged.
std::string SettingText(bool value) { return value ? "True" : "False"; }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of `text` (0 when there is none).
size_t NumberLength(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  // Integer and fraction digits are counted together, so ".5" gives 2 while "+", "." or "-." give
  // 0.
  if (digits == 0) return 0;
  // An exponent is taken only when at least one digit follows it: "2e" and "2e+" both give length
  // 1.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  const size_t n = NumberLength(text);
  if (n == 0) return 0.0;
  // The copy adds the terminator strtod needs and stops it at the scanned span, so "0x1A", "inf"
  // and "nan" give 0 and not the values strtod would read from them.
  const std::string number(text.substr(0, n));
  return std::strtod(number.c_str(), nullptr);
}

int SettingInteger(std::string_view text) {
  const double value = LeadingNumber(text);
  double rounded = std::round(value);
  // std::round sends halves away from zero, so exact halves are redone: 2.5 -> 2*round(1.25) = 2,
  // 3.5 -> 2*round(1.75) = 4, -2.5 -> -2.
  if (std::fabs(value - std::trunc(value)) == 0.5) rounded = 2.0 * std::round(value / 2.0);
  // The negated test also fails for NaN, and for the infinity strtod returns for "1e400".
  // "2147483647.5" rounds to the even 2147483648 and throws.
  if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max())) {
    throw Error("Reading the setting value '" + std::string(text) + "': Overflow");
  }
  return static_cast<int>(rounded);
}

bool SettingBoolean(std::string_view text) {
  const std::string_view trimmed = TrimBlanks(text);
  if (EqualsIgnoringCase(trimmed, "True")) return true;
  if (EqualsIgnoringCase(trimmed, "False")) return false;
  const size_t n = NumberLength(trimmed);
  // The whole trimmed text must be the number: "0" and "-0.0" are false, " 1 " is true, and "2x"
  // falls through to the throw.
  if (n != 0 && n == trimmed.size()) return LeadingNumber(trimmed) != 0.0;
  throw Error("Reading the setting value '" + std::string(text) + "' as True or False: Type mismatch");
}

}  // namespace talvorin
