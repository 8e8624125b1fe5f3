// The value types: the registry, each built-in type's three conversions and
// check as a table under a pinned clock, the birth-number checker against
// python-stdnum and the date types against Python's datetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/types/qnBuiltinTypes.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestProcess.h"

namespace qn {
namespace {

// It has a name of its own, apart from the clock of the editor tests, and is read through
// TypesPinnedClock whenever the types ask for the current moment.
double gTypesClock = 0;
double TypesPinnedClock() { return gTypesClock; }

// Pins "today" for the life of the object.
class TPinClock {
 public:
  // The added half puts the clock at noon, well away from either midnight, so the day can't tip
  // over to a neighbouring one.
  TPinClock(int Year, int Month, int Day) {
    gTypesClock = qnEncodeDate(Year, Month, Day) + 0.5;
    qnSetClock(TypesPinnedClock);
  }
  // Being a destructor, it also runs when an ASSERT leaves the test early. It restores the normal
  // clock and not an earlier pin, so two of these objects must not be nested.
  ~TPinClock() { qnSetClock(nullptr); }
};

std::unique_ptr<TQnDocument> Doc(const std::string& Xml) {
  auto d = std::make_unique<TQnDocument>(qnNoOwner);
  d->SetXmlString(Xml);
  return d;
}

// --- the registry

TEST(Types, EveryTypeAnswersInAnyLetterCase) {
  // The lookup ignores letter case, but Name always returns the registered spelling, so "DATE" and
  // "date" both lead to "Date".
  const struct {
    const char* Asked;
    const char* Name;
  } cases[] = {{"date", "Date"},       {"DATE", "Date"},       {"datetime", "DateTime"}, {"INTEGER", "Integer"},
               {"money", "Money"},     {"Boolean", "Boolean"}, {"list", "List"},         {"LIST", "List"},
               {"List", "List"},       {"tree", "Tree"},       {"RC", "Rc"},             {"abstract", "Abstract"}};
  for (const auto& c : cases) {
    TQnType* t = FindType(c.Asked);
    ASSERT_NE(t, nullptr) << c.Asked;
    EXPECT_EQ(t->Name(), c.Name) << c.Asked;
  }
  EXPECT_EQ(FindType(""), nullptr);
  EXPECT_EQ(FindType("Unknown"), nullptr);
  // Types are found by their short name only; the name of the class is not accepted.
  EXPECT_EQ(FindType("TQnTypeDate"), nullptr);
  // The base type first, then the built-in types in their order.
  std::vector<std::string> names;
  // The order is part of the expectation: an index passed to qnTypeAt depends on it, so a new type
  // changes this list.
  for (int i = 0; i < qnTypeCount(); ++i) names.push_back(qnTypeAt(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Abstract", "Date", "DateTime", "Integer", "Money", "Boolean", "List",
                                             "Tree", "Rc"}));
}

TEST(Types, SecondTypeOfOneNameIsRefused) {
  const int before = qnTypeCount();
  // Both a built-in type and the base type are tried. The casts are needed because the elements of
  // a braced list must share one type.
  for (TQnType* t : {static_cast<TQnType*>(new TQnTypeDate), static_cast<TQnType*>(new TQnType)}) {
    // The name is copied before the registration is tried, so the message can be checked without
    // touching the object after the refusal.
    const std::string name = t->Name();
    try {
      qnRegisterType(t);
      ADD_FAILURE() << name << " registered twice";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Type \"" + name + "\" already registered");
    }
  }
  // A refused registration must not leave a half-added entry behind.
  EXPECT_EQ(qnTypeCount(), before);
}

TEST(Types, CaptionsAndDescriptions) {
  // Boolean, List and Tree expect the caption and description of the base type, so a caption alone
  // does not identify a type.
  const struct {
    const char* Name;
    const char* Caption;
    const char* Description;
  } cases[] = {{"Abstract", "Abstract", "Abstraktní typ"},
               {"Date", "Datum", "Datum"},
               {"DateTime", "Datum a čas", "Datum a čas"},
               {"Integer", "Číslo", "Celé číslo"},
               {"Money", "Částka", "Zadej hodnotu měny"},
               {"Boolean", "Abstract", "Abstraktní typ"},
               {"List", "Abstract", "Abstraktní typ"},
               {"Tree", "Abstract", "Abstraktní typ"},
               {"Rc", "Rodné číslo", "Rodné číslo ve tvaru RRMMDD999[9]"}};
  for (const auto& c : cases) {
    std::string caption, description;
    FindType(c.Name)->GetCaption(caption);
    FindType(c.Name)->GetDescription(description);
    EXPECT_EQ(caption, Cp(c.Caption)) << c.Name;
    EXPECT_EQ(description, Cp(c.Description)) << c.Name;
  }
}

