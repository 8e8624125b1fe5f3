// The built-in functions, called from bytecode as the compiler calls them.
#include <charconv>
#include <sstream>

#include <limits>

#include "platform/rtl/rtlExceptions.h"
#include "tests/engine/ExecFixture.h"
#include "tests/engine/FpcGolden.h"

using namespace qn;
using namespace qn::test;

namespace {

// One argument: a constant of a base type, or a string variable passed by
// reference (its final text comes back in TResult::Var).
struct TArg {
  std::uint8_t Base = btS32;
  std::int64_t I = 0;
  std::string S;
  long double R = 0;
  bool VarString = false;
};
TArg Arg(std::uint8_t Base, std::int64_t I, const std::string& S = std::string(), long double R = 0,
         bool VarString = false) {
  TArg a;
  a.Base = Base;
  a.I = I;
  a.S = S;
  a.R = R;
  a.VarString = VarString;
  return a;
}
TArg I32(std::int64_t V) { return Arg(btS32, V); }
TArg U8(std::int64_t V) { return Arg(btU8, V); }
// The detour through unsigned char keeps bytes above 127 positive where char is signed: the byte
// E8 becomes 232 and not -24.
TArg Chr(char C) { return Arg(btChar, static_cast<unsigned char>(C)); }
TArg Str(const std::string& S) { return Arg(btString, 0, S); }
TArg Ext(long double R) { return Arg(btExtended, 0, "", R); }
TArg VarStr(const std::string& S) { return Arg(btString, 0, S, 0, true); }

struct TResult {
  bool Ok = false;
  std::uint8_t Error = 0;
  std::string Param;
  std::int64_t I = 0;
  std::string S;
  long double R = 0;
  std::string Var;
  std::string Listing;
};

// Runs Name(Args) in a fresh interpreter; ResultBase 0xFF for a procedure.
TResult CallBuiltin(const std::string& Name, std::uint8_t ResultBase, const std::vector<TArg>& Args) {
  TProgram p;
  const std::uint32_t proc = p.External(Name);
  const std::uint32_t result = p.Var(p.Type(ResultBase == 0xFF ? static_cast<std::uint8_t>(btS32) : ResultBase));
  TCode c;
  std::uint32_t var = 0xFFFFFFFF;
  std::uint32_t local = 0;
  // Arguments go on the stack from last to first, so the first parameter ends on top, just under
  // the result slot. For COPY(s, 2, 1) the count is L(0), the index L(1), s L(2) and the result
  // L(3). The test i-- > 0 stops the unsigned counter before it can wrap into the body, also for
  // an empty list.
  for (std::size_t i = Args.size(); i-- > 0;) {
    const TArg& a = Args[i];
    if (a.VarString) {
      var = p.Var(p.Type(btString));
      c.Assign(G(var), p.Str(a.S));
      c.PushType(p.Type(btPointer)).SetPtr(L(local++), G(var));
      continue;
    }
    c.PushType(p.Type(a.Base));
    if (a.Base == btString) c.Assign(L(local), p.Str(a.S));
    else if (a.Base == btExtended) c.Assign(L(local), p.Real(btExtended, a.R));
    else c.Assign(L(local), p.Int(a.Base, a.I));
    ++local;
  }
  if (ResultBase != 0xFF) c.PushType(p.Type(ResultBase));
  c.Call(proc);
  // Counting the result slot in local makes the loop below pop it with the arguments: a function
  // with three arguments needs four pops, a procedure with three needs three.
  if (ResultBase != 0xFF) c.Assign(G(result), L(local++));
  for (std::uint32_t i = 0; i < local; ++i) c.Pop();
  c.Ret();
  p.SetMain(p.Proc(c));
  TScExec exec;
  TResult r;
  r.Listing = p.Listing();
  if (!exec.LoadBytecode(p.Bytecode())) {
    // ADD_FAILURE is used because the fatal gtest macros need a function that returns void; the
    // caller gets a result with Ok false.
    ADD_FAILURE() << Name << " does not load: " << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
    return r;
  }
  r.Ok = exec.RunLoop();
  r.Error = exec.ExceptionCode;
  r.Param = exec.ExceptionParam;
  // The globals are read after a failed run as well; StrGetAndStrSet relies on this to see that a
  // refused STRSET left its string alone.
  TScValueRec* cell = exec.Globals.ItemAt(result);
  bool ok = false;
  if (ResultBase == btString) r.S = ScStringOf(cell);
  else if (ResultBase == btExtended) r.R = ScGetExtended(cell);
  else if (ResultBase != btVariant) r.I = ScValueToInt64(cell, ok);
  if (var != 0xFFFFFFFF) r.Var = ScStringOf(exec.Globals.ItemAt(var));
  return r;
}

// Splits at each bar and keeps empty fields: "POS||abc|0" gives POS, an empty string, abc and 0.
// The last piece is added after the loop, so even an empty line yields one field and f[0] exists.
std::vector<std::string> Fields(const std::string& Line) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (std::size_t bar = Line.find('|'); bar != std::string::npos; bar = Line.find('|', start)) {
    f.push_back(Line.substr(start, bar - start));
    start = bar + 1;
  }
  f.push_back(Line.substr(start));
  return f;
}

