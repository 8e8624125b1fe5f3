// See qnBuiltinTypes.h. Conversions and checks only: nothing here names a
// widget (the frames are in qnBuiltinTypes_Frames.cpp).
#include "qn/gui/types/qnBuiltinTypes.h"

#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

// Converts field values between their stored, displayed and edited forms and checks what the user
// typed, with one class for each kind of field. The conversions rewrite Value in place, and the
// checks also fill Message, which can hold a warning even when the check succeeds. The list type
// looks its texts up in the field's definition document, while the others work from the value
// alone. Texts with accents are written in UTF-8 and converted to code page 1250 before they
// leave. BuiltinTypesInit creates one object of each class and registers it.
QN_DEFINE_CLASS(TQnTypeDate);
QN_DEFINE_CLASS(TQnTypeDateTime);
QN_DEFINE_CLASS(TQnTypeInteger);
QN_DEFINE_CLASS(TQnTypeMoney);
QN_DEFINE_CLASS(TQnTypeBoolean);
QN_DEFINE_CLASS(TQnTypeList);
QN_DEFINE_CLASS(TQnTypeTree);
QN_DEFINE_CLASS(TQnTypeRc);

namespace {

// Needed for every literal with an accent, since the source is UTF-8 and callers expect code page
// 1250. Plain ASCII texts such as "Datum" are the same in both and go without it.
std::string Cz(const char* Utf8) { return qnUtf8ToCp1250(Utf8); }

// A date (or date-time) this far from the current year is probably a typo.
bool Suspicious(double t) {
  // floor drops the time of day and, unlike a plain cast, also rounds negative values down to
  // their own day. Only years are compared: if today is in 2024, all of 1924 is suspicious and
  // nothing in 1925 is.
  return std::abs(qnYearOf(static_cast<int32_t>(std::floor(t))) - qnYearOf(qnToday())) >= 100;
}

// The verdict of a date check on a readable date: the warning or nothing.
bool DateVerdict(double t, std::string& Message) {
  // A suspicious date is still accepted, so the caller has to look at Message even when the result
  // is true.
  if (Suspicious(t)) Message = Cz("Podezřelé datum");
  else Message.clear();
  return true;
}

double DateTimeOf(std::string_view Value) { return qnStrToDateTimeEx(Value, 3, 0); }

// Characters From..To (1-based, inclusive) of S, as far as S reaches.
std::string Copy(const std::string& S, size_t From, size_t Count) {
  // substr throws when its start lies beyond the end, so a short string is caught here. From
  // counts from 1 and must not be 0; Count is a length, not an end position.
  if (From > S.size()) return {};
  return S.substr(From - 1, Count);
}

// Empty once trimmed: nothing but blanks and control characters.
bool IsBlank(std::string_view S) {
  // The cast matters for accented letters: their bytes are above 127 and may be negative as plain
  // char, which would make them count as blanks.
  for (char c : S)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

std::string DigitsOnly(std::string_view S) {
  std::string r;
  for (char c : S)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

// The number formatter writes a picture's blanks by position ("  5.00",
// "- 1 234.50"); an amount shows without the leading ones.
std::string MoneyText(double x, const std::string& Format) {
  std::string s = qnFormatNumber(x, Format);
  size_t i = s.find_first_not_of(' ');
  // For text made up of blanks only, i is npos and the whole string is erased.
  s.erase(0, i == std::string::npos ? s.size() : i);
  if (!s.empty() && s[0] == '-') {
    i = s.find_first_not_of(' ', 1);
    // Closes the gap between the sign and the first digit. In "- 1 234.50" the digit is at 2, so
    // one character is erased at 1, giving "-1 234.50"; the blank between the thousands stays.
    s.erase(1, (i == std::string::npos ? s.size() : i) - 1);
  }
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Date

bool TQnTypeDate::DataToDisplay(TQnDocument*, std::string& Value) {
  // 0 stands for a date that could not be read. Such a value shows as a single blank and the call
  // still succeeds.
  const int32_t d = qnToDate(Value, 0);
  Value = d != 0 ? qnDateTimeToStrEx(0, d) : " ";
  return true;
}

bool TQnTypeDate::DataToEdit(TQnDocument*, std::string& Value) {
  Value = qnTrim(Value);
  return true;
}

bool TQnTypeDate::EditToData(TQnDocument*, std::string& Value) {
  const int32_t d = qnToDate(Value, 0);
  // Unreadable text becomes an empty value with no error, so anything that must be reported has to
  // go through Check before this conversion.
  Value = d != 0 ? qnDateTimeToStrEx(2, d) : std::string();
  return true;
}

bool TQnTypeDate::Check(TQnDocument*, std::string& Value, std::string& Message) {
  Message.clear();
  Value = qnTrim(Value);
  if (Value.empty()) return true;
  const int32_t d = qnToDate(Value, 0);
  if (d == 0) {
    Message = Cz("Chybné datum (RRRRMMDD)");
    return false;
  }
  // Writes the date back in the same format that EditToData stores, so a checked value is already
  // normalized.
  Value = qnDateTimeToStrEx(2, d);
  return DateVerdict(d, Message);
}

void TQnTypeDate::GetCaption(std::string& Text) { Text = "Datum"; }
void TQnTypeDate::GetDescription(std::string& Text) { Text = "Datum"; }

// ---------------------------------------------------------------------------
// DateTime

bool TQnTypeDateTime::DataToDisplay(TQnDocument*, std::string& Value) {
  const double x = DateTimeOf(Value);
  Value = x != 0 ? qnDateTimeToStrEx(1, x) : " ";
  return true;
}

bool TQnTypeDateTime::DataToEdit(TQnDocument*, std::string& Value) {
  const double x = DateTimeOf(Value);
  // In the picture NN stands for minutes, as MM is taken by the month. An unreadable value gives
  // an empty edit text, not the blank used for display.
  Value = qnTrim(x != 0 ? qnFormatDateTime(x, "YYYYMMDD HHNNSS") : std::string());
  return true;
}

bool TQnTypeDateTime::EditToData(TQnDocument*, std::string& Value) {
  const double x = DateTimeOf(Value);
  Value = x != 0 ? qnDateTimeToStrEx(3, x) : std::string();
  return true;
}

bool TQnTypeDateTime::Check(TQnDocument*, std::string& Value, std::string& Message) {
  Message.clear();
  Value = qnTrim(Value);
  if (Value.empty()) return true;
  const double x = DateTimeOf(Value);
  // An empty value has already passed above, so 0 here means that something was typed and could
  // not be read.
  if (x == 0) {
    Message = Cz("Chybné datum a čas (RRRRMMDD HHMMSS)");
    return false;
  }
  Value = qnDateTimeToStrEx(3, x);
  return DateVerdict(x, Message);
}

void TQnTypeDateTime::GetCaption(std::string& Text) { Text = Cz("Datum a čas"); }
void TQnTypeDateTime::GetDescription(std::string& Text) { Text = Cz("Datum a čas"); }

// ---------------------------------------------------------------------------
// Integer

bool TQnTypeInteger::EditToData(TQnDocument*, std::string& Value) {
  std::string r;
  // Drops grouping blanks and any other text: "1 234" becomes "1234". Signs are kept wherever they
  // stand, and it is left to Check to judge the result.
  for (char c : Value)
    if ((c >= '0' && c <= '9') || c == '+' || c == '-') r += c;
  Value = std::move(r);
  return true;
}

bool TQnTypeInteger::Check(TQnDocument*, std::string& Value, std::string& Message) {
  Message.clear();
  // An empty field is valid, so blanks are let through before the parser sees them. Value is left
  // as typed in all cases; the parsed number only serves the test.
  if (IsBlank(Value)) return true;
  // Blanks before the number are allowed, blanks after it are not.
  int32_t n = 0;
  if (qnTryStrToInt(Value, n)) return true;
  Message = Cz("Není celé číslo");
  return false;
}

void TQnTypeInteger::GetCaption(std::string& Text) { Text = Cz("Číslo"); }
void TQnTypeInteger::GetDescription(std::string& Text) { Text = Cz("Celé číslo"); }

// ---------------------------------------------------------------------------
// Money

TQnTypeMoney::TQnTypeMoney() { Init(); }

void TQnTypeMoney::Init() {
  EditFormat = "0.00;;0";
  // Only the display picture has blanks for grouping thousands; the edit and data pictures write
  // the digits without gaps.
  DisplayFormat = "# ### ##0.00;;0";
  DataFormat = "0.00";
}

bool TQnTypeMoney::DataToDisplay(TQnDocument*, std::string& Value) {
  // An empty amount stays empty on display and does not become a zero.
  if (Value.empty()) return true;
  // NaN is the fallback because no readable amount can equal it, whereas 0 is a valid amount. It
  // has to be tested with isnan, as NaN compares unequal even to itself.
  const double x = qnToDouble(Value, qnNaN());
  if (std::isnan(x)) {
    Value.clear();
    return false;
  }
  Value = MoneyText(x, DisplayFormat);
  return true;
}

namespace {

// Value in Format; "0" and false when it is no number.
bool MoneyConvert(std::string& Value, const std::string& Format) {
  const double x = qnToDouble(Value, qnNaN());
  if (std::isnan(x)) {
    Value = "0";
    return false;
  }
  Value = MoneyText(x, Format);
  return true;
}

}  // namespace

bool TQnTypeMoney::DataToEdit(TQnDocument*, std::string& Value) { return MoneyConvert(Value, EditFormat); }
bool TQnTypeMoney::EditToData(TQnDocument*, std::string& Value) { return MoneyConvert(Value, DataFormat); }

bool TQnTypeMoney::Check(TQnDocument*, std::string& Value, std::string& Message) {
  Message.clear();
  if (IsBlank(Value)) return true;
  // Tests with the same conversion that MoneyConvert uses, so a nonblank value accepted here will
  // also convert. Value itself is not reformatted.
  if (!std::isnan(qnToDouble(Value, qnNaN()))) return true;
  Message = Cz("Musí být desetinné číslo");
  return false;
}

void TQnTypeMoney::GetCaption(std::string& Text) { Text = Cz("Částka"); }
void TQnTypeMoney::GetDescription(std::string& Text) { Text = Cz("Zadej hodnotu měny"); }

// ---------------------------------------------------------------------------
// Boolean

TQnTypeBoolean::TQnTypeBoolean() { Init(); }

void TQnTypeBoolean::Init() {
  TrueText = "ano";
  FalseText = "ne";
}

bool TQnTypeBoolean::DataToDisplay(TQnDocument*, std::string& Value) {
  // The false passed as the fallback makes a value that cannot be read show as FalseText.
  Value = qnToBoolean(Value, false) ? TrueText : FalseText;
  return true;
}

bool TQnTypeBoolean::DataToEdit(TQnDocument* Definition, std::string& Value) {
  // The edited text uses the same words as the display, so EditToData depends on qnToBoolean to
  // read TrueText and FalseText back.
  return DataToDisplay(Definition, Value);
}

bool TQnTypeBoolean::EditToData(TQnDocument*, std::string& Value) {
  Value = qnBooleanToStr(qnToBoolean(Value, false));
  return true;
}

// ---------------------------------------------------------------------------
// List

namespace {

bool NamedElement(const xmlNode* N, const char* Name) {
  // The type is tested first because other node kinds can have no usable name. libxml2 keeps the
  // namespace prefix apart from the name, so an element matches with or without one.
  return N->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(N->name), Name) == 0;
}

// The text of an element's subtree (text and character data only).
std::string SubtreeText(const xmlNode* N) {
  std::string s;
  for (const xmlNode* c = N->children; c; c = c->next) {
    // The content pointer can be null for an empty node, and appending a null pointer to a string
    // is undefined.
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
      s += reinterpret_cast<const char*>(c->content);
    else if (c->type == XML_ELEMENT_NODE)
      s += SubtreeText(c);
  }
  return s;
}

// Whether some child CompareName of the "value" element V has the text Utf8.
bool ChoiceMatches(const xmlNode* V, const char* CompareName, const std::string& Utf8) {
  for (const xmlNode* c = V->children; c; c = c->next)
    if (NamedElement(c, CompareName) && SubtreeText(c) == Utf8) return true;
  return false;
}

// The first element KeyName, in document order below N, whose parent is a
// "value" that matches; null when none.
const xmlNode* FirstChoiceKey(const xmlNode* N, const char* CompareName, const std::string& Utf8,
                              const char* KeyName) {
  for (const xmlNode* c = N->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    // The key must be a direct child of the matching "value", not of some element deeper inside
    // it. Testing c before descending into it keeps the search in document order, so with
    // duplicate choices the first one wins.
    if (NamedElement(c, KeyName) && NamedElement(N, "value") && ChoiceMatches(N, CompareName, Utf8)) return c;
    if (const xmlNode* found = FirstChoiceKey(c, CompareName, Utf8, KeyName)) return found;
  }
  return nullptr;
}

}  // namespace

// The choices are compared text to text, never by building an expression
// from Value: a value with a quote in it must neither fail nor pick
// another choice.
std::string qnListChoice(TQnDocument* Definition, const std::string& CompareName, const std::string& Value,
                         const std::string& KeyName) {
  const xmlNode* e = Definition ? Definition->CurrentElement() : nullptr;
  if (!e) return {};
  // libxml2 holds its text in UTF-8, so the value is converted once before the search and the text
  // found is converted back on return.
  const std::string utf8 = qnCp1250ToUtf8(Value);
  for (const xmlNode* c = e->children; c; c = c->next) {
    // Only "values" elements directly below the current element are searched, in order. The
    // recursion then reaches choices at any depth inside them.
    if (!NamedElement(c, "values")) continue;
    if (const xmlNode* key = FirstChoiceKey(c, CompareName.c_str(), utf8, KeyName.c_str()))
      return qnUtf8ToCp1250(SubtreeText(key));
  }
  return {};
}

namespace {

bool ListLookup(TQnDocument* Definition, std::string& Value, const char* CompareName, const char* KeyName) {
  if (!Definition) return true;
  const std::string found = qnListChoice(Definition, CompareName, Value, KeyName);
  // An empty result covers both no match and a match with empty text. Value is kept in either
  // case, so a code missing from the list shows as itself.
  if (!found.empty()) Value = found;
  return true;
}

}  // namespace

bool TQnTypeList::DataToDisplay(TQnDocument* Definition, std::string& Value) {
  // The stored form is "text". With a choice whose text is A and display is Alpha, a stored A is
  // shown as Alpha; EditToData goes the other way, from "edit" to "text".
  return ListLookup(Definition, Value, "text", "display");
}

bool TQnTypeList::DataToEdit(TQnDocument* Definition, std::string& Value) {
  return ListLookup(Definition, Value, "text", "edit");
}

bool TQnTypeList::EditToData(TQnDocument* Definition, std::string& Value) {
  return ListLookup(Definition, Value, "edit", "text");
}

std::vector<TQnTypeChoice> qnTypeChoices(TQnBookmark B, bool HeadingsHaveKeys) {
  std::vector<TQnTypeChoice> choices;
  TQnDocument* d = qnBookmarkDocument(B);
  if (!d) return choices;
  d->DocAccessBookmark(B);
  // Counts the document accesses still to be released. It is raised only after an access has
  // succeeded, so both the normal exit and the handler release exactly what was opened.
  int levels = 1;
  try {
    d->DocAccessPath("value");
    ++levels;
    for (; !d->EoF(); d->Next()) {
      TQnTypeChoice c;
      c.Element = d->XBookmark();
      if (d->XTerminal()) {
        // A choice without child elements serves as its own label and key.
        c.Label = c.Key = d->XText();
        c.HasKey = true;
      } else {
        c.Label = d->Values("label");
        if (!d->IsSpecified("text")) {
          // An entry without "text" is a heading. The caller decides whether it can be chosen, and
          // if so its label is the key.
          c.HasKey = HeadingsHaveKeys;
          if (c.HasKey) c.Key = c.Label;
        } else {
          c.HasKey = true;
          const std::string path = d->Attrs("text", "path");
          if (!path.empty() || !d->IsTerminal("text")) {
            d->DocAccessPath("text");
            ++levels;
            // A structured key joins the target path and the XML content with a tilde: path a/b
            // gives "a/b~" and then the content, and a missing path is written as a dot.
            c.Key = (path.empty() ? std::string(".") : path) + "~" + d->XXmlContentString();
            // Goes back from "text" to the choice; the loop's Next must step from there.
            d->DocRelease();
            --levels;
          } else {
            c.Key = d->Values("text");
          }
        }
      }
      choices.push_back(std::move(c));
    }
  } catch (...) {
    while (levels-- > 0) d->DocRelease();
    throw;
  }
  while (levels-- > 0) d->DocRelease();
  return choices;
}

// ---------------------------------------------------------------------------
// Rc

int qnBirthNumberCode(std::string_view Number) {
  // Returns 0 for a valid number, otherwise a code from 1 to 9 that qnBirthNumberMessage turns
  // into text. The order of the tests decides which fault is reported first, and the digit test
  // has to precede the arithmetic on the characters.
  const size_t n = Number.size();
  if (n != 9 && n != 10) return 1;
  for (char c : Number)
    if (c < '0' || c > '9') return 2;
  auto two = [&](size_t At) { return int64_t{(Number[At] - '0') * 10 + (Number[At + 1] - '0')}; };
  const int64_t YY = two(0), MM = two(2), DD = two(4), XX = two(6);
  const int64_t E = Number[8] - '0';
  const int64_t F = n == 10 ? Number[9] - '0' : 0;
  // Since 100 leaves 1 when divided by 11, adding the two-digit pairs gives the same remainder as
  // the whole ten-digit number. The pairs 80, 01, 01, 00 and 06 add up to 88, which is divisible
  // by 11.
  const int64_t sum = YY + MM + DD + XX + 10 * E + F;

  // An old foreigner's number: no date in it.
  if (MM >= 90) {
    // Here the last digit must equal the remainder of the rest. With 10, 91, 20, 30 and E of 4 the
    // sum is 191, the remainder is 4, and so F must be 4.
    if (MM <= 94) return (YY + MM + DD + XX + 10 * E) % 11 == F ? 0 : 3;
    return sum % 11 == 0 ? 0 : 4;
  }
  const bool citizen = DD < 50;
  if (citizen) {
    if (n == 9 && YY >= 54 && YY <= 89) return 5;
  } else {
    if (n != 10) return 6;
    if (XX == 0) return 7;
  }

  int y = 0, m = 0, dd = 0;
  qnDecodeDate(qnToday(), y, m, dd);
  const int64_t cy = y % 100, cm = m, cd = dd;
  // Takes off the 50 that may be added to the day or month: day 65 becomes 15 and month 57 becomes
  // 7.
  const int64_t day = DD >= 50 ? DD - 50 : DD;
  const int64_t month = MM >= 50 ? MM - 50 : MM;

  // Nine-digit numbers were given up to 1953 only: their century never
  // follows today's date.
  int64_t Y;
  if (n == 9) {
    // For nine digits, 95 is read as 1895 and 45 as 1945. The years 54 to 89 were already refused
    // above.
    Y = YY > 89 ? 1800 + YY : 1900 + YY;
  } else if (YY * 366 + month * 32 + day < cy * 366 + cm * 32 + cd && citizen) {
    Y = 2000 + YY;
  } else {
    Y = 1900 + YY;
    if (YY <= cy) Y = 2000 + YY;
  }

  if (month < 1 || month > 12 || day == 0) return 8;
  // The month range is checked before this call, and the century must be settled by now: 29
  // February exists in 2000 but not in 1900.
  if (day > qnDaysInMonth(static_cast<int>(Y), static_cast<int>(month))) return 8;

  if (citizen && ((Y > 1953 && n != 10) || (Y <= 1953 && n != 9))) return 1;
  // The divisibility test applies only to years after 1953; earlier numbers are accepted without
  // it.
  if (Y > 1953 && sum % 11 != 0) return 9;
  return 0;
}

std::string qnBirthNumberMessage(int Code) {
  static const char* const kMessages[] = {
      "Rodné číslo má chybnou délku",
      "Rodné číslo obsahuje nejen číslice",
      "Starý cizinec (typ < 95) se špatným kontrolním číslem",
      "Starý cizinec (typ >= 95) se špatným kontrolním číslem",
      "Tuzemec s chybnou délkou rodného čísla",
      "Nový cizinec s chybnou délkou reodného čísla",
      "Nový cizinec nesmí mít na 7. a 8. místě nuly",
      "Chybné datum narození",
      "Tuzemec nebo nový cizinec neprošel testem modulo 11",
  };
  // Code 1 is the first entry of the table, so the messages must stay in the order of the codes. 0
  // and unknown codes give an empty text.
  if (Code < 1 || Code > 9) return {};
  return Cz(kMessages[Code - 1]);
}

bool TQnTypeRc::DataToDisplay(TQnDocument*, std::string& Value) {
  // Shows 8001010006 as "80 01 01/0006". Copy returns an empty piece where the value is too short,
  // so nothing is thrown.
  Value = Copy(Value, 1, 2) + " " + Copy(Value, 3, 2) + " " + Copy(Value, 5, 2) + "/" +
          Copy(Value, 7, std::string::npos);
  return true;
}

bool TQnTypeRc::DataToEdit(TQnDocument*, std::string& Value) {
  Value = qnTrim(Value);
  return true;
}

bool TQnTypeRc::EditToData(TQnDocument*, std::string& Value) {
  Value = DigitsOnly(Value);
  return true;
}

bool TQnTypeRc::Check(TQnDocument* Definition, std::string& Value, std::string& Message) {
  Message.clear();
  Value = qnTrim(Value);
  // Reduces the input to digits first, so a typed slash or blank does not count as a fault, and
  // the caller gets the bare digits back in Value.
  EditToData(Definition, Value);
  if (Value.empty()) return true;
  const int code = qnBirthNumberCode(Value);
  if (code == 0) return true;
  Message = qnBirthNumberMessage(code);
  return false;
}

void TQnTypeRc::GetCaption(std::string& Text) { Text = Cz("Rodné číslo"); }
void TQnTypeRc::GetDescription(std::string& Text) { Text = Cz("Rodné číslo ve tvaru RRMMDD999[9]"); }

// ---------------------------------------------------------------------------

namespace {

// A new type needs a line here as well as its class definition at the top.
void BuiltinTypesInit() {
  qnRegisterType(new TQnTypeDate);
  qnRegisterType(new TQnTypeDateTime);
  qnRegisterType(new TQnTypeInteger);
  qnRegisterType(new TQnTypeMoney);
  qnRegisterType(new TQnTypeBoolean);
  qnRegisterType(new TQnTypeList);
  qnRegisterType(new TQnTypeTree);
  qnRegisterType(new TQnTypeRc);
}

}  // namespace

// The registry frees the types at the end of qnTypes.
const TQnUnit qnBuiltinTypesUnit = {"qnBuiltinTypes", BuiltinTypesInit, nullptr};

}  // namespace qn