// --- one table per type

// A value through the three conversions and the check. Texts are UTF-8.
struct TRow {
  // The same input goes to every conversion, and the rest of the row is what each of them makes of
  // it.
  const char* In;
  const char* Display;
  const char* Edit;
  // What EditToData gives for the input, that is, the stored form. An input can be accepted by the
  // check and still give an empty text here, as " 20240131 " does for Date.
  const char* Data;
  // This and Message are independent: a suspicious date is accepted with true and still carries a
  // warning text.
  bool Ok;
  const char* Message;
  // The check may rewrite the value as well as judge it: "31.1.2024" becomes "20240131" for Date,
  // while Money leaves "1234,5" as typed.
  const char* Checked;  // Value after the check
};

// The results are not chained: each conversion and the check starts from its own copy of the
// input, so a wrong result in one can't spoil the next.
void RunTable(const char* TypeName, const std::vector<TRow>& Rows, TQnDocument* Definition = nullptr) {
  TQnType* t = FindType(TypeName);
  // An ASSERT returns from this function only, so a test that calls it carries on with its next
  // statement after an unknown type name.
  ASSERT_NE(t, nullptr) << TypeName;
  for (const TRow& r : Rows) {
    const std::string in = Cp(r.In);
    // The message starts as "x", so a check that succeeds has to clear it; leaving it alone would
    // fail the comparison.
    std::string display = in, edit = in, data = in, checked = in, message = "x";
    t->DataToDisplay(Definition, display);
    t->DataToEdit(Definition, edit);
    t->EditToData(Definition, data);
    const bool ok = t->Check(Definition, checked, message);
    EXPECT_EQ(display, Cp(r.Display)) << TypeName << " display of '" << r.In << "'";
    EXPECT_EQ(edit, Cp(r.Edit)) << TypeName << " edit of '" << r.In << "'";
    EXPECT_EQ(data, Cp(r.Data)) << TypeName << " data of '" << r.In << "'";
    EXPECT_EQ(ok, r.Ok) << TypeName << " check of '" << r.In << "'";
    EXPECT_EQ(message, Cp(r.Message)) << TypeName << " message of '" << r.In << "'";
    EXPECT_EQ(checked, Cp(r.Checked)) << TypeName << " checked '" << r.In << "'";
  }
}

TEST(Types, Date) {
  // The warning depends on today. 16 March 1924 is less than a hundred years before the pinned 15
  // March 2024 and is still suspicious, while 1 January 1925 is not, so the limit is not the
  // hundredth anniversary of the day. The same goes for 1 January 2124 on the other side.
  TPinClock clock(2024, 3, 15);
  // Text that can't be shown as a date displays as a single blank, not as an empty text. The check
  // ignores blanks around the digits and stores the trimmed form, but DataToDisplay and EditToData
  // do not accept them.
  RunTable("Date", {
                       {"20240131", "31.1.2024", "20240131", "20240131", true, "", "20240131"},
                       {" 20240131 ", " ", "20240131", "", true, "", "20240131"},
                       {"31.1.2024", "31.1.2024", "31.1.2024", "20240131", true, "", "20240131"},
                       {"20230229", " ", "20230229", "", false, "Chybné datum (RRRRMMDD)", "20230229"},
                       {"20240229", "29.2.2024", "20240229", "20240229", true, "", "20240229"},
                       {"abc", " ", "abc", "", false, "Chybné datum (RRRRMMDD)", "abc"},
                       {"", " ", "", "", true, "", ""},
                       {"  ", " ", "", "", true, "", ""},
                       {"18900101", "1.1.1890", "18900101", "18900101", true, "Podezřelé datum", "18900101"},
                       {"19240316", "16.3.1924", "19240316", "19240316", true, "Podezřelé datum", "19240316"},
                       {"19250101", "1.1.1925", "19250101", "19250101", true, "", "19250101"},
                       {"21240101", "1.1.2124", "21240101", "21240101", true, "Podezřelé datum", "21240101"},
                   });
}

