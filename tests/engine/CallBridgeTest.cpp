// The call bridge: registration, binding against the mode text, every
// parameter kind both ways, results, refusals and write-back on exceptions.
#include <stdexcept>

#include "platform/rtl/rtlExceptions.h"
#include "tests/engine/BridgeFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

class CallBridge : public BridgeFixture {};

// Shared by the tests of this process, so a test resets it before it counts. Join, Bump and
// SetChar raise it; zero after a run proves that the routine was not entered.
int Calls = 0;

std::string Join(std::int32_t A, const std::string& B, std::uint16_t C) {
  ++Calls;
  return std::to_string(A) + B + std::to_string(C);
}

// Every parameter is changed, so a value that is not written back shows up in the test. W gets a
// letter outside ASCII.
void Bump(std::int32_t& A, std::string& S, double& D, std::int64_t& I, std::u16string& W) {
  ++Calls;
  A += 1;
  S += "!";
  D *= 2;
  I = I * 3;
  W += u"\u010D";
}

Variant Echo(const Variant& V) { return V; }
void MakeNull(Variant& V) { V = Variant::Null(); }
// 40000 is above 32767, so a Word handled as a signed 16-bit value would come back negative.
void MakeWord(Variant& V) { V = Variant::Word(40000); }

std::int32_t Sum(std::span<const std::int32_t> A) {
  std::int32_t s = 0;
  for (std::int32_t x : A) s += x;
  return s;
}
// A span of non-const elements stands for a var open array: the elements can change, the length
// cannot. Grow takes a vector by reference and so can change the length too.
void DoubleAll(std::span<std::int32_t> A) {
  for (std::int32_t& x : A) x *= 2;
}
void Grow(std::vector<float>& A) {
  A.resize(10);
  A[9] = 1.5f;
}
std::int32_t Count(std::vector<std::string> A) { return static_cast<std::int32_t>(A.size()); }

#pragma pack(push, 1)
struct TPacked {
  char C;
  std::int32_t I;
};
#pragma pack(pop)

}  // namespace

namespace qn {
// The macro is used inside namespace qn, which is why the unnamed namespace closes before it and
// opens again after.
QN_SC_RECORD(TPacked);
}

namespace {

// Both fields change before the throw, so the test can tell whether the bridge writes a var record
// back when the routine does not return normally.
void ChangeThenThrow(TPacked& R) {
  R.C = 'z';
  R.I = 77;
  throw EConvertError("bad record");
}
std::uint32_t ImageSize(const TScRecordImage& R) { return static_cast<std::uint32_t>(R.Bytes.size()); }
void TouchImage(TScRecordImage& R) {
  R.Bytes[0] = 9;
  // The string field begins at offset 5, after a one-byte field and a four-byte integer.
  R.WriteString(5, "new");
}

// Gives "type:value;" for each element, with no value for a type the switch does not know.
// Integers are held in the element itself; strings, variants and extended numbers are reached
// through a pointer. to_string writes six decimals, hence 0.500000 for 0.5.
std::string DescribeArgs(std::span<const TVarRec> A) {
  std::string s;
  for (const TVarRec& r : A) {
    s += std::to_string(r.VType) + ":";
    switch (r.VType) {
      case vtInteger: s += std::to_string(r.VInteger); break;
      case vtAnsiString: s += *r.VAnsiString; break;
      case vtVariant: s += r.VVariant->IsNull() ? "null" : "?"; break;
      case vtExtended: s += std::to_string(static_cast<double>(*r.VExtended)); break;
      default: break;
    }
    s += ";";
  }
  return s;
}

void SetChar(char& C) {
  ++Calls;
  C = 'x';
}

// Exec is supplied by the bridge and does not appear in the script's declaration, which has the
// one parameter A. The -1 marks an interpreter that did not arrive.
std::int32_t WithExec(TScExec* Exec, std::int32_t A) { return Exec ? A + 1 : -1; }

TEST_F(CallBridge, FunctionWithValuesAndStringResult) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Join>, "JOIN", ccRegister));
  // The true says that the routine has a result, each false that a parameter goes by value. The
  // number returned is that of the global which receives the result, here -5x65535.
  const std::int64_t r = CallExternal("JOIN", Modes(true, {false, false, false}), Prog.Type(btString),
                                      {{Prog.Type(btS32), Prog.Int(btS32, -5)},
                                       {Prog.Type(btString), Prog.Str("x")},
                                       {Prog.Type(btU16), Prog.Int(btU16, 65535)}});
  Calls = 0;
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Calls, 1);
  EXPECT_EQ(ScStringOf(Global(static_cast<std::uint32_t>(r))), "-5x65535");
}