std::int64_t ToInt(const std::string& S) {
  std::int64_t v = 0;
  std::from_chars(S.data(), S.data() + S.size(), v);
  return v;
}

}  // namespace

// Each golden line holds the name of a built-in, its arguments and the expected value, parted by
// bars; COPY|abcdef|2|3|bcd would call COPY('abcdef', 2, 3) and compare with bcd. Functions are
// judged by their result, INSERT and DELETE by the variable they change.
TEST(Builtins, AgreeWithFreePascal) {
  const std::vector<std::string> lines = FpcGoldenLines("BuiltinsGolden");
  // A floor on the number of lines, so that an empty or cut-off golden file cannot pass by leaving
  // the loop with nothing to compare.
  ASSERT_GT(lines.size(), 300u);
  for (const std::string& line : lines) {
    const std::vector<std::string> f = Fields(line);
    TResult r;
    std::string expected;
    if (f[0] == "ROUND" || f[0] == "TRUNC") {
      long double x = 0;
      std::from_chars(f[1].data(), f[1].data() + f[1].size(), x);
      r = CallBuiltin(f[0], btS32, {Ext(x)});
      EXPECT_EQ(r.I, ToInt(f[2])) << line;
    } else if (f[0] == "COPY") {
      r = CallBuiltin("COPY", btString, {Str(f[1]), I32(ToInt(f[2])), I32(ToInt(f[3]))});
      EXPECT_EQ(r.S, f[4]) << line;
    } else if (f[0] == "POS") {
      r = CallBuiltin("POS", btS32, {Str(f[1]), Str(f[2])});
      EXPECT_EQ(r.I, ToInt(f[3])) << line;
    } else if (f[0] == "INSERT") {
      r = CallBuiltin("INSERT", 0xFF, {Str(f[1]), VarStr(f[2]), I32(ToInt(f[3]))});
      EXPECT_EQ(r.Var, f[4]) << line;
    } else if (f[0] == "DELETE") {
      r = CallBuiltin("DELETE", 0xFF, {VarStr(f[1]), I32(ToInt(f[2])), I32(ToInt(f[3]))});
      EXPECT_EQ(r.Var, f[4]) << line;
    } else {
      ADD_FAILURE() << "unknown line " << line;
      // Skips the check of r.Ok, which would report the same line twice because no call was made.
      continue;
    }
    EXPECT_TRUE(r.Ok) << line << ": error " << int(r.Error);
  }
}

