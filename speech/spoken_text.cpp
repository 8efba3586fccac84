#include "speech/spoken_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace talvorin {
namespace {

struct Currency {
  const char* one;
  const char* many;
};

// The words of one language for what is written as a symbol.
struct Words {
  const char* language;
  const char* percent;
  const char* and_word;
  const char* plus;
  const char* at;
  const char* dot;
  const char* slash;
  const char* dash;
  const char* underscore;
  Currency dollar;
  Currency euro;
  Currency pound;
  std::array<const char*, 6> scales;  // number words a currency follows ("3 million dollars")
};

constexpr Words kWords[] = {
    {"en", "percent", "and", "plus", "at", "dot", "slash", "dash", "underscore",
     {"dollar", "dollars"}, {"euro", "euros"}, {"pound", "pounds"},
     {"thousand", "million", "billion", "trillion", "", ""}},
    {"de", "Prozent", "und", "plus", "at", "Punkt", "Schrägstrich", "Bindestrich", "Unterstrich",
     {"Dollar", "Dollar"}, {"Euro", "Euro"}, {"Pfund", "Pfund"},
     {"Tausend", "Million", "Millionen", "Milliarde", "Milliarden", ""}},
    {"fr", "pour cent", "et", "plus", "arobase", "point", "barre oblique", "tiret", "tiret bas",
     {"dollar", "dollars"}, {"euro", "euros"}, {"livre", "livres"},
     {"mille", "million", "millions", "milliard", "milliards", ""}},
    {"es", "por ciento", "y", "más", "arroba", "punto", "barra", "guion", "guion bajo",
     {"dólar", "dólares"}, {"euro", "euros"}, {"libra", "libras"},
     {"mil", "millón", "millones", "", "", ""}},
    {"it", "per cento", "e", "più", "chiocciola", "punto", "barra", "trattino", "trattino basso",
     {"dollaro", "dollari"}, {"euro", "euro"}, {"sterlina", "sterline"},
     {"mila", "milione", "milioni", "miliardo", "miliardi", ""}},
};

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

struct Abbreviation {
  std::string_view written;  // lower case, with its dots
  std::string_view spoken;
};
constexpr Abbreviation kEnglishAbbreviations[] = {
    {"e.g.", "for example"}, {"i.e.", "that is"}, {"etc.", "et cetera"}, {"vs.", "versus"},
    {"vs", "versus"},
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

// Marks that may stand before or after a word without being part of it.
constexpr std::string_view kLeadingMarks[] = {"\"", "'", "(", "[", "{", "<", "\u201C", "\u2018",
                                              "\u00AB", "\u00BF", "\u00A1"};
constexpr std::string_view kTrailingMarks[] = {".", ",", ";", ":", "!", "?", ")", "]", "}",
                                               ">", "\"", "'", "\u201D", "\u2019", "\u00BB"};

template <std::size_t N>
std::size_t MarkAtStart(std::string_view s, const std::string_view (&marks)[N]) {
  for (std::string_view m : marks) {
    if (s.starts_with(m)) return m.size();
  }
  return 0;
}
template <std::size_t N>
std::size_t MarkAtEnd(std::string_view s, const std::string_view (&marks)[N]) {
  for (std::string_view m : marks) {
    if (s.ends_with(m)) return m.size();
  }
  return 0;
}

// A number as written: digits, with dots and commas between digits.
bool IsNumber(std::string_view s) {
  if (s.empty() || !IsDigit(s.front()) || !IsDigit(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsDigit(c) || c == '.' || c == ','; });
}

// Length of the number at the start of `s` (0 when none).
std::size_t NumberLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && (IsDigit(s[n]) || ((s[n] == '.' || s[n] == ',') && n + 1 < s.size() &&
                                            IsDigit(s[n + 1]) && n > 0))) {
    ++n;
  }
  return n;
}

// The word is a word, split from the marks around it.
struct Word {
  std::string_view lead;
  std::string_view core;
  std::string_view trail;
};

Word SplitMarks(std::string_view token) {
  Word w;
  std::size_t front = 0;
  while (std::size_t n = MarkAtStart(token.substr(front), kLeadingMarks)) front += n;
  std::size_t back = token.size();
  while (back > front) {
    const std::size_t n = MarkAtEnd(token.substr(front, back - front), kTrailingMarks);
    if (n == 0) break;
    back -= n;
  }
  w.lead = token.substr(0, front);
  w.core = token.substr(front, back - front);
  w.trail = token.substr(back);
  return w;
}

class Speller {
 public:
  Speller(const Words& words, bool english, bool american)
      : w_(words), english_(english), american_(american) {}