TEST_F(CallBridge, VarParametersAreWrittenBack) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Bump>, "BUMP", ccStdCall));
  const std::uint32_t a = Prog.Var(Prog.Type(btS32));
  const std::uint32_t s = Prog.Var(Prog.Type(btString));
  const std::uint32_t d = Prog.Var(Prog.Type(btDouble));
  const std::uint32_t i = Prog.Var(Prog.Type(btS64));
  const std::uint32_t w = Prog.Var(Prog.Type(btWideString));
  TCode init;
  // w is left out and so starts empty; after the call it holds just the added letter. The 64-bit
  // value has bits in both halves, and tripling 0x100000001 gives 0x300000003, so a lost high word
  // would be noticed.
  init.Assign(G(a), Prog.Int(btS32, 41)).Assign(G(s), Prog.Str("hi")).Assign(G(d), Prog.Real(btDouble, 1.25));
  init.Assign(G(i), Prog.Int(btS64, 0x100000001LL));
  const std::uint32_t proc = Prog.External("BUMP", Modes(false, {true, true, true, true, true}), true);
  CallProc(proc, -1,
           {{0, G(a), true}, {0, G(s), true}, {0, G(d), true}, {0, G(i), true}, {0, G(w), true}}, &init);
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(a)->Data.S32, 42);
  EXPECT_EQ(ScStringOf(Global(s)), "hi!");
  EXPECT_EQ(Global(d)->Data.Double, 2.5);
  EXPECT_EQ(Global(i)->Data.S64, 0x300000003LL);
  EXPECT_EQ(ScWideStringOf(Global(w)), u"\u010D");
  EXPECT_EQ(Global(a)->RefCount, 0u) << "no by-reference mark is left in the count";
}

TEST_F(CallBridge, BindingComparesTheModeText) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Bump>, "BUMP", ccRegister));
  // The declaration says by value where the routine takes var.
  const std::uint32_t proc = Prog.External("BUMP", Modes(false, {true, false, true, true, true}), true);
  // No arguments are needed, since the load already fails: the import is refused when declaration
  // and routine disagree, before any code runs.
  CallProc(proc, -1, {});
  EXPECT_FALSE(Load());
  EXPECT_EQ(Exec.ExceptionCode, erCannotImport);
  EXPECT_EQ(Exec.ExceptionParam, "BUMP");

  std::string why;
  // The comparison can also be called directly on a signature. It looks at the kind of routine as
  // well as the parameters, and the reason text is optional, as the last call shows.
  EXPECT_FALSE(ScModesMatch(ScNative<&Join>.Sig, Modes(false, {false, false, false}), &why));
  EXPECT_EQ(why, "the routine is a function, the declaration a procedure");
  EXPECT_FALSE(ScModesMatch(ScNative<&Join>.Sig, Modes(true, {false, false}), &why));
  EXPECT_EQ(why, "the declaration has 2 parameters, the routine 3");
  EXPECT_TRUE(ScModesMatch(ScNative<&Join>.Sig, Modes(true, {false, false, false})));
}

// A refused registration leaves the table as it was: the unknown convention adds nothing, and the
// second JOIN does not replace the first. Ext1 holds the address of the descriptor, so the
// descriptor has to live as long as the interpreter may call it.
TEST_F(CallBridge, RegistrationRules) {
  EXPECT_FALSE(ScRegisterNativeFunction(&Exec, &ScNative<&Join>, "JOIN", 4)) << "unknown convention";
  EXPECT_EQ(Exec.FindNativeProc("JOIN"), nullptr);
  EXPECT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Join>, "JOIN", ccCdecl));
  EXPECT_FALSE(ScRegisterNativeFunction(&Exec, &ScNative<&Sum>, "JOIN", ccRegister)) << "the first stays";
  TScNativeProc* native = Exec.FindNativeProc("JOIN");
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->Ext1, reinterpret_cast<std::uintptr_t>(&ScNative<&Join>));
  EXPECT_EQ(ScConventionOfHandler(native->Handler), ccCdecl);
  EXPECT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Join>, std::string(300, 'A'), ccPascal));
  EXPECT_NE(Exec.FindNativeProc(std::string(255, 'A')), nullptr) << "names are cut to 255 characters";
}

