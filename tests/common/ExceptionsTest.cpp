// QnException levels, criticality, and the script functions qnError/qnCheck.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "qn/common/qnExceptions.h"

using namespace qn;

namespace {

using TLevels = std::vector<std::pair<std::string, std::string>>;

// Flattens the levels into (class name, message) pairs, index 0 being the exception itself, so
// that a single comparison checks count, order and texts at once.
TLevels Levels(const QnException& E) {
  TLevels levels;
  for (int i = 0; i < E.LevelCount(); ++i) levels.emplace_back(E.LevelClassName(i), E.LevelMessage(i));
  return levels;
}

}  // namespace

// An inner error adds one level, but an inner QnException adds a level named "Exception" with its
// message and then all of its own levels, so wrapping "M" gives three in total. A standard
// exception is listed under "Exception", not under its C++ class name.
TEST(QnExceptionLevels, WhatEachKindOfInnerErrorAdds) {
  const EConvertError convert("bad number");
  const std::runtime_error standard("from the library");
  const QnException plain("M", nullptr, false);
  struct {
    const char* name;
    const std::exception* inner;
    TLevels expected;
  } cases[] = {
      {"nothing wrapped", nullptr, {{"QnException", "outer"}}},
      {"error of another class", &convert, {{"QnException", "outer"}, {"EConvertError", "bad number"}}},
      {"standard exception", &standard, {{"QnException", "outer"}, {"Exception", "from the library"}}},
      {"QnException", &plain, {{"QnException", "outer"}, {"Exception", "M"}, {"QnException", "M"}}},
  };
  for (const auto& c : cases) {
    const QnException e("outer", c.inner, false);
    EXPECT_EQ(Levels(e), c.expected) << c.name;
    EXPECT_EQ(std::string(e.what()), "outer") << c.name;
  }
}

// Here r holds two levels, M2 and M3. q puts M1 first, then "Exception" with M2 for the wrapped r,
// then r's own two, which makes four with M2 appearing twice.
TEST(QnExceptionLevels, FourLevelsOfTwoNestedWrappers) {
  const EZeroDivide ex("M3");
  const QnException r("M2", &ex, false);
  const QnException q("M1", &r, false);
  const TLevels expected = {{"QnException", "M1"}, {"Exception", "M2"}, {"QnException", "M2"}, {"EZeroDivide", "M3"}};
  EXPECT_EQ(Levels(q), expected);
}

// The result is true when either the flag passed in or the wrapped QnException is critical, so a
// wrapper passing false cannot clear it. An inner error of another class contributes nothing.
TEST(QnExceptionLevels, CriticalityOnlySpreadsOutwards) {
  const QnException critical("inner", nullptr, true);
  const QnException calm("inner", nullptr, false);
  const EConvertError other("x");
  EXPECT_TRUE(QnException("w", &critical, false).Critical());
  EXPECT_TRUE(QnException("w", &calm, true).Critical());
  EXPECT_FALSE(QnException("w", &calm, false).Critical());
  EXPECT_FALSE(QnException("w", &other, false).Critical());
  // Through two wrappers that do not ask for it.
  const QnException middle("middle", &critical, false);
  EXPECT_TRUE(QnException("outer", &middle, false).Critical());
}

TEST(QnExceptionLevels, IndexOutsideTheLevelsIsARangeError) {
  const EConvertError inner("x");
  const QnException e("M", &inner, false);
  // Fatal on purpose: index 2 is the first one past the end only while there are exactly two
  // levels.
  ASSERT_EQ(e.LevelCount(), 2);
  EXPECT_THROW(e.LevelMessage(2), ERangeError);
  EXPECT_THROW(e.LevelClassName(2), ERangeError);
  EXPECT_THROW(e.LevelMessage(-1), ERangeError);
  EXPECT_THROW(e.LevelClassName(-1), ERangeError);
}

TEST(QnExceptionLevels, AddLevelAppendsAtTheEnd) {
  QnException e("M", nullptr, false);
  e.AddLevel("EFirst", "one");
  e.AddLevel("ESecond", "two");
  const TLevels expected = {{"QnException", "M"}, {"EFirst", "one"}, {"ESecond", "two"}};
  EXPECT_EQ(Levels(e), expected);
}

// Control characters count as blank too, as \x01 and \x1f show, and a legend alone does not make
// qnCheck raise.
TEST(QnErrorAndCheck, BlankTextsRaiseNothing) {
  for (const char* blank : {"", "   ", "\t\r\n ", "\x01\x1f"}) {
    EXPECT_NO_THROW(qnError(blank)) << "qnError of a blank text";
    EXPECT_NO_THROW(qnCheck("Save", blank)) << "qnCheck of a blank error code";
  }
}

TEST(QnErrorAndCheck, QnErrorRaisesAPlainExceptionWithTheTrimmedText) {
  for (const char* text : {"  x  ", "x", "\tx\r\n"}) {
    try {
      qnError(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "x");
      EXPECT_STREQ(e.ClassName(), "Exception");
      // The handler also accepts classes derived from Exception, so the class name and this cast
      // are what rule out a QnException.
      EXPECT_EQ(dynamic_cast<const QnException*>(&e), nullptr);
    }
  }
}

// Blanks matter only in deciding whether to raise: " E1 " keeps its spaces in the message, and an
// empty legend still leaves the space before the colon.
TEST(QnErrorAndCheck, QnCheckRaisesAQnExceptionWithTheUntrimmedCode) {
  struct {
    const char* legend;
    const char* code;
    const char* message;
  } cases[] = {
      {"Save", "E1", "Error on operation Save:\r\nE1"},
      {"Save", " E1 ", "Error on operation Save:\r\n E1 "},
      {"", "x", "Error on operation :\r\nx"},
  };
  for (const auto& c : cases) {
    try {
      qnCheck(c.legend, c.code);
      ADD_FAILURE() << "no exception for " << c.code;
    } catch (const QnException& e) {
      EXPECT_EQ(e.Message(), c.message);
      // The line break inside the message does not split it into two levels.
      EXPECT_EQ(e.LevelCount(), 1);
      EXPECT_FALSE(e.Critical());
    }
  }
}