TEST(Types, DateTime) {
  // The display drops what is zero: 235959 shows the seconds, 120000 shows only 12:00, and
  // midnight shows the date alone. The edit and data forms always carry all six digits of the
  // time, so "20240131" becomes "20240131000000". Unlike Date, the display pads the day and month
  // to two digits and copes with blanks around the value.
  TPinClock clock(2024, 3, 15);
  const char* bad = "Chybné datum a čas (RRRRMMDD HHMMSS)";
  RunTable("DateTime",
           {
               {"20240131235959", "31.01.2024, 23:59:59", "20240131 235959", "20240131235959", true, "",
                "20240131235959"},
               {"20240131 235959", "31.01.2024, 23:59:59", "20240131 235959", "20240131235959", true, "",
                "20240131235959"},
               {"20240131120000", "31.01.2024, 12:00", "20240131 120000", "20240131120000", true, "",
                "20240131120000"},
               {"20240131", "31.01.2024", "20240131 000000", "20240131000000", true, "", "20240131000000"},
               {" 20240131 ", "31.01.2024", "20240131 000000", "20240131000000", true, "", "20240131000000"},
               {"20240230", " ", "", "", false, bad, "20240230"},
               {"20240131250000", " ", "", "", false, bad, "20240131250000"},
               {"", " ", "", "", true, "", ""},
               {"18900101120000", "01.01.1890, 12:00", "18900101 120000", "18900101120000", true, "Podezřelé datum",
                "18900101120000"},
           });
}

TEST(Types, Integer) {
  const char* bad = "Není celé číslo";
  // The accepted range is that of a signed 32-bit number: 2147483648 is one too many and is
  // refused. EditToData only strips what doesn't belong in a number, so "1a2" becomes "12"
  // although the check refuses it; its result alone doesn't prove that the input was valid. A
  // leading blank passes the check and a trailing one does not.
  RunTable("Integer", {
                          {"123", "123", "123", "123", true, "", "123"},
                          {" 12", " 12", " 12", "12", true, "", " 12"},
                          {"12 ", "12 ", "12 ", "12", false, bad, "12 "},
                          {"+5", "+5", "+5", "+5", true, "", "+5"},
                          {"-2147483648", "-2147483648", "-2147483648", "-2147483648", true, "", "-2147483648"},
                          {"2147483648", "2147483648", "2147483648", "2147483648", false, bad, "2147483648"},
                          {"1a2", "1a2", "1a2", "12", false, bad, "1a2"},
                          {"1 000", "1 000", "1 000", "1000", false, bad, "1 000"},
                          {"", "", "", "", true, "", ""},
                          {"  ", "  ", "  ", "", true, "", "  "},
                      });
}

TEST(Types, Money) {
  const char* bad = "Musí být desetinné číslo";
  // Comma and point both work as the decimal mark. The display groups thousands with a blank,
  // while the edit and data forms don't, and all three round to two places, so 1234567.891 ends in
  // .89. Zero is shown and edited as a bare "0" but stored as "0.00". An unreadable amount
  // displays as nothing, yet gives "0" for editing.
  RunTable("Money", {
                        {"5", "5.00", "5.00", "5.00", true, "", "5"},
                        {"1234.5", "1 234.50", "1234.50", "1234.50", true, "", "1234.5"},
                        {"1234,5", "1 234.50", "1234.50", "1234.50", true, "", "1234,5"},
                        {"1 234,50", "1 234.50", "1234.50", "1234.50", true, "", "1 234,50"},
                        {"-1234.5", "-1 234.50", "-1234.50", "-1234.50", true, "", "-1234.5"},
                        {"-0.5", "-0.50", "-0.50", "-0.50", true, "", "-0.5"},
                        {"1234567.891", "1 234 567.89", "1234567.89", "1234567.89", true, "", "1234567.891"},
                        {"0", "0", "0", "0.00", true, "", "0"},
                        {"abc", "", "0", "0", false, bad, "abc"},
                        {"", "", "0", "0", true, "", ""},
                    });
  // The conversions that cannot read the number say so.
  TQnType* t = FindType("Money");
  // The text is set again before each call because the conversions overwrite their argument even
  // when they fail; "abc" would otherwise already be replaced for the next one.
  std::string v = "abc";
  EXPECT_FALSE(t->DataToDisplay(nullptr, v));
  v = "abc";
  EXPECT_FALSE(t->DataToEdit(nullptr, v));
  v = "abc";
  EXPECT_FALSE(t->EditToData(nullptr, v));
  v = "";
  // An empty amount is not an error, in contrast to one that can't be read.
  EXPECT_TRUE(t->DataToDisplay(nullptr, v));
}