// The mode text holds the direction of the parameters and not their types, so this declaration
// binds and the wrong type is found at the call.
TEST_F(CallBridge, RefusedArgumentsFailBeforeTheRoutineRuns) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Join>, "JOIN", ccRegister));
  // A string where the routine takes an Integer.
  CallExternal("JOIN", Modes(true, {false, false, false}), Prog.Type(btString),
               {{Prog.Type(btString), Prog.Str("no")},
                {Prog.Type(btString), Prog.Str("x")},
                {Prog.Type(btU16), Prog.Int(btU16, 1)}});
  Calls = 0;
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(Calls, 0);
}

// A var Char binds but cannot be called: the error is erCouldNotCallProc and not erCannotImport,
// and Calls shows that SetChar did not run.
TEST_F(CallBridge, VarCharIsRefused) {
  Calls = 0;
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&SetChar>, "SETCHAR", ccRegister));
  const std::uint32_t c = Prog.Var(Prog.Type(btChar));
  const std::uint32_t proc = Prog.External("SETCHAR", Modes(false, {true}), true);
  CallProc(proc, -1, {{0, G(c), true}});
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(Calls, 0);
}

TEST_F(CallBridge, VariantsKeepUnsignedKindsAndAcceptNull) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Echo>, "ECHO", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&MakeNull>, "MAKENULL", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&MakeWord>, "MAKEWORD", ccRegister));
  const std::uint32_t var = Prog.Type(btVariant);
  // The two results are dropped; the calls are made to put the types into the program. Nothing
  // else in it mentions btU16, the type that the Word variant is expected to carry.
  Prog.Type(btU32);
  Prog.Type(btU16);
  const std::uint32_t v = Prog.Var(var);
  const std::uint32_t w = Prog.Var(var);
  const std::uint32_t echo = Prog.External("ECHO", Modes(true, {false}), true);
  const std::uint32_t makeNull = Prog.External("MAKENULL", Modes(false, {true}), true);
  const std::uint32_t makeWord = Prog.External("MAKEWORD", Modes(false, {true}), true);
  const std::uint32_t r = Prog.Var(var);
  const std::uint32_t pointer = Prog.Type(btPointer);
  TCode c;
  // 3000000000 does not fit a signed 32-bit integer, so the checks below would catch a conversion
  // to one.
  c.Assign(G(v), Prog.Int(btU32, 3000000000u));
  c.PushType(var).Assign(L(0), G(v)).PushType(var).Call(echo).Assign(G(r), L(1)).Pop().Pop();
  c.PushType(pointer).SetPtr(L(0), G(v)).Call(makeNull).Pop();
  c.PushType(pointer).SetPtr(L(0), G(w)).Call(makeWord).Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  // The value of a variant sits in a nested cell with its own type, and that type is what shows
  // whether btU32 survived the trip.
  TScValueRec* echoed = Global(r)->Data.Nested;
  ASSERT_NE(echoed->FType, nullptr);
  EXPECT_EQ(echoed->FType->BaseType, btU32);
  EXPECT_EQ(echoed->Data.U32, 3000000000u);
  EXPECT_TRUE(ScIsNullVariant(Global(v))) << "a var Variant set to Null takes it";
  ASSERT_NE(Global(w)->Data.Nested->FType, nullptr);
  EXPECT_EQ(Global(w)->Data.Nested->FType->BaseType, btU16);
  EXPECT_EQ(Global(w)->Data.Nested->Data.U16, 40000);
}

