#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class CString;

// One argument of CString::Format. Built implicitly from the argument types the format accepts.
class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Floating, Text, Char, Pointer };

  FormatArg(int v) : kind_(Kind::Signed), signed_(v), bits_(32) {}
  FormatArg(long v) : kind_(Kind::Signed), signed_(v) {}
  FormatArg(long long v) : kind_(Kind::Signed), signed_(v) {}
  FormatArg(short v) : kind_(Kind::Signed), signed_(v), bits_(16) {}
  FormatArg(unsigned v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(unsigned short v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(unsigned char v) : kind_(Kind::Unsigned), unsigned_(v) {}
  FormatArg(bool v) : kind_(Kind::Signed), signed_(v ? 1 : 0) {}
  FormatArg(double v) : kind_(Kind::Floating), floating_(v) {}
  FormatArg(float v) : kind_(Kind::Floating), floating_(v) {}
  FormatArg(char16_t v) : kind_(Kind::Char), char_(v) {}
  FormatArg(const CString& v);
  FormatArg(const char16_t* v) : kind_(Kind::Text), text_(v ? std::u16string_view(v) : std::u16string_view()) {}
  FormatArg(std::u16string_view v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const std::u16string& v) : kind_(Kind::Text), text_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), pointer_(v) {}

  Kind kind() const { return kind_; }
  long long AsSigned() const;
  unsigned long long AsUnsigned() const;
  double AsFloating() const;
  std::u16string_view AsText() const { return text_; }
  char16_t AsChar() const { return char_; }
  const void* AsPointer() const { return pointer_; }

 private:
  Kind kind_;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double floating_ = 0;
  char16_t char_ = 0;
  std::u16string_view text_;
  const void* pointer_ = nullptr;
  int bits_ = 64;  // width of a signed argument: a negative int prints as 32 bits under %u and %x
};

// Text as UTF-16 code units, with the operations of the Windows string class the program is written
// against. Lengths and positions count UTF-16 units. Case folding touches only ASCII A-Z.
class CString {
 public:
  CString() = default;
  CString(const char16_t* text);  // null gives empty text
  CString(const char16_t* text, int length);
  CString(std::u16string text) : text_(std::move(text)) {}
  CString(std::u16string_view text) : text_(text) {}
  CString(char16_t ch, int repeat = 1);

  // UTF-8 edge: invalid sequences become U+FFFD.
  static CString FromUtf8(std::string_view utf8);
  std::string ToUtf8() const;

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  char16_t GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }
  char16_t operator[](int index) const { return GetAt(index); }
  void SetAt(int index, char16_t ch) { text_.at(static_cast<size_t>(index)) = ch; }

  // Zero-terminated units, valid until the text changes.
  const char16_t* GetString() const { return text_.c_str(); }
  const std::u16string& str() const { return text_; }
  std::u16string_view view() const { return text_; }

  // Out-of-range counts are clamped, as the Windows class does.
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;

  // -1 when absent.
  int Find(char16_t ch, int start = 0) const;
  int Find(std::u16string_view sub, int start = 0) const;
  int ReverseFind(char16_t ch) const;
  int FindOneOf(std::u16string_view chars) const;

  CString& MakeLower();
  CString& MakeUpper();
  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim();
  CString& TrimRight(char16_t ch);
  int Replace(char16_t from, char16_t to);
  int Replace(std::u16string_view from, std::u16string_view to);
  int Remove(char16_t ch);
  int Insert(int index, char16_t ch);
  int Insert(int index, std::u16string_view text);
  int Delete(int index, int count = 1);
  // Keeps the first `length` units (clamped).
  void Truncate(int length);

  // Exact comparison of code units; <0, 0, >0.
  int Compare(std::u16string_view other) const;
  // Comparison with ASCII A-Z folded onto a-z; every other unit compares exactly.
  int CompareNoCase(std::u16string_view other) const;

  // printf-style, type-checked and locale-independent. %s takes text; %c takes a char16_t; %d, %i,
  // %u, %x, %X, %o, %f, %e, %g, %p with flags, width and precision (also '*'); length modifiers
  // (h, l, ll, I64, z) are accepted and ignored. A conversion given an argument of the wrong kind
  // prints as much as it can: numbers convert between one another; text given to a number prints
  // "(?)".
  template <typename... Args>
  CString& Format(const char16_t* format, const Args&... args) {
    return FormatList(format, {FormatArg(args)...});
  }
  CString& FormatList(const char16_t* format, std::initializer_list<FormatArg> args);

  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(const char16_t* other) {
    if (other) text_ += other;
    return *this;
  }
  CString& operator+=(char16_t ch) {
    text_ += ch;
    return *this;
  }
  CString& operator+=(std::u16string_view other) {
    text_ += other;
    return *this;
  }

  friend CString operator+(CString a, const CString& b) {
    a += b;
    return a;
  }
  friend CString operator+(CString a, const char16_t* b) {
    a += b;
    return a;
  }
  friend CString operator+(const char16_t* a, const CString& b) {
    CString r(a);
    r += b;
    return r;
  }
  friend CString operator+(CString a, char16_t b) {
    a += b;
    return a;
  }
  friend CString operator+(char16_t a, const CString& b) {
    CString r(a);
    r += b;
    return r;
  }

  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.Compare(b ? b : u"") == 0; }
  friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

 private:
  std::u16string text_;
};

// Folds ASCII A-Z onto a-z; every other unit stays.
constexpr char16_t AsciiToLower(char16_t ch) { return (ch >= u'A' && ch <= u'Z') ? char16_t(ch + 32) : ch; }
constexpr char16_t AsciiToUpper(char16_t ch) { return (ch >= u'a' && ch <= u'z') ? char16_t(ch - 32) : ch; }

// Free form of CString::Format for expressions.
template <typename... Args>
CString FormatText(const char16_t* format, const Args&... args) {
  CString out;
  out.Format(format, args...);
  return out;
}