TEST(Types, Boolean) {
  // The check accepts everything: text that is not recognised as true, such as "x" or an empty
  // value, simply counts as false. The three conversions normalise to ano/ne or 1/0, while the
  // check leaves the value as it came.
  RunTable("Boolean", {
                          {"ANO", "ano", "ano", "1", true, "", "ANO"},
                          {"ano", "ano", "ano", "1", true, "", "ano"},
                          {"1", "ano", "ano", "1", true, "", "1"},
                          {"true", "ano", "ano", "1", true, "", "true"},
                          {"Y", "ano", "ano", "1", true, "", "Y"},
                          {"", "ne", "ne", "0", true, "", ""},
                          {"ne", "ne", "ne", "0", true, "", "ne"},
                          {"0", "ne", "ne", "0", true, "", "0"},
                          {"x", "ne", "ne", "0", true, "", "x"},
                      });
}

// Text, edit and display differ within a choice, so a result shows which of them was read. Ostrava
// has none of the three, the fifth choice has no edit or display form, and one choice has quotes
// inside its keys.
const char* const kListDefinition =
    "<item><type>list</type><values>"
    "<value><label>Praha</label><text>1</text><edit>PHA</edit><display>Hlavní město</display></value>"
    "<value><label>Brno</label><text>2</text><edit>BRN</edit><display>Brno-město</display></value>"
    "<value>Ostrava</value>"
    "<value><label>Uvozovka</label><text>a\"b</text><edit>q\"</edit><display>S uvozovkou</display></value>"
    "<value><label>Nic</label><text>9</text></value>"
    "</values></item>";

TEST(Types, List) {
  auto def = Doc(Cp(kListDefinition));
  // DataToDisplay and DataToEdit look for the stored text and return the choice's display or edit
  // form; EditToData goes the other way, from the edit form to the text. So "1" displays as
  // "Hlavní město" and is edited as "PHA", and "PHA" is stored as "1". Where no choice matches or
  // the wanted form is absent, the input comes back unchanged, and the check refuses nothing.
  RunTable("List",
           {
               {"1", "Hlavní město", "PHA", "1", true, "", "1"},
               {"2", "Brno-město", "BRN", "2", true, "", "2"},
               {"PHA", "PHA", "PHA", "1", true, "", "PHA"},
               {"3", "3", "3", "3", true, "", "3"},
               {"Ostrava", "Ostrava", "Ostrava", "Ostrava", true, "", "Ostrava"},
               {"a\"b", "S uvozovkou", "q\"", "a\"b", true, "", "a\"b"},
               {"q\"", "q\"", "q\"", "a\"b", true, "", "q\""},
               // Quotes never reach an expression: this picks no choice.
               {"a\" or \"1\"=\"1", "a\" or \"1\"=\"1", "a\" or \"1\"=\"1", "a\" or \"1\"=\"1", true, "",
                "a\" or \"1\"=\"1"},
               {"9", "9", "9", "9", true, "", "9"},
               {"", "", "", "", true, "", ""},
           },
           def.get());
  // Without a definition nothing changes.
  RunTable("List", {{"1", "1", "1", "1", true, "", "1"}});
  // For values without quotes the lookup answers what the expression does.
  for (const char* v : {"1", "2", "3", "Ostrava", "9", ""}) {
    // The three pairs are the lookups behind the three conversions, each giving the key that is
    // compared and the key that is returned.
    for (const auto& [compare, key] : {std::pair{"text", "display"}, {"text", "edit"}, {"edit", "text"}}) {
      // For the value 1 this gives values//value[text="1"]/display. The value is pasted between
      // quotes, so this comparison only works for values that contain none.
      const std::string expr = std::string("values//value[") + compare + "=\"" + v + "\"]/" + key;
      EXPECT_EQ(qnListChoice(def.get(), compare, v, key), def->XString(expr)) << expr;
    }
  }
}

TEST(Types, Tree) {
  // Tree values pass through all conversions untouched, structured ones included, since no
  // definition is consulted here.
  RunTable("Tree", {
                       {"a/b", "a/b", "a/b", "a/b", true, "", "a/b"},
                       {".~<x/>", ".~<x/>", ".~<x/>", ".~<x/>", true, "", ".~<x/>"},
                       {"", "", "", "", true, "", ""},
                   });
}

TEST(Types, Abstract) {
  RunTable("Abstract", {{" x ", " x ", " x ", " x ", true, "", " x "}});
}

