/*
 * Formats printf-style directives into UTF-16 text. FormatInto walks the format, copies literal
 * units, parses each directive into flags, width, precision and conversion, and takes the next
 * FormatArg in order for it. AppendConversion pads text and characters directly in UTF-16 and
 * prints numbers by rebuilding a narrow pattern for snprintf, then widens its bytes. A missing
 * argument, an argument of the wrong kind or an unknown conversion writes "(?)" in place of the
 * directive, and arguments left over after the format ends are ignored.
 */
#include <locale.h>

#include <cstdio>
#include <string>

#include "platform/text/CString.h"
#include "platform/text/Utf.h"

// printf-style formatting into UTF-16 text. Numbers are printed by the C library inside the "C"
// locale of this thread only, so a user's locale (set by the toolkit at start) never changes them.

namespace {

constexpr char16_t kBadArgument[] = u"(?)";

locale_t CLocale() {
  // Created once on first use and shared by every thread and call afterwards.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

// Switches the calling thread to the C locale for its lifetime and restores the previous thread
// locale on every exit path.
class ScopedCLocale {
 public:
  ScopedCLocale() : previous_(uselocale(CLocale())) {}
  ~ScopedCLocale() { uselocale(previous_); }
  ScopedCLocale(const ScopedCLocale&) = delete;
  ScopedCLocale& operator=(const ScopedCLocale&) = delete;

 private:
  locale_t previous_;
};

// A width or precision of -1 means none was given; flags holds the flag characters in the order
// they appeared.
struct Directive {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conversion = 0;
};

// snprintf returns the full length it needed even when it truncated, so a result of 128 or more
// leads to a second call into a buffer of n + 1 bytes, room for the terminator, which is then cut
// off. A negative result gives empty text.
std::string PrintNumber(const std::string& pattern, auto value) {
  ScopedCLocale c_locale;
  char buffer[128];
  const int n = std::snprintf(buffer, sizeof buffer, pattern.c_str(), value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), pattern.c_str(), value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Rebuilds the directive for snprintf: flags "0", width 8, length "ll" and conversion 'x' give
// "%08llx"; precision 2 with 'f' and no length gives "%.2f".
std::string NumberPattern(const Directive& directive, const char* length) {
  std::string pattern = "%" + directive.flags;
  if (directive.width >= 0) pattern += std::to_string(directive.width);
  if (directive.precision >= 0) pattern += "." + std::to_string(directive.precision);
  pattern += length;
  pattern += directive.conversion;
  return pattern;
}

void AppendPadded(std::u16string& out, std::u16string_view text, const Directive& directive) {
  const bool left = directive.flags.find('-') != std::string::npos;
  // Pads with spaces only, even under the '0' flag: width 5 with "ab" gives three spaces then
  // "ab", or "ab" then three spaces under '-'.
  const size_t pad = directive.width > 0 && static_cast<size_t>(directive.width) > text.size()
                         ? static_cast<size_t>(directive.width) - text.size()
                         : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

void AppendAscii(std::u16string& out, const std::string& text) {
  // Each byte becomes one UTF-16 unit by its unsigned value.
  for (char ch : text) out += static_cast<char16_t>(static_cast<unsigned char>(ch));
}

void AppendConversion(std::u16string& out, const Directive& directive, const FormatArg* arg) {
  using Kind = FormatArg::Kind;
  switch (directive.conversion) {
    case 's':
    case 'S': {
      if (!arg || arg->kind() != Kind::Text) {
        out += kBadArgument;
        return;
      }
      std::u16string_view text = arg->AsText();
      // Precision cuts the text to that many units before padding is worked out.
      if (directive.precision >= 0 && static_cast<size_t>(directive.precision) < text.size()) {
        text = text.substr(0, static_cast<size_t>(directive.precision));
      }
      AppendPadded(out, text, directive);
      return;
    }
    case 'c':
    case 'C': {
      if (!arg || arg->kind() == Kind::Text || arg->kind() == Kind::Pointer) {
        out += kBadArgument;
        return;
      }
      // Numeric arguments give the unit from their unsigned value, keeping only the low 16 bits.
      const char16_t ch = arg->kind() == Kind::Char ? arg->AsChar() : static_cast<char16_t>(arg->AsUnsigned());
      AppendPadded(out, std::u16string_view(&ch, 1), directive);
      return;
    }
    case 'd':
    case 'i':
      if (!arg || arg->kind() == Kind::Text || arg->kind() == Kind::Pointer) break;
      // The value always reaches snprintf as long long, so the "ll" pattern matches the variadic
      // type whatever type the caller passed.
      AppendAscii(out, PrintNumber(NumberPattern(directive, "ll"), arg->AsSigned()));
      return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (!arg || arg->kind() == Kind::Text || arg->kind() == Kind::Pointer) break;
      // AsUnsigned keeps only the low bits_ bits of a signed value, so an int -1 under %x prints
      // ffffffff rather than sixteen f digits.
      AppendAscii(out, PrintNumber(NumberPattern(directive, "ll"), arg->AsUnsigned()));
      return;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
      if (!arg || arg->kind() == Kind::Text || arg->kind() == Kind::Pointer) break;
      // No length modifier is needed because AsFloating always yields a double.
      AppendAscii(out, PrintNumber(NumberPattern(directive, ""), arg->AsFloating()));
      return;
    case 'p':
      if (!arg || arg->kind() != Kind::Pointer) break;
      AppendAscii(out, PrintNumber(NumberPattern(directive, ""), arg->AsPointer()));
      return;
    default: break;
  }
  // Reached by every break above, and by unknown conversions, so each of them still consumes its
  // argument.
  out += kBadArgument;
}

bool IsDigit(char16_t ch) { return ch >= u'0' && ch <= u'9'; }

void FormatInto(std::u16string& out, const char16_t* format, std::initializer_list<FormatArg> args) {
  // A null format leaves the output empty.
  if (!format) return;
  const FormatArg* next = args.begin();
  // Hands out arguments in order and nullptr once they run out, so extra directives print "(?)".
  const auto take = [&]() -> const FormatArg* { return next != args.end() ? next++ : nullptr; };
  // A '*' width or precision takes the next argument as a number; a missing, text or pointer
  // argument counts as 0.
  const auto take_int = [&]() {
    const FormatArg* a = take();
    return (a && a->kind() != FormatArg::Kind::Text && a->kind() != FormatArg::Kind::Pointer)
               ? static_cast<int>(a->AsSigned())
               : 0;
  };

  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    const char16_t* start = p++;
    // "%%" prints one percent sign and consumes no argument.
    if (*p == u'%') {
      out += u'%';
      ++p;
      continue;
    }
    Directive directive;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
      directive.flags += static_cast<char>(*p++);
    if (*p == u'*') {
      directive.width = take_int();
      // A negative '*' width left-justifies, as in printf: -6 becomes flag '-' with width 6.
      if (directive.width < 0) {
        directive.flags += '-';
        directive.width = -directive.width;
      }
      ++p;
    } else if (IsDigit(*p)) {
      directive.width = 0;
      while (IsDigit(*p) && directive.width < 10000) directive.width = directive.width * 10 + (*p++ - u'0');
    }
    if (*p == u'.') {
      ++p;
      directive.precision = 0;
      if (*p == u'*') {
        // A negative '*' precision stays negative and is then treated as absent by every check
        // that requires it to be at least 0.
        directive.precision = take_int();
        ++p;
      } else {
        while (IsDigit(*p) && directive.precision < 10000)
          directive.precision = directive.precision * 10 + (*p++ - u'0');
      }
    }
    // Length modifiers carry no meaning here: every argument knows its own type.
    while (*p == u'h' || *p == u'l' || *p == u'L' || *p == u'z' || *p == u'j' || *p == u't' ||
           (*p == u'I' && p[1] == u'6' && p[2] == u'4')) {
      p += (*p == u'I') ? 3 : 1;
    }
    // A format ending inside a directive copies that partial directive verbatim: "50%" prints
    // "50%".
    if (*p == 0) {
      out.append(start, p);
      break;
    }
    // Units outside ASCII map to '?', which no case handles, so they print "(?)".
    directive.conversion = *p < 0x80 ? static_cast<char>(*p) : '?';
    ++p;
    AppendConversion(out, directive, take());
  }
}

}  // namespace

FormatArg::FormatArg(const CString& v) : kind_(Kind::Text), text_(v.view()) {}

// Floating values are truncated toward zero; text and pointers give 0.
long long FormatArg::AsSigned() const {
  switch (kind_) {
    case Kind::Signed: return signed_;
    case Kind::Unsigned: return static_cast<long long>(unsigned_);
    case Kind::Floating: return static_cast<long long>(floating_);
    case Kind::Char: return char_;
    default: return 0;
  }
}

unsigned long long FormatArg::AsUnsigned() const {
  switch (kind_) {
    case Kind::Signed:
      // bits_ keeps a narrow signed value at its own width: a short -1 has bits_ 16 and gives
      // 0xFFFF, an int -1 gives 0xFFFFFFFF, while long and long long keep all 64 bits.
      return bits_ >= 64 ? static_cast<unsigned long long>(signed_)
                         : static_cast<unsigned long long>(signed_) & ((1ULL << bits_) - 1);
    case Kind::Unsigned: return unsigned_;
    case Kind::Floating: return static_cast<unsigned long long>(floating_);
    case Kind::Char: return char_;
    default: return 0;
  }
}

double FormatArg::AsFloating() const {
  switch (kind_) {
    case Kind::Signed: return static_cast<double>(signed_);
    case Kind::Unsigned: return static_cast<double>(unsigned_);
    case Kind::Floating: return floating_;
    case Kind::Char: return char_;
    default: return 0;
  }
}

// Formatting into a local string first matters because a text argument can view this CString's own
// text; writing into text_ during formatting would change what that argument reads, so
// s.Format(u"%s!", s) relies on this order.
CString& CString::FormatList(const char16_t* format, std::initializer_list<FormatArg> args) {
  std::u16string out;
  FormatInto(out, format, args);
  text_ = std::move(out);
  return *this;
}