  std::string Spell(std::string_view text) {
    // Words and the whitespace between them, in order.
    std::vector<std::string_view> parts;
    for (std::size_t i = 0; i < text.size();) {
      const bool space = IsSpace(text[i]);
      std::size_t j = i;
      while (j < text.size() && IsSpace(text[j]) == space) ++j;
      parts.push_back(text.substr(i, j - i));
      i = j;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (IsSpace(parts[k].front())) {
        out += parts[k];
        continue;
      }
      // The next word, when only whitespace lies between.
      const std::string_view next = k + 2 < parts.size() ? parts[k + 2] : std::string_view();
      const std::size_t used = Token(parts[k], next, out);
      k += 2 * used;  // words taken along, with the whitespace before them
    }
    return out;
  }

 private:
  // Writes the spoken form of `token` to `out`; returns how many of the
  // words after it it took along (0 or 1).
  std::size_t Token(std::string_view token, std::string_view next, std::string& out) {
    const Word word = SplitMarks(token);
    if (word.core.empty()) {
      Symbols(token, out);
      return 0;
    }
    out += word.lead;
    const std::string_view after_lead = token.substr(word.lead.size());
    if (english_) {
      for (const Abbreviation& a : kEnglishAbbreviations) {
        if (!StartsWithNoCase(after_lead, a.written)) continue;
        const std::string_view rest = after_lead.substr(a.written.size());
        // "vs" without its dot only as the whole word.
        if (!a.written.ends_with('.') && !rest.empty() && IsAsciiAlnum(rest.front())) continue;
        out += a.spoken;
        // A sentence that ends with the abbreviation keeps its full stop.
        if (a.written.ends_with('.') && rest.empty() && !next.empty() &&
            std::isupper(static_cast<unsigned char>(next.front()))) {
          out += '.';
        }
        Symbols(rest, out);
        return 0;
      }
    }
    const std::string_view core = word.core;
    std::size_t used = 0;
    if (!Address(core, out) && !(english_ && Date(core, out))) used = Amount(core, next, out);
    out += word.trail;
    return used;
  }

  // A web or e-mail address, read out part by part.
  bool Address(std::string_view core, std::string& out) {
    for (std::string_view scheme : {"https://", "http://", "ftp://", "www."}) {
      if (!StartsWithNoCase(core, scheme)) continue;
      std::string_view rest = scheme == "www." ? core : core.substr(scheme.size());
      while (rest.ends_with('/')) rest.remove_suffix(1);
      if (rest.empty()) return false;
      Spelled(rest, out);
      return true;
    }
    const std::size_t at = core.find('@');
    if (at == std::string_view::npos || at == 0 || core.find('@', at + 1) != std::string_view::npos) {
      return false;
    }
    const std::string_view local = core.substr(0, at);
    const std::string_view domain = core.substr(at + 1);
    const bool local_ok = std::all_of(local.begin(), local.end(), [](char c) {
      return IsAsciiAlnum(c) || c == '.' || c == '_' || c == '-' || c == '+' || c == '%';
    });
    const bool domain_ok =
        domain.find('.') != std::string_view::npos && domain.front() != '.' &&
        domain.back() != '.' && std::all_of(domain.begin(), domain.end(), [](char c) {
          return IsAsciiAlnum(c) || c == '.' || c == '-';
        });
    if (!local_ok || !domain_ok) return false;
    Spelled(core, out);
    return true;
  }