TEST(Types, BirthNumber) {
  TPinClock clock(2024, 3, 15);
  // The display puts the blanks and the slash at fixed places without looking at the characters:
  // "12345" becomes "12 34 5/", and a number that already has a slash ends up with two. The check
  // first reduces the value to its digits, so " 710319/2745 " is accepted and rewritten, and
  // 7103192745 passes because it is 11 times 645744795.
  RunTable("Rc", {
                     {"7103192745", "71 03 19/2745", "7103192745", "7103192745", true, "", "7103192745"},
                     {" 710319/2745 ", " 7 10 31/9/2745 ", "710319/2745", "7103192745", true, "", "7103192745"},
                     {"7103192746", "71 03 19/2746", "7103192746", "7103192746", false,
                      "Tuzemec nebo nový cizinec neprošel testem modulo 11", "7103192746"},
                     {"", "  /", "", "", true, "", ""},
                     {"12345", "12 34 5/", "12345", "12345", false, "Rodné číslo má chybnou délku", "12345"},
                 });
}

// The examples of each code; "today" is 15 March 2024.
TEST(Types, BirthNumberCodes) {
  TPinClock clock(2024, 3, 15);
  // The century depends on the length as well as on the year digits. Ten digits beginning with 04
  // mean 2004 here, but nine digits mean 1904, so the two rows with 29 February test 1904, a leap
  // year, and 1900, which was not one. The pinned year matters for the ten-digit rows.
  const struct {
    const char* Number;
    int Code;
  } cases[] = {
      {"7103192745", 0},  // a man born 1971, sum divisible by 11
      {"7103192746", 9},  // the same date, sum not divisible
      {"8551011238", 0},  // a woman (month + 50) born 1985
      {"0403150011", 0},  // born 2004: below the current year digits
      {"450101123", 0},   // nine digits, born 1945, no check digit
      {"4501011234", 1},  // the same nine followed by a tenth digit
      {"12345678", 1},
      {"12345678901", 1},
      {"71031927a5", 2},
      {"7192011238", 0},  // old foreigner below 95: (sum) mod 11 = last digit
      {"7192011237", 3},
      {"7196011339", 0},  // old foreigner from 95: whole sum divisible
      {"7196011338", 4},
      {"541301123", 5},   // nine digits with year digits 54: checked before the date
      {"710351123", 6},   // a new foreigner needs ten digits
      {"7103510012", 7},  // ... and no zeros at places 7 and 8
      {"451301123", 8},   // month 13
      {"456301123", 8},   // month 63
      {"452301123", 8},   // month + 20 is no month
      {"450100123", 8},   // day 0
      {"450431123", 8},   // 31 April
      {"040229123", 0},   // 29 February 1904
      {"000229123", 8},   // 1900 was no leap year
      {"905101123", 0},   // a woman born in January 1890
      {"200101123", 0},   // born 1 January 1920: nine digits are never of this century
      {"535101123", 0},   // the last year of nine digits
  };
  for (const auto& c : cases) EXPECT_EQ(qnBirthNumberCode(c.Number), c.Code) << c.Number;
  // Each error code has to have a message, and code 0, which means valid, has none.
  for (int code = 1; code <= 9; ++code) EXPECT_FALSE(qnBirthNumberMessage(code).empty()) << code;
  EXPECT_EQ(qnBirthNumberMessage(6), Cp("Nový cizinec s chybnou délkou reodného čísla"));
  EXPECT_EQ(qnBirthNumberMessage(0), "");
}

