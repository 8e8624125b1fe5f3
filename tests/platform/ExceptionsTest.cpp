// Exception class names, parent names and the OS error text.
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "platform/rtl/rtlExceptions.h"

using namespace qn;

TEST(Exceptions, ClassAndParentNames) {
  // The entries hold references, so each exception keeps its real class instead of being sliced to
  // Exception. Binding the temporaries in this initializer keeps them alive as long as the array.
  // Exception, the root, names itself as its parent.
  struct { const Exception& e; const char* name; const char* parent; } cases[] = {
      {Exception("m"), "Exception", "Exception"},
      {EConvertError("m"), "EConvertError", "Exception"},
      {ERangeError("m"), "ERangeError", "EIntError"},
      {EZeroDivide("m"), "EZeroDivide", "EMathError"},
      {EInvalidOp("m"), "EInvalidOp", "EMathError"},
      {EOverflow("m"), "EOverflow", "EMathError"},
      {EOSError("m", 2), "EOSError", "Exception"},
      {EFOpenError("m"), "EFOpenError", "EStreamError"},
  };
  for (auto& c : cases) {
    EXPECT_STREQ(c.e.ClassName(), c.name);
    EXPECT_STREQ(c.e.ClassParentName(), c.parent) << c.name;
    EXPECT_STREQ(qnExceptionClassName(c.e), c.name);
    EXPECT_EQ(c.e.Message(), "m");
  }
  // An exception from outside this hierarchy has no class name of its own to report, so it reads
  // as "Exception".
  EXPECT_STREQ(qnExceptionClassName(std::runtime_error("x")), "Exception");
}

TEST(Exceptions, OSErrorCarriesCodeAndText) {
  try {
    // The code is passed in, so the result does not depend on the current errno. ENOENT is 2 on
    // Linux, hence "Code: 2." below.
    qnRaiseLastOSError(ENOENT);
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(e.Message().find("Code: 2."), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("No such file"), std::string::npos) << e.Message();
  }
}