  // An address's letters and digits as they are, its marks as words.
  void Spelled(std::string_view address, std::string& out) {
    for (char c : address) {
      const char* say = nullptr;
      switch (c) {
        case '.': say = w_.dot; break;
        case '/': say = w_.slash; break;
        case '-': say = w_.dash; break;
        case '_': say = w_.underscore; break;
        case '@': say = w_.at; break;
        case '&': say = w_.and_word; break;
        case '+': say = w_.plus; break;
        case '%': say = w_.percent; break;
        default: break;
      }
      if (say != nullptr) {
        Separate(out);
        out += say;
        out += ' ';
      } else if (IsAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80) {
        out += c;
      } else {
        Separate(out);
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
  }

  // M/D/Y or D/M/Y with the month's name; false when `core` is no such date.
  bool Date(std::string_view core, std::string& out) {
    int fields[3] = {0, 0, 0};
    std::size_t lengths[3] = {0, 0, 0};
    std::size_t field = 0;
    for (char c : core) {
      if (c == '/') {
        if (++field > 2) return false;
        continue;
      }
      if (!IsDigit(c) || lengths[field] == 4) return false;
      fields[field] = fields[field] * 10 + (c - '0');
      ++lengths[field];
    }
    if (field != 2 || lengths[0] == 0 || lengths[0] > 2 || lengths[1] == 0 || lengths[1] > 2 ||
        (lengths[2] != 2 && lengths[2] != 4)) {
      return false;
    }
    const int a = fields[0];
    const int b = fields[1];
    // Month first where the day shows it, or where both could be months
    // and the voice is American.
    const bool month_first = b > 12 || (a <= 12 && american_);
    const int month = month_first ? a : b;
    const int day = month_first ? b : a;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    const std::string year(core.substr(core.size() - lengths[2]));
    const std::string name = kMonths[month - 1];
    if (month_first) {
      out += name + " " + std::to_string(day) + ", " + year;
    } else {
      out += std::to_string(day) + " " + name + " " + year;
    }
    return true;
  }

  const Currency* CurrencyOf(std::string_view symbol) const {
    if (symbol == "$" || symbol == "USD") return &w_.dollar;
    if (symbol == "\u20AC" || symbol == "EUR") return &w_.euro;
    if (symbol == "\u00A3" || symbol == "GBP") return &w_.pound;
    return nullptr;
  }

  // The currency sign at the start of `s`: its length, or 0.
  std::size_t SignAtStart(std::string_view s) const {
    for (std::string_view sign : {"$", "\u20AC", "\u00A3"}) {
      if (s.starts_with(sign)) return sign.size();
    }
    return 0;
  }

  bool IsScale(std::string_view word) const {
    const std::string lower = Lower(word);
    return std::any_of(w_.scales.begin(), w_.scales.end(), [&](const char* scale) {
      return *scale != '\0' && Lower(scale) == lower;
    });
  }

  // "AMOUNT [SCALE] CURRENCY", taking the scale word from `next` when it is
  // one; returns how many words after the current one were used.
  std::size_t Money(std::string_view amount, const Currency& currency, std::string_view next,
                    std::string& out, std::string_view after) {
    out += amount;
    const Word scale = SplitMarks(next);
    if (after.empty() && !scale.core.empty() && scale.lead.empty() && IsScale(scale.core)) {
      out += ' ';
      out += scale.core;
      out += ' ';
      out += currency.many;
      out += scale.trail;
      return 1;
    }
    out += ' ';
    out += amount == "1" ? currency.one : currency.many;
    Symbols(after, out);
    return 0;
  }

  // A word with amounts of money, or with symbols among its letters.
  std::size_t Amount(std::string_view core, std::string_view next, std::string& out) {
    // "$1,000", "€5".
    if (const std::size_t sign = SignAtStart(core)) {
      const std::size_t digits = NumberLength(core.substr(sign));
      const std::string_view after = core.substr(sign + digits);
      // "$5m" and the like are left as they are.
      if (digits > 0 && (after.empty() || !IsAsciiAlnum(after.front()))) {
        return Money(core.substr(sign, digits), *CurrencyOf(core.substr(0, sign)), next, out,
                     after);
      }
    }
    // "5€", "5 EUR", "EUR 5", "$ 5": a code or sign beside a number.
    const std::size_t digits = NumberLength(core);
    if (digits > 0) {
      const std::string_view rest = core.substr(digits);
      if (const Currency* currency = CurrencyOf(rest)) {
        out += core.substr(0, digits);
        out += ' ';
        out += core.substr(0, digits) == "1" ? currency->one : currency->many;
        return 0;
      }
    }
    if (const Currency* currency = CurrencyOf(core)) {
      const Word following = SplitMarks(next);
      if (following.lead.empty() && IsNumber(following.core)) {
        Money(following.core, *currency, {}, out, {});
        out += following.trail;
        return 1;
      }
      const std::string_view before = LastWord(out);
      out += before == "1" ? currency->one : currency->many;
      return 0;
    }
    Symbols(core, out);
    return 0;
  }

  // The word written last to `out`.
  static std::string_view LastWord(std::string_view out) {
    std::size_t end = out.size();
    while (end > 0 && IsSpace(out[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && !IsSpace(out[start - 1])) --start;
    return out.substr(start, end - start);
  }

  // %, &, + and @ as words, everything else as it is.
  void Symbols(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char* say = nullptr;
      switch (text[i]) {
        case '%': say = w_.percent; break;
        case '&': say = w_.and_word; break;
        case '+': say = w_.plus; break;
        case '@': say = w_.at; break;
        default: break;
      }
      if (say == nullptr) {
        out += text[i];
        continue;
      }
      Separate(out);
      out += say;
      // A word follows with a space between; marks follow at once.
      if (i + 1 < text.size() && (IsAsciiAlnum(text[i + 1]) ||
                                  static_cast<unsigned char>(text[i + 1]) >= 0x80)) {
        out += ' ';
      }
    }
  }

  static void Separate(std::string& out) {
    if (!out.empty() && !IsSpace(out.back())) out += ' ';
  }

  const Words& w_;
  bool english_;
  bool american_;
};

}  // namespace

std::string SpokenText(std::string_view utf8, std::string_view language) {
  const std::string tag = Lower(language);
  const std::string_view primary = std::string_view(tag).substr(0, tag.find_first_of("-_"));
  for (const Words& words : kWords) {
    if (primary != words.language) continue;
    const bool english = primary == "en";
    const bool american = tag == "en-us" || tag.starts_with("en-us-");
    return Speller(words, english, american).Spell(utf8);
  }
  return std::string(utf8);
}

}  // namespace talvorin