TEST_F(CallBridge, OpenAndDynamicArrays) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Sum>, "SUM", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&DoubleAll>, "DOUBLEALL", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Grow>, "GROW", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Count>, "COUNT", ccRegister));
  const std::uint32_t s32 = Prog.Type(btS32);
  // An open array is an array type with a special name; its data is the number of the element type
  // in four bytes, low byte first.
  const std::uint32_t open = Prog.NewType(btArray, Le(s32, 4), "!OPENARRAYOFS32");
  const std::uint32_t singles = Prog.Array(Prog.Type(btSingle));
  const std::uint32_t strings = Prog.Array(Prog.Type(btString));
  const std::uint32_t a = Prog.Var(open);
  const std::uint32_t f = Prog.Var(singles);
  const std::uint32_t sl = Prog.Var(strings);
  const std::uint32_t sum = Prog.Var(s32);
  const std::uint32_t count = Prog.Var(s32);
  const std::uint32_t pSum = Prog.External("SUM", Modes(true, {false}), true);
  const std::uint32_t pDouble = Prog.External("DOUBLEALL", Modes(false, {true}), true);
  const std::uint32_t pGrow = Prog.External("GROW", Modes(false, {true}), true);
  const std::uint32_t pCount = Prog.External("COUNT", Modes(true, {false}), true);
  const std::uint32_t pointer = Prog.Type(btPointer);
  TCode c;
  // SetLength through the built-in, then fill.
  const std::uint32_t setLen = Prog.External("SETARRAYLENGTH");
  // The array pointer, the first parameter, is pushed last and lies on top, with the length below
  // it.
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 3)).PushType(pointer).SetPtr(L(1), G(a)).Call(setLen).Pop().Pop();
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 2)).PushType(pointer).SetPtr(L(1), G(sl)).Call(setLen).Pop().Pop();
  c.Assign(Elem(G(a), 0), Prog.Int(btS32, 1)).Assign(Elem(G(a), 1), Prog.Int(btS32, 2));
  c.Assign(Elem(G(a), 2), Prog.Int(btS32, 3));
  // The order matters for the expected sum: 1, 2, 3 become 2, 4, 6 before SUM gets its copy, which
  // gives 12.
  c.PushType(pointer).SetPtr(L(0), G(a)).Call(pDouble).Pop();
  c.PushType(open).Assign(L(0), G(a)).PushType(s32).Call(pSum).Assign(G(sum), L(1)).Pop().Pop();
  c.PushType(pointer).SetPtr(L(0), G(f)).Call(pGrow).Pop();
  c.PushType(strings).Assign(L(0), G(sl)).PushType(s32).Call(pCount).Assign(G(count), L(1)).Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(Global(sum)->Data.S32, 12) << "the var open array was doubled before the sum";
  ASSERT_EQ(ScGetArrayLength(Global(f)), 10u);
  EXPECT_EQ((*Global(f)->Data.Block)[9]->Data.Single, 1.5f);
  EXPECT_EQ(Global(count)->Data.S32, 2);
}

TEST_F(CallBridge, RecordsByImageAndWriteBackOnException) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&ChangeThenThrow>, "CHANGE", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&ImageSize>, "IMAGESIZE", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&TouchImage>, "TOUCH", ccRegister));
  const std::uint32_t packed = Prog.Record({Prog.Type(btChar), Prog.Type(btS32)});
  // Its image is 1 + 4 + 4 = 9 bytes: the string field takes a four-byte reference, not its text.
  const std::uint32_t withString = Prog.Record({Prog.Type(btU8), Prog.Type(btS32), Prog.Type(btString)});
  const std::uint32_t r = Prog.Var(packed);
  const std::uint32_t w = Prog.Var(withString);
  const std::uint32_t size = Prog.Var(Prog.Type(btU32));
  const std::uint32_t pChange = Prog.External("CHANGE", Modes(false, {true}), true);
  const std::uint32_t pSize = Prog.External("IMAGESIZE", Modes(true, {false}), true);
  const std::uint32_t pTouch = Prog.External("TOUCH", Modes(false, {true}), true);
  const std::uint32_t pointer = Prog.Type(btPointer);
  TCode c;
  c.Assign(Elem(G(w), 2), Prog.Str("old"));
  c.PushType(withString).Assign(L(0), G(w)).PushType(Prog.Type(btU32)).Call(pSize).Assign(G(size), L(1)).Pop().Pop();
  c.PushType(pointer).SetPtr(L(0), G(w)).Call(pTouch).Pop();
  // This call goes last because it raises and nothing after it would run; the size and the changes
  // to w checked below come from the two calls before it.
  c.PushType(pointer).SetPtr(L(0), G(r)).Call(pChange).Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  EXPECT_FALSE(Run());
  EXPECT_EQ(Exec.ExceptionCode, erException);
  EXPECT_EQ(Exec.ExceptionParam, "bad record");
  EXPECT_EQ(Global(size)->Data.U32, 9u) << "byte, integer, string reference";
  EXPECT_EQ((*Global(w)->Data.Block)[0]->Data.U8, 9);
  EXPECT_EQ(ScStringOf((*Global(w)->Data.Block)[2]), "new");
  EXPECT_EQ((*Global(r)->Data.Block)[0]->Data.Char, 'z') << "written back before the error";
  EXPECT_EQ((*Global(r)->Data.Block)[1]->Data.S32, 77);
}