// The plain case functions change ASCII letters and leave byte E8 alone, while the ANSI ones map
// E8 to C8 and 9A to 8A and back. TRIM removes spaces but stops at a tab. A PAD width below the
// text length, or a negative one, returns the text uncut.
TEST(Builtins, StringFunctions) {
  // FLOATTOSTR writes twelve decimals from 18 significant digits: 123456789.123456789 uses nine on
  // each side of the point and ends in three zeros, and 999999999999999999.5 rounds up to 1
  // followed by 18 zeros. A value that rounds to zero loses its minus sign. In the byte strings, a
  // hex digit right after a hex escape would join the escape.
  struct {
    const char* name;
    std::vector<TArg> args;
    const char* result;
  } cases[] = {
      {"INTTOSTR", {I32(-42)}, "-42"},
      {"UPPERCASE", {Str("ab\xE8z")}, "AB\xE8Z"},
      {"LOWERCASE", {Str("AB\xC8Z")}, "ab\xC8z"},
      {"ANSIUPPERCASE", {Str("ab\xE8\x9Az")}, "AB\xC8\x8AZ"},
      {"ANSILOWERCASE", {Str("AB\xC8\x8AZ")}, "ab\xE8\x9Az"},
      {"TRIM", {Str("  a b \t ")}, "a b \t"},
      {"TRIM", {Str("   ")}, ""},
      {"PADL", {Str("abc"), I32(5)}, "  abc"},
      {"PADL", {Str("abc"), I32(2)}, "abc"},
      {"PADR", {Str("abc"), I32(5)}, "abc  "},
      {"PADZ", {Str("42"), I32(5)}, "00042"},
      {"PADZ", {Str("42"), I32(-5)}, "42"},
      {"REPLICATE", {Chr('x'), I32(3)}, "xxx"},
      {"STRINGOFCHAR", {Chr('-'), I32(0)}, ""},
      {"FLOATTOSTR", {Ext(2.5)}, "2.500000000000"},
      {"FLOATTOSTR", {Ext(-0.5)}, "-0.500000000000"},
      {"FLOATTOSTR", {Ext(0)}, "0.000000000000"},
      {"FLOATTOSTR", {Ext(-1e-20)}, "0.000000000000"},
      {"FLOATTOSTR", {Ext(1234567.125)}, "1234567.125000000000"},
      {"FLOATTOSTR", {Ext(1.0L / 3)}, "0.333333333333"},
      {"FLOATTOSTR", {Ext(123456789.123456789L)}, "123456789.123456789000"},
      // More integer digits than the 18 significant ones: still fixed-point.
      {"FLOATTOSTR", {Ext(1e20L)}, "100000000000000000000.000000000000"},
      {"FLOATTOSTR", {Ext(-2.5e19L)}, "-25000000000000000000.000000000000"},
      {"FLOATTOSTR", {Ext(999999999999999999.5L)}, "1000000000000000000.000000000000"},
      {"EXCEPTIONTOSTRING", {U8(12), Str("")}, "Type Mismatch"},
      {"EXCEPTIONTOSTRING", {U8(23), Str("custom")}, "custom"},
  };
  for (const auto& c : cases) {
    const TResult r = CallBuiltin(c.name, btString, c.args);
    EXPECT_TRUE(r.Ok) << c.name << ": error " << int(r.Error);
    EXPECT_EQ(r.S, c.result) << c.name;
  }
}

TEST(Builtins, AnsiCaseAgreesWithPythonCodec) {
  // Python's cp1250 codec decides what the upper and lower case of every
  // letter of the code page are.
  std::string all;
  for (int b = 32; b < 256; ++b) all += static_cast<char>(b);
  // Python prints two rows of 224 numbers, upper case first. A byte without a character decodes to
  // the replacement mark, which cp1250 cannot encode, so conv falls back to the original byte; the
  // same happens to a letter whose partner is outside the page. The length test keeps letters
  // whose other case is more than one character.
  FILE* p = popen("/usr/bin/python3 -c \"import sys\n"
                  "s = bytes(range(32, 256)).decode('cp1250', errors='replace')\n"
                  "def conv(t):\n"
                  "  out = []\n"
                  "  for ch, orig in zip(t, range(32, 256)):\n"
                  "    try:\n"
                  "      b = ch.encode('cp1250')\n"
                  "      out.append(b[0] if len(b) == 1 else orig)\n"
                  "    except UnicodeEncodeError: out.append(orig)\n"
                  "  return out\n"
                  "u = [c.upper() if len(c.upper()) == 1 else c for c in s]\n"
                  "l = [c.lower() if len(c.lower()) == 1 else c for c in s]\n"
                  "print(' '.join(map(str, conv(u))))\n"
                  "print(' '.join(map(str, conv(l))))\"",
                  "r");
  ASSERT_NE(p, nullptr);
  std::string upper, lower;
  for (std::string* row : {&upper, &lower}) {
    for (int i = 0; i < 224; ++i) {
      int v = 0;
      ASSERT_EQ(fscanf(p, "%d", &v), 1);
      *row += static_cast<char>(v);
    }
  }
  pclose(p);
  const TResult u = CallBuiltin("ANSIUPPERCASE", btString, {Str(all)});
  const TResult l = CallBuiltin("ANSILOWERCASE", btString, {Str(all)});
  for (int i = 0; i < 224; ++i) {
    // Letters that have no single-byte partner in the code page (sharp s,
    // y with diaeresis) stay as they are on both sides.
    EXPECT_EQ(static_cast<unsigned char>(u.S[i]), static_cast<unsigned char>(upper[i])) << "upper of byte " << i + 32;
    EXPECT_EQ(static_cast<unsigned char>(l.S[i]), static_cast<unsigned char>(lower[i])) << "lower of byte " << i + 32;
  }
}

