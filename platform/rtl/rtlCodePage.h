// Code page 1250: the one text encoding of the system.
//
// Every String of the system is a std::string of code-page-1250 bytes, so that
// lengths and positions count characters. Text is converted here, and only
// here, when a library or the operating system wants UTF-8 or UTF-16.
//
// The five bytes that the code page leaves undefined (0x81 0x83 0x88 0x90
// 0x98) map to the control characters U+0081 and so on, and back, so every
// byte string survives a round trip. Characters the code page lacks become
// "?" on the way in.
//
// Case and accent decisions use the tables of this unit, never <cctype> or the
// C library's locale: char is signed and Qt changes the process locale.
#pragma once

#include <string>
#include <string_view>

namespace qn {

// One byte of code page 1250 as a UTF-16 code unit.
char16_t qnCp1250ToChar16(unsigned char c);
// The code-page-1250 byte of a UTF-16 code point; Missing when it has none.
char qnChar16ToCp1250(char32_t c, char Missing = '?');
// True when the code page holds the code point.
bool qnCp1250Has(char32_t c);

std::string qnCp1250ToUtf8(std::string_view s);
std::u16string qnCp1250ToUtf16(std::string_view s);
// Malformed UTF-8 sequences and characters the code page lacks become Missing.
std::string qnUtf8ToCp1250(std::string_view s, char Missing = '?');
std::string qnUtf16ToCp1250(std::u16string_view s, char Missing = '?');
// True when s is well-formed UTF-8 (no overlong forms, surrogates or
// truncated sequences).
bool qnIsValidUtf8(std::string_view s);

// Case and accents of one code-page-1250 character.
char qnUpperChar(char c);
char qnLowerChar(char c);
// The letter without its accent ("č" -> "c", "Ł" -> "L"); other bytes unchanged.
char qnPlainChar(char c);
bool qnIsUpperChar(char c);
bool qnIsLowerChar(char c);
// A letter of the code page, with or without accent.
bool qnIsLetterChar(char c);
// ASCII digit.
inline bool qnIsDigitChar(char c) { return c >= '0' && c <= '9'; }
// Blank or control character (bytes 0 to 32), as the trimming routines see it.
inline bool qnIsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

// Whole strings, code page 1250 (AnsiUpperCase and friends).
std::string qnAnsiUpperCase(std::string_view s);
std::string qnAnsiLowerCase(std::string_view s);
std::string qnRemoveAccents(std::string_view s);
// ASCII-only case conversion (UpperCase/LowerCase): bytes above 127 stay.
std::string qnAsciiUpperCase(std::string_view s);
std::string qnAsciiLowerCase(std::string_view s);
// Case-insensitive comparison by the code-page tables: <0, 0, >0.
int qnAnsiCompareText(std::string_view a, std::string_view b);
// Case-sensitive comparison in the same order: texts equal but for case sort
// lower case first.
int qnAnsiCompareStr(std::string_view a, std::string_view b);
bool qnAnsiSameText(std::string_view a, std::string_view b);
// S with every occurrence of OldPattern, matched by the code page's case
// table, replaced by NewPattern, left to right without overlaps; S as it is
// for an empty OldPattern.
std::string qnAnsiReplaceText(std::string_view S, std::string_view OldPattern, std::string_view NewPattern);

}  // namespace qn