TEST_F(CallBridge, ArrayOfConstAndTheInterpreterParameter) {
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&DescribeArgs>, "DESCRIBE", ccRegister));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&WithExec>, "WITHEXEC", ccRegister));
  const std::uint32_t var = Prog.Type(btVariant);
  const std::uint32_t consts = Prog.NewType(btArray, Le(var, 4), "!OPENARRAYOFCONST");
  const std::uint32_t a = Prog.Var(consts);
  const std::uint32_t text = Prog.Var(Prog.Type(btString));
  const std::uint32_t plus = Prog.Var(Prog.Type(btS32));
  const std::uint32_t pDescribe = Prog.External("DESCRIBE", Modes(true, {false}), true);
  const std::uint32_t pWith = Prog.External("WITHEXEC", Modes(true, {false}), true);
  const std::uint32_t setLen = Prog.External("SETARRAYLENGTH");
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t pointer = Prog.Type(btPointer);
  TCode c;
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 4)).PushType(pointer).SetPtr(L(1), G(a)).Call(setLen).Pop().Pop();
  c.Assign(Elem(G(a), 0), Prog.Int(btS16, -3)).Assign(Elem(G(a), 1), Prog.Str("ab"));
  // Element 2 gets no value and so reaches the routine as a null variant. The btS16 arrives as
  // vtInteger and the btDouble as vtExtended.
  c.Assign(Elem(G(a), 3), Prog.Real(btDouble, 0.5));
  c.PushType(consts).Assign(L(0), G(a)).PushType(Prog.Type(btString)).Call(pDescribe).Assign(G(text), L(1));
  c.Pop().Pop();
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 1)).PushType(s32).Call(pWith).Assign(G(plus), L(1)).Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(ScStringOf(Global(text)), "0:-3;11:ab;13:null;3:0.500000;");
  EXPECT_EQ(Global(plus)->Data.S32, 2);
}

struct TCounter {
  std::int32_t Total = 0;
};

std::int32_t AddToCounter(TCounter* Self, std::int32_t N) { return Self->Total += N; }
// The hex constant is unsigned, so OR-ing it in does not spread its top bit over the high word: -2
// gives 0xFFFFFFFE89ABCDEF.
std::int64_t Wide64(std::int32_t High) { return (static_cast<std::int64_t>(High) << 32) | 0x89ABCDEF; }
std::u16string WideGreeting() { return u"Ahoj \u0161"; }

}  // namespace

TEST_F(CallBridge, SelfValuesInt64AndWideStringResultsUnderEveryConvention) {
  TCounter counter;
  // The interpreter works on counter itself through its address, so this local must live until the
  // run is over.
  ASSERT_TRUE(ScRegisterNativeMethod(&Exec, &counter, &ScNativeWithSelf<&AddToCounter>, "ADDTO", ccPascal));
  ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&Wide64>, "WIDE64", ccCdecl));
  // One registration per convention, each under its own name, GREETING0 onward, since a second
  // registration of a name is refused.
  for (std::uint8_t c = 0; c <= ScLastCallingConvention; ++c)
    ASSERT_TRUE(ScRegisterNativeFunction(&Exec, &ScNative<&WideGreeting>, "GREETING" + std::to_string(c), c));
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t s64 = Prog.Type(btS64);
  const std::uint32_t wide = Prog.Type(btWideString);
  const std::uint32_t total = Prog.Var(s32);
  const std::uint32_t big = Prog.Var(s64);
  std::vector<std::uint32_t> greetings;
  const std::uint32_t pAdd = Prog.External("ADDTO", Modes(true, {false}), true);
  const std::uint32_t pWide = Prog.External("WIDE64", Modes(true, {false}), true);
  TCode c;
  // The calls add 20 and then 21. The total reaches 41 both in counter and in the script variable,
  // which the second result overwrites.
  for (int i = 0; i < 2; ++i) {
    c.PushType(s32).Assign(L(0), Prog.Int(btS32, 20 + i)).PushType(s32).Call(pAdd).Assign(G(total), L(1));
    c.Pop().Pop();
  }
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, -2)).PushType(s64).Call(pWide).Assign(G(big), L(1)).Pop().Pop();
  for (std::uint8_t k = 0; k <= ScLastCallingConvention; ++k) {
    const std::uint32_t g = Prog.Var(wide);
    greetings.push_back(g);
    const std::uint32_t p = Prog.External("GREETING" + std::to_string(k), Modes(true, {}), true);
    // With no parameters the result slot is L(0), so one Pop clears the stack.
    c.PushType(wide).Call(p).Assign(G(g), L(0)).Pop();
  }
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Run()) << State();
  EXPECT_EQ(counter.Total, 41);
  EXPECT_EQ(Global(total)->Data.S32, 41);
  EXPECT_EQ(Global(big)->Data.S64, static_cast<std::int64_t>(0xFFFFFFFE89ABCDEFull)) << "the high word arrives whole";
  for (std::uint32_t g : greetings) EXPECT_EQ(ScWideStringOf(Global(g)), u"Ahoj \u0161");
}