// STRTOINT wants the whole text to be a number, so 12a gives -1 and not 12, and a dollar sign
// marks hex: $7F is 7 * 16 + 15 = 127. INT cuts toward zero, which takes -3.7 to -3.
TEST(Builtins, NumberFunctions) {
  EXPECT_EQ(CallBuiltin("STRTOINT", btS32, {Str("12a")}).I, -1);
  EXPECT_EQ(CallBuiltin("STRTOINT", btS32, {Str("$7F")}).I, 127);
  EXPECT_EQ(CallBuiltin("STRTOINTDEF", btS32, {Str("x"), I32(9)}).I, 9);
  EXPECT_EQ(CallBuiltin("LENGTH", btS32, {Str("abcd")}).I, 4);
  EXPECT_EQ(CallBuiltin("SQRT", btExtended, {Ext(2.25)}).R, 1.5L);
  EXPECT_EQ(CallBuiltin("ABS", btExtended, {Ext(-3)}).R, 3.0L);
  EXPECT_EQ(CallBuiltin("INT", btExtended, {Ext(-3.7L)}).R, -3.0L);
  EXPECT_EQ(CallBuiltin("PI", btExtended, {}).R, 3.1415926535897932385L);
  EXPECT_EQ(CallBuiltin("SIN", btExtended, {Ext(0)}).R, 0.0L);
  EXPECT_EQ(CallBuiltin("COS", btExtended, {Ext(0)}).R, 1.0L);
  // STRTOFLOAT skips leading blanks and takes a sign, a bare fraction and an exponent. Text that
  // does not parse to its end gives 0 with no error raised, and so do nan and numbers out of
  // range: the 80-bit extended type ends near 1.19e4932, which -1e4933 exceeds in magnitude.
  struct {
    const char* text;
    long double value;
  } floats[] = {{"2.5", 2.5L}, {"-1.25e2", -125.0L}, {"  7", 7.0L}, {"+.5", 0.5L}, {"1E-3", 0.001L},
                {"1,5", 0.0L}, {"abc", 0.0L},         {"", 0.0L},    {"1.5x", 0.0L}, {"nan", 0.0L},
                {"1e5000", 0.0L}, {"-1e4933", 0.0L}};
  for (const auto& f : floats) {
    const TResult r = CallBuiltin("STRTOFLOAT", btExtended, {Str(f.text)});
    EXPECT_TRUE(r.Ok) << f.text;
    EXPECT_EQ(r.R, f.value) << f.text;
  }
}

// Covers the root of a negative number, NaN or too large a value turned into an integer, and the
// sine of infinity. 1e19 is just past the signed 64-bit limit of about 9.22e18.
TEST(Builtins, RealFaultsBecomeCustomErrors) {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  struct {
    const char* name;
    long double x;
  } cases[] = {{"SQRT", -1}, {"ROUND", nan}, {"TRUNC", nan}, {"ROUND", 1e19L}, {"TRUNC", -1e30L},
               {"SIN", std::numeric_limits<long double>::infinity()}};
  for (const auto& c : cases) {
    // The first letter picks the result type: SQRT and SIN return an Extended, ROUND and TRUNC an
    // integer. A case added here has to fit that pattern.
    const TResult r = CallBuiltin(c.name, c.name[0] == 'S' ? btExtended : btS32, {Ext(c.x)});
    EXPECT_FALSE(r.Ok) << c.name << " " << static_cast<double>(c.x);
    EXPECT_EQ(r.Error, erCustomError) << c.name;
    EXPECT_EQ(r.Param, "Floating Point Exception") << c.name;
  }
}