// --- independent oracles

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  // Empty lines are dropped, so the line counts checked later are counts of records only.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& Line, char Separator) {
  // Empty fields are kept, because the callers address the fields by position: "a||b" gives three
  // fields, the middle one empty.
  std::vector<std::string> f;
  std::string cur;
  for (char c : Line) {
    if (c == Separator) {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field has no separator after it and is added here, even when it is empty. A line with
  // n separators therefore always gives n + 1 fields.
  f.push_back(cur);
  return f;
}

TEST(Types, BirthNumbersAgreeWithStdnum) {
  // The oracle takes "today" from the system clock; ours is pinned to the
  // same day.
  const double now = qnSystemNow();
  TPinClock clock(qnYearOf(static_cast<int32_t>(now)), qnMonthOf(static_cast<int32_t>(now)),
                  qnDay(static_cast<int32_t>(now)));
  // This is read after pinning, so the text passed to the script names the very day the checker
  // uses.
  const std::string today = qnDateToStr(qnToday());
  const TQnProcessResult r =
      qnTestRun({"/usr/bin/python3", std::string(QN_SOURCE_DIR) + "/tests/gui/rc_oracle.py", "200000", "39", today});
  ASSERT_EQ(r.ExitCode, 0) << "python3-stdnum missing? (tools/setup.sh)";
  const std::vector<std::string> lines = Lines(r.Output);
  // The exact count makes sure that output cut short can't pass for agreement.
  ASSERT_EQ(lines.size(), 200000u);
  int valid = 0, wrong = 0;
  TQnType* rc = FindType("Rc");
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line, ' ');
    ASSERT_EQ(f.size(), 2u) << line;
    // The check works on this copy because it may rewrite its argument; f[0] keeps the original
    // digits for the failure report.
    std::string value = f[0], message;
    const bool ok = rc->Check(nullptr, value, message);
    valid += ok;
    // The counter goes up at every disagreement, but only the first 20 are printed. The order of
    // the two conditions matters: the increment must not be reached when both verdicts agree.
    if (ok != (f[1] == "1") && ++wrong <= 20)
      ADD_FAILURE() << f[0] << ": stdnum " << f[1] << ", code " << qnBirthNumberCode(f[0]);
  }
  EXPECT_EQ(wrong, 0);
  // Both verdicts occur in numbers.
  EXPECT_GT(valid, 20000);
  EXPECT_LT(valid, 180000);
}

TEST(Types, DatesAgreeWithPythonDatetime) {
  // The same day is passed to the script below as 20240315. The two have to be changed together,
  // because the suspicious-date warning depends on it.
  TPinClock clock(2024, 3, 15);
  const TQnProcessResult r =
      qnTestRun({"/usr/bin/python3", std::string(QN_SOURCE_DIR) + "/tests/gui/date_oracle.py", "20240315"});
  ASSERT_EQ(r.ExitCode, 0);
  const std::vector<std::string> lines = Lines(r.Output);
  // The loop over the lines would pass on little or no output, so a minimum number of lines is
  // required first.
  ASSERT_GT(lines.size(), 150000u);
  TQnType* date = FindType("Date");
  TQnType* dateTime = FindType("DateTime");
  const std::string warning = Cp("Podezřelé datum");
  int wrong = 0;
  // Each call names the aspect that differs. Every disagreement is counted for the final check,
  // and only the first 20 are reported.
  auto expect = [&](bool Same, const std::string& Line, const char* What) {
    if (!Same && ++wrong <= 20) ADD_FAILURE() << What << ": " << Line;
  };
  for (const std::string& line : lines) {
    // The fields are the kind, the input, whether it is valid and the stored form. A "D" line then
    // has the display and the warning flag; the other lines have the edit form, the display and
    // the warning flag.
    const std::vector<std::string> f = Fields(line, '|');
    const bool valid = f[2] == "1";
    // Every call rewrites its argument, so each gets its own copy of the input. The edit form is
    // compared for date-times only.
    std::string checked = f[1], message, display = f[1], edit = f[1], data = f[1];
    if (f[0] == "D") {
      ASSERT_EQ(f.size(), 6u) << line;
      const bool ok = date->Check(nullptr, checked, message);
      date->DataToDisplay(nullptr, display);
      date->EditToData(nullptr, data);
      expect(ok == valid, line, "date verdict");
      // The stored value is compared only for valid input, because a refused value is left as it
      // was typed.
      expect(!valid || checked == f[3], line, "date stored");
      expect(data == f[3], line, "date data");
      expect(display == (valid ? f[4] : " "), line, "date display");
      // An invalid date has the error text, a valid but suspicious one the warning, and any other
      // no message at all.
      expect(message == (!valid ? Cp("Chybné datum (RRRRMMDD)") : f[5] == "1" ? warning : ""), line, "date message");
    } else {
      ASSERT_EQ(f.size(), 7u) << line;
      const bool ok = dateTime->Check(nullptr, checked, message);
      dateTime->DataToDisplay(nullptr, display);
      dateTime->DataToEdit(nullptr, edit);
      dateTime->EditToData(nullptr, data);
      expect(ok == valid, line, "date-time verdict");
      expect(!valid || checked == f[3], line, "date-time stored");
      expect(data == f[3], line, "date-time data");
      expect(edit == f[4], line, "date-time edit");
      // As in the tables above, text that is no valid date-time displays as one blank.
      expect(display == (valid ? f[5] : " "), line, "date-time display");
      expect(message == (!valid ? Cp("Chybné datum a čas (RRRRMMDD HHMMSS)") : f[6] == "1" ? warning : ""), line,
             "date-time message");
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qn
