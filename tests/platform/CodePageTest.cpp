// The code-page-1250 codec and its case and accent tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/rtl/rtlCodePage.h"

using namespace qn;

namespace {

// The string starts with byte 0, so it has an embedded NUL; the round trip works only if the
// converters go by length rather than stop at a terminator.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// Czech text written here in UTF-8, converted once.
std::string Cz(const char* utf8) { return qnUtf8ToCp1250(utf8); }

}  // namespace

TEST(CodePage, EveryByteRoundTripsThroughUtf8AndUtf16) {
  const std::string all = AllBytes();
  EXPECT_EQ(qnUtf8ToCp1250(qnCp1250ToUtf8(all)), all);
  EXPECT_EQ(qnUtf16ToCp1250(qnCp1250ToUtf16(all)), all);
}

TEST(CodePage, UndefinedBytesMapToTheirOwnControlCodePoints) {
  // These are the five bytes code page 1250 leaves undefined. Mapping 0x81 to U+0081 and so on
  // gives each its own code point, which the lossless round trip above needs.
  for (unsigned char b : {0x81, 0x83, 0x88, 0x90, 0x98}) {
    EXPECT_EQ(qnCp1250ToChar16(b), static_cast<char16_t>(b)) << "byte " << int(b);
  }
}

// Python's cp1250 codec is an independent reference for the defined bytes.
TEST(CodePage, AgreesWithPythonOnEveryDefinedByte) {
  // Prints one "byte codepoint" pair per line and skips bytes Python cannot decode. The doubled
  // backslash leaves \n for Python to interpret.
  FILE* p = popen(
      "/usr/bin/python3 -c \"import sys\n"
      "for b in range(256):\n"
      "  try: c = bytes([b]).decode('cp1250'); sys.stdout.write('%d %d\\n' % (b, ord(c)))\n"
      "  except UnicodeDecodeError: pass\"",
      "r");
  ASSERT_NE(p, nullptr);
  int b = 0, cp = 0, count = 0;
  while (fscanf(p, "%d %d", &b, &cp) == 2) {
    EXPECT_EQ(static_cast<int>(qnCp1250ToChar16(static_cast<unsigned char>(b))), cp) << "byte " << b;
    ++count;
  }
  // popen succeeds once the shell starts, so a missing or failing Python shows up only in this
  // exit status.
  ASSERT_EQ(pclose(p), 0);
  // 256 bytes less the 5 undefined ones. Without this, empty output would pass with nothing
  // compared.
  EXPECT_EQ(count, 251);
}

TEST(CodePage, CharactersTheCodePageLacksBecomeTheMissingMark) {
  // Literals are split before "b" because a hex escape would otherwise take it as another digit. A
  // malformed sequence gives one mark, not one per byte: C0 AF becomes a single "?".
  struct { const char* utf8; std::string expected; } cases[] = {
      {"a\xE2\x82\xAC" "b", "a\x80" "b"},                 // euro sign is defined
      {"\xE6\x97\xA5", "?"},                             // CJK
      {"\xF0\x9F\x98\x80", "?"},                         // outside the BMP
      {"x\xC3", "x?"},                                   // truncated sequence
      {"\xC0\xAF", "?"},                                 // overlong "/"
      {"\xED\xA0\x80", "?"},                             // encoded surrogate
      {"\xFF", "?"},
  };
  for (auto& c : cases) EXPECT_EQ(qnUtf8ToCp1250(c.utf8), c.expected) << c.utf8;
  // A surrogate pair is one character and gives one mark; a lone half gives one too.
  EXPECT_EQ(qnUtf16ToCp1250(u"a\xD83D\xDE00z"), "a?z");
  EXPECT_EQ(qnUtf16ToCp1250(u"\xDC00"), "?");
}

TEST(CodePage, CaseAndAccentTables) {
  // ß and ÷ must stay put: subtracting 0x20, as for ASCII letters, would turn ÷ (0xF7) into ×
  // (0xD7).
  EXPECT_EQ(qnAnsiUpperCase(Cz("žluťoučký kůň ĺ ŕ ß ÷")), Cz("ŽLUŤOUČKÝ KŮŇ Ĺ Ŕ ß ÷"));
  EXPECT_EQ(qnAnsiLowerCase(Cz("ŠŤÁVA ŁÓDŹ Ą Ę")), Cz("šťáva łódź ą ę"));
  EXPECT_EQ(qnRemoveAccents(Cz("Příliš žluťoučký kůň úpěl ďábelské ódy ŁĐ")),
            "Prilis zlutoucky kun upel dabelske ody LD");
  EXPECT_EQ(qnAsciiUpperCase(Cz("abc čd")), Cz("ABC čD"));
  EXPECT_TRUE(qnIsLetterChar(Cz("ř")[0]));
  EXPECT_TRUE(qnIsUpperChar(Cz("Ř")[0]));
  EXPECT_FALSE(qnIsLetterChar(Cz("×")[0]));
  EXPECT_FALSE(qnIsLetterChar('5'));
  // Every upper/lower pair maps back.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    // Skips characters that are their own upper case, since they have no pair to map back from.
    if (qnIsLowerChar(c) && qnUpperChar(c) != c) {
      EXPECT_EQ(qnLowerChar(qnUpperChar(c)), c) << i;
    }
  }
}

TEST(CodePage, CompareTextSortsAccentsBesideTheirLetter) {
  EXPECT_EQ(qnAnsiCompareText("abc", "ABC"), 0);
  // By raw byte value č (0xE8) would sort after d (0x64).
  EXPECT_LT(qnAnsiCompareText(Cz("čaj"), "dum"), 0);
  EXPECT_LT(qnAnsiCompareText(Cz("čaj"), "cb"), 0) << "plain letters decide before accents";
  // With the letters equal, the accent breaks the tie and the plain form comes first.
  EXPECT_LT(qnAnsiCompareText("caj", Cz("čaj")), 0);
  EXPECT_LT(qnAnsiCompareText("ab", "abc"), 0);
  EXPECT_TRUE(qnAnsiSameText(Cz("Šárka"), Cz("šÁRKA")));
  EXPECT_FALSE(qnAnsiSameText("sarka", Cz("šárka")));
}
