// Text utilities of the common unit: case and trimming, diacritics, tags,
// one-line previews, identifiers, path separators, tokens, semicolon lists,
// query strings, macro references "$(name)" and positions in text.
//
// Texts are code-page-1250 strings; positions are 1-based unless stated.
// "Trimming" removes every character up to and including the blank (controls
// and blanks) at both ends. Case decisions use the code-page tables of
// platform/rtl. All functions are pure and may be called from any thread,
// except that the list operations change the list they are given.
#pragma once

#include <string>
#include <string_view>

namespace qn {

class TStrings;

std::string qnLowerCase(std::string_view S);
std::string qnUpperCase(std::string_view S);
std::string qnTrim(std::string_view S);
std::string qnTrimLeft(std::string_view S);
std::string qnTrimRight(std::string_view S);
// S with "&", "<", ">" and the double quote written as entity references:
// literal text inside an element or a double-quoted attribute of XML or HTML.
std::string qnEscapeMarkup(std::string_view S);
bool qnSameText(std::string_view S1, std::string_view S2);
// The first / last Length(Mask) characters of S equal Mask, case ignored. An
// empty Mask is true.
bool qnStartsWith(std::string_view S, std::string_view Mask);
bool qnEndsWith(std::string_view S, std::string_view Mask);

// Czech and Slovak letters with diacritics replaced by their plain letters
// (only the letters of those languages: ä, ö, ü, ô and Ů stay).
std::string qnUnCzech(std::string_view S);
// Every markup tag becomes one blank; text after an unclosed "<" is lost.
std::string qnUnTag(std::string_view S);
// One line with single blanks and no blanks inside brackets or before
// punctuation; a trailing comma is dropped.
std::string qnNormalizeSpaces(std::string_view S);
// Runs of blanks made visible in HTML: all but the first blank of a run, and
// every blank at the start of a line, become no-break spaces (byte 160).
std::string qnAdjustSpaces(std::string_view S);
// Every line break (CR LF, a lone LF, a lone CR) written as CR LF.
std::string qnCrLfLineBreaks(std::string_view S);
// A one-line preview of at most MaxLength characters (line breaks shown as
// "|", "..." when cut). MaxLength 0 or less: -MaxLength characters with the
// line breaks kept as blanks.
std::string qnStringPreview(std::string_view S, int MaxLength);
// An identifier made of plain letters, digits and single "_"; may be empty
// or start with a digit or "_".
std::string qnMakeIdentifier(std::string_view S);
// Cuts the first token off S at Separator and returns it trimmed; S keeps the
// text after the separator (empty when there was none).
std::string qnNextToken(std::string& S, char Separator);
// The value of the first item "Name=value" of a ";"-separated list (items
// trimmed, Name compared with case); empty when none.
std::string qnSemicolonValue(std::string_view Name, std::string S);
// UTF-8 to code page 1250; characters it lacks become "?".
std::string qnUtf8ToAnsi(std::string_view S);

// "\" to "/" (resp. "/" to "\"), then doubled separators collapse except a
// leading pair.
std::string qnSlashPath(std::string_view S);
std::string qnBackslashPath(std::string_view S);
std::string qnStripCR(std::string_view S);
std::string qnIfEmpty(const std::string& S, const std::string& Default);

// Replaces each reference "$(name)" by the value of the entry "name=value" of
// Values, scanning substituted text again. Unknown references stay as
// written when KeepUnknown is set and vanish otherwise. A reference to a name
// whose value is being expanded stays as written, so a value that refers to
// itself, directly or through other values, is expanded once. At most
// kQnMacroSubstitutionLimit substitutions are made in one call (and the text
// grows by at most kQnMacroGrowthLimit bytes): what is left then is copied
// literally, so values that double through each other cannot exhaust memory.
// Names are found through an index, so the time grows with the text, not
// with the text times the list.
std::string qnExpandMacros(std::string_view S, const TStrings& Values, bool KeepUnknown);
constexpr int kQnMacroSubstitutionLimit = 100000;
constexpr size_t kQnMacroGrowthLimit = 16 * 1024 * 1024;

// List cleared and filled with the non-empty ";"-separated items of S.
void qnSemicolonListToStrings(std::string_view S, TStrings& List);
// List cleared and filled with the "&"-separated items of S, URL-decoded
// (empty items are left out).
void qnSplitQuery(std::string_view S, TStrings& List);
// "%" and two characters become the byte of that hexadecimal code (the code
// read by qnHexToInt, unchecked), "+" a blank. A "%" without two characters
// after it stays as it is.
std::string qnUrlDecode(std::string_view S);
// Text as a message or a trace line shows it: in every "db" URL in it, the
// value of each "password" parameter (the name as the loader reads it:
// URL-decoded, case ignored) becomes "***". A URL's parameters follow its
// "?" on the same line, are separated by "&" and run to the end of the line
// or the next "db:" (a double quote does not end them: a query quotes names
// so); a value ends at "&", a double quote, a line break or the end of the
// text. Everything else stays as it is. Linear in the length of Text.
std::string qnMaskDbPasswords(std::string_view Text);

// A place in text: X is the column, Y the line, both 1-based.
struct TQnPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TQnPoint&) const = default;
};

// Line and column after the first Count characters of S (line feeds end
// lines; a carriage return is an ordinary character). A negative Count
// raises ERangeError.
void qnOffsetToLineCol(std::string_view S, int Count, int& Line, int& Column);
TQnPoint qnOffsetToPoint(std::string_view S, int Count);
// The offset of a point: the position of the P.Y-th line feed (1 for a line
// of 0 or less, 0 when there is no such line feed) plus P.X - 1, where a
// column that would take the offset below 1 leaves the base unchanged.
int qnPointToOffset(std::string_view S, TQnPoint P);

}  // namespace qn