// String positions count from 1, so 2 in abc is b and 0 is out of range. STRGET takes the string
// first, STRSET takes it last, after the character and the index. Both raise a custom error of
// their own, whereas DELETE on a non-string fails as a call that could not be made.
TEST(Builtins, StrGetAndStrSet) {
  TResult r = CallBuiltin("STRGET", btChar, {VarStr("abc"), I32(2)});
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.I, 'b');
  r = CallBuiltin("STRGET", btChar, {VarStr("abc"), I32(0)});
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Error, erCustomError) << "not 17: the built-in raised its own error";
  EXPECT_EQ(r.Param, "Out Of String Range");
  r = CallBuiltin("STRSET", 0xFF, {Chr('X'), I32(3), VarStr("abc")});
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Var, "abX");
  r = CallBuiltin("STRSET", 0xFF, {Chr('X'), I32(0), VarStr("abc")});
  EXPECT_EQ(r.Error, erCustomError);
  EXPECT_EQ(r.Param, "Out Of String Range");
  EXPECT_EQ(r.Var, "abc");
  r = CallBuiltin("STRSET", 0xFF, {Chr('X'), I32(1), I32(5)});
  EXPECT_EQ(r.Param, "Invalid Type");
  r = CallBuiltin("DELETE", 0xFF, {I32(5), I32(1), I32(1)});
  EXPECT_EQ(r.Error, erCouldNotCallProc) << "DELETE of a non-string";
  r = CallBuiltin("SETLENGTH", 0xFF, {VarStr("abcdef"), I32(2)});
  EXPECT_EQ(r.Var, "ab");
  r = CallBuiltin("SETLENGTH", 0xFF, {VarStr("ab"), I32(4)});
  EXPECT_EQ(r.Var.size(), 4u);
  EXPECT_EQ(r.Var.substr(0, 2), "ab");
}

// A suite of its own, because gtest does not allow TEST and TEST_F under one suite name.
class BuiltinsInScript : public ExecFixture {};

TEST_F(BuiltinsInScript, AssignedAndVariants) {
  const std::uint32_t v = Prog.Var(Prog.Type(btVariant));
  const std::uint32_t vt = Prog.Var(Prog.Type(btU8));
  const std::uint32_t notNull = Prog.Var(Prog.Type(btU8));
  const std::uint32_t vt2 = Prog.Var(Prog.Type(btU8));
  const std::uint32_t s64 = Prog.Type(btS64);
  const std::uint32_t varGetType = Prog.External("VARGETTYPE");
  const std::uint32_t null = Prog.External("NULL");
  const std::uint32_t assigned = Prog.External("!ASSIGNED");
  const std::uint32_t ptr = Prog.Type(btPointer);
  TCode c;
  // v := Int64(5); vt := VarGetType(v)
  c.Assign(G(v), Prog.Int(btS64, 5));
  // VARGETTYPE gets a pointer to v in L(0) and its answer lands in L(1). The two pops drop both,
  // so the next sequence starts at L(0) again.
  c.PushType(ptr).SetPtr(L(0), G(v)).PushType(Prog.Type(btU8)).Call(varGetType).Assign(G(vt), L(1)).Pop().Pop();
  // notNull := Assigned('x')
  c.PushType(Prog.Type(btString)).Assign(L(0), Prog.Str("x")).PushType(Prog.Type(btU8)).Call(assigned);
  c.Assign(G(notNull), L(1)).Pop().Pop();
  // v := Null; vt2 := VarGetType(v)
  c.PushVar(G(v)).Call(null).Pop();
  c.PushType(ptr).SetPtr(L(0), G(v)).PushType(Prog.Type(btU8)).Call(varGetType).Assign(G(vt2), L(1)).Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  (void)s64;
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(vt)->Data.U8, 2) << "vtU64";
  EXPECT_EQ(Global(notNull)->Data.U8, 1);
  EXPECT_EQ(Global(vt2)->Data.U8, 0) << "vtNull";
}

// An argument or a result slot of the wrong type refuses the call with erCouldNotCallProc. An
// integer is acceptable to !ASSIGNED, and 0 counts as not assigned.
TEST(Builtins, CallsThatFail) {
  EXPECT_EQ(CallBuiltin("VARGETTYPE", btU8, {I32(5)}).Error, erCouldNotCallProc) << "not a Variant";
  EXPECT_EQ(CallBuiltin("!ASSIGNED", btU8, {Ext(1)}).Error, erCouldNotCallProc) << "an Extended";
  EXPECT_EQ(CallBuiltin("!ASSIGNED", btU8, {I32(0)}).I, 0);
  EXPECT_EQ(CallBuiltin("NULL", btS32, {}).Error, erCouldNotCallProc) << "result not a Variant";
}

TEST_F(BuiltinsInScript, DynamicArrays) {
  const std::uint32_t arrType = Prog.Array(Prog.Type(btString));
  const std::uint32_t arr = Prog.Var(arrType);
  const std::uint32_t len = Prog.Var(Prog.Type(btS32));
  const std::uint32_t set = Prog.External("SETARRAYLENGTH", " !V -1 @LENGTH ", true);
  const std::uint32_t get = Prog.External("GETARRAYLENGTH", " !V -1", true);
  TCode c;
  // SetArrayLength(arr, 3), as the compiler writes an array constructor.
  c.PushType(Prog.Type(btS32)).Assign(L(0), Prog.Int(btS32, 3)).PushVar(G(arr)).Call(set).Pop().Pop();
  c.Assign(Elem(G(arr), 2), Prog.Str("last"));
  c.PushType(Prog.Type(btPointer)).SetPtr(L(0), G(arr)).PushType(Prog.Type(btS32)).Call(get);
  c.Assign(G(len), L(1)).Pop().Pop().Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(len)->Data.S32, 3);
  EXPECT_EQ(ScStringOf((*Global(arr)->Data.Block)[2]), "last");
}

TEST_F(BuiltinsInScript, ExceptionStateFunctions) {
  const std::uint32_t u8 = Prog.Type(btU8);
  const std::uint32_t inside = Prog.Var(u8);
  const std::uint32_t after = Prog.Var(u8);
  const std::uint32_t param = Prog.Var(Prog.Type(btString));
  const std::uint32_t raise = Prog.External("RAISEEXCEPTION");
  const std::uint32_t type = Prog.External("EXCEPTIONTYPE");
  const std::uint32_t text = Prog.External("EXCEPTIONPARAM");
  TCode c;
  c.Try("", "except", "", "end");
  // RaiseException(erCustomError, 'my text'): the first parameter on top.
  c.PushType(Prog.Type(btString)).Assign(L(0), Prog.Str("my text")).PushType(u8).Assign(L(1), Prog.Int(btU8, 23));
  // The call raises, so control goes to the except label, and the pops and EndTry(0) here serve
  // the path without an error. The handler addresses its first push as L(0), which works because
  // the two arguments are gone from the stack by then.
  c.Call(raise).Pop().Pop().EndTry(0).Label("except");
  c.PushType(u8).Call(type).Assign(G(inside), L(0)).Pop();
  c.PushType(Prog.Type(btString)).Call(text).Assign(G(param), L(0)).Pop();
  c.EndTry(2).Label("end");
  c.PushType(u8).Call(type).Assign(G(after), L(0)).Pop().Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(inside)->Data.U8, erCustomError);
  EXPECT_EQ(ScStringOf(Global(param)), "my text");
  EXPECT_EQ(Global(after)->Data.U8, 0);
}

TEST_F(BuiltinsInScript, RaiseLastExceptionReRaisesWithoutASecondCallback) {
  const std::uint32_t fails = Prog.External("FAILS");
  const std::uint32_t reraise = Prog.External("RAISELASTEXCEPTION");
  // The lambda spells out its return type because a body that only throws would deduce void.
  Exec.RegisterNativeProc("FAILS",
                          [](TScExec*, TScProcRec*, TScValueList*, TScValueList*) -> bool {
                            throw Exception("host failure");
                          },
                          0, 0);
  int callbacks = 0;
  Exec.OnException = [&](TScExec*, std::uint8_t, const std::string&, std::exception_ptr, std::uint32_t,
                         std::uint32_t) { ++callbacks; };
  TCode c;
  c.Try("", "except", "", "end").Call(fails).EndTry(0).Label("except").Call(reraise).EndTry(2).Label("end").Ret();
  Prog.SetMain(Prog.Proc(c));
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erException);
  EXPECT_EQ(Exec.ExceptionParam, "host failure");
  EXPECT_TRUE(Exec.ExceptionObject) << "the exception object travels with the re-raise";
  // The position depends on the code emitted ahead of the call to FAILS, so adding an instruction
  // before it changes this number.
  EXPECT_EQ(Exec.ExceptionPos, 22u) << "the place of the first raise";
  EXPECT_EQ(callbacks, 1);
}
