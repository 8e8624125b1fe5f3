// The binding of program classes: declaration parsing, imports at compile
// and load time, required classes, the dump hook, and the start-up check of
// declarations against their routines.
#include <gtest/gtest.h>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scPascalCompiler.h"
#include "qn/engine/scStdImports.h"
#include "qn/host/qnDebugExecs.h"
#include "qn/host/qnEngineScripts.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/ScriptUnits.h"

using namespace qn;
using namespace qn::test;

namespace {

TEST(ParseDeclaration, ReadsNameQualifierAndFlags) {
  struct {
    const char* Text;
    const char* Qualifier;
    const char* Name;
    std::uint16_t Flags;
  } cases[] = {
      {"procedure Process(Query: TQnDocument; Data: TQnDocument);", "", "Process", pdProcedure},
      {"constructor Create(AOwner: TComponent); virtual;", "", "Create", pdConstructor | pdVirtual},
      {"function Kind: String; virtual; abstract;", "", "Kind", pdFunction | pdVirtual | pdAbstract},
      {"function TFoo.Bar(const A: array of Variant): Integer; stdcall;", "TFoo", "Bar", pdFunction | pdStdCall},
      {"procedure X(a: Integer); cdecl; overload; reintroduce;", "", "X", pdProcedure | pdCdecl | pdOverload | pdReintroduce},
      {"destructor\tDestroy;override;", "", "Destroy", pdDestructor | pdOverride},
      // Words inside the parameter list are not modifiers.
      {"procedure Y(virtual: Integer; pascal: String); forward; register;", "", "Y", pdProcedure | pdForward | pdRegister},
      {"procedure M(var Msg: Integer); message 5;", "", "M", pdProcedure | pdMessage},
  };
  for (const auto& c : cases) {
    const TQnDeclaration d = ParseDeclaration(c.Text);
    EXPECT_EQ(d.Qualifier, c.Qualifier) << c.Text;
    EXPECT_EQ(d.Name, c.Name) << c.Text;
    EXPECT_EQ(d.Flags, c.Flags) << c.Text;
  }
}

TEST(ParseCallingConvention, TakesTheWordBetweenTheLastTwoSemicolons) {
  struct {
    const char* Text;
    int Code;
  } cases[] = {{"procedure A;", 0},          {"procedure A; register;", 0}, {"procedure A; Pascal;", 1},
               {"procedure A;  cdecl ;", 2}, {"procedure A; STDCALL;", 3},  {"procedure A; stdcall; overload;", 0},
               {"procedure A", 0},           {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseCallingConvention(c.Text), c.Code) << c.Text;
}

// A compilation of "uses" Units with the host's handler; answers the
// compiler's first error or "".
std::string CompileWith(TScPascalCompiler& C, TScExec& Exec, const std::string& Units) {
  return qnCompileScript(C, Exec, "uses " + Units + ";\nbegin\nend.");
}

TEST(ImportScriptUnit, ImportsAClassOncePerCompilationWithItsRequirements) {
  TScPascalCompiler c;
  TScExec exec;
  TQnTestWidget::Registrations = 0;
  ASSERT_EQ(CompileWith(c, exec, "QnTestGadget, QnTestWidget"), "");
  // The widget as a required class (twice) and as a unit: registered once.
  EXPECT_EQ(TQnTestWidget::Registrations, 1);
  // Functions of the class and its ancestors reach the executor.
  EXPECT_NE(exec.FindNativeProc("QNTESTTWICE"), nullptr);
  EXPECT_FALSE(ImportScriptUnit("NoSuchUnit", nullptr, &exec));
}

TEST(ImportScriptUnit, LoadTimeRegistersFunctionsAndEndsCycles) {
  TScExec exec;
  // Nothing records classes at load time but the call: the cycle ends.
  EXPECT_TRUE(ImportScriptUnit("QnTestCycleA", nullptr, &exec));
  EXPECT_TRUE(ImportScriptUnit("QnTestGadget", nullptr, &exec));
  EXPECT_NE(exec.FindNativeProc("QNTESTTWICE"), nullptr);
  TScPascalCompiler c;
  TScExec exec2;
  EXPECT_EQ(CompileWith(c, exec2, "QnTestCycleB"), "");
}

TEST(ImportScriptUnit, UnbindsWhenAnImportFails) {
  TScPascalCompiler c;
  TScExec exec;
  c.AcceptMissingMainBlock = true;
  // Without "SYSTEM"'s classes TComponent is no compile-time class.
  c.OnUses = [&exec](TScPascalCompiler* Sender, const std::string& Unit) {
    return Unit == "SYSTEM" || ImportScriptUnit(Unit, Sender, &exec);
  };
  EXPECT_FALSE(c.CompileSource("uses QnTestWidget; begin end."));
  EXPECT_EQ(c.MessageAt(0)->MessageText(), "Cannot import class=TComponent");
  // Nothing stays bound: a registrar outside an import does nothing.
  EXPECT_EQ(ImportScriptClass(&qnScriptClassOf<TQnTestWidget>), nullptr);
}

class TQnTestNeedy : public TQnObject {
  QN_CLASS(TQnTestNeedy, TQnObject)

 public:
  explicit TQnTestNeedy(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static std::string RequiredScriptClasses() { return "QnNothingLikeThis"; }
};

class TQnTestMismatch : public TQnObject {
  QN_CLASS(TQnTestMismatch, TQnObject)

 public:
  explicit TQnTestMismatch(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string Variant;
  std::string Name2(std::int32_t N) { return std::to_string(N); }
};
std::string TQnTestMismatch::Variant;

std::int32_t Plus(std::int32_t A, std::int32_t B) { return A + B; }
std::string GetText(TQnTestMismatch*) { return "t"; }

void TQnTestMismatch::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  const std::string& v = Variant;
  if (v == "function") R.RegisterFunction("Plus", "function Plus(A: Integer; var B: Integer): Integer;", ScNative<&Plus>);
  if (v == "name") R.RegisterFunction("Plus", "function Minus(A, B: Integer): Integer;", ScNative<&Plus>);
  if (v == "method") R.RegisterMethod("function Name2(N: String): String;", ScMethod<&TQnTestMismatch::Name2>);
  if (v == "property") R.RegisterProperty("Text", "Integer", &ScNativeWithSelf<&GetText>, nullptr);
  if (v == "type") R.RegisterProperty("Text", "TNoSuchType", &ScNativeWithSelf<&GetText>, nullptr);
  if (v == "unparsed") R.RegisterMethod("function (N: Integer): String;", ScMethod<&TQnTestMismatch::Name2>);
}

QN_DEFINE_CLASS(TQnTestNeedy);
QN_DEFINE_CLASS(TQnTestMismatch);

TEST(CheckRequiredClasses, AMissingClassFailsWithItsName) {
  try {
    RegisterScriptClasses({&qnScriptClassOf<TQnTestNeedy>});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("QnNothingLikeThis required..."), std::string::npos) << e.Message();
  }
  TScPascalCompiler c;
  TScExec exec;
  EXPECT_EQ(CompileWith(c, exec, "QnTestNeedy"), "QnNothingLikeThis required...");
}

// Each case in its own process (the registry keeps what it is given).
class StartupCheck : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(StartupCheck, AWrongDeclarationFailsRegistration) {
  TQnTestMismatch::Variant = GetParam().first;
  try {
    RegisterScriptClasses({&qnScriptClassOf<TQnTestMismatch>});
    FAIL() << "registered: " << GetParam().first;
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TQnTestMismatch cannot be bound"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(GetParam().second), std::string::npos) << e.Message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, StartupCheck,
    ::testing::Values(std::pair{"function", "parameter B is var in the declaration only"},
                      std::pair{"name", "Unable to register function function Minus"},
                      std::pair{"method", "parameter N is"}, std::pair{"property", "Property reader does not match"},
                      std::pair{"type", "Unknown type TNoSuchType"}, std::pair{"unparsed", "Cannot compile function ("}),
    [](const auto& Info) { return std::string(Info.param.first); });

TEST(StartupCheck, AMatchingDeclarationRegisters) {
  TQnTestMismatch::Variant = "";
  EXPECT_NO_THROW(RegisterScriptClasses({&qnScriptClassOf<TQnTestMismatch>}));
}

// What the check of every class registered so far raises ("" when they
// bind): a faulty class of another test in the same process (the registry
// keeps what it is given) would be named first.
std::string BindingFaultRegistered() {
  try {
    qnCheckScriptClasses();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// The start-up check of the classes registered before the engine's unit:
// one trial for all, and the class at fault named as its own check names it.
TEST(StartupCheck, TheClassesRegisteredSoFarBindTogetherOrTheFaultyOneIsNamed) {
  TQnTestMismatch::Variant = "";
  if (const std::string Fault = BindingFaultRegistered(); !Fault.empty())
    GTEST_SKIP() << "a faulty class is registered already: " << Fault;
  TQnTestMismatch::Variant = "method";
  const TQnScriptClassCheck check = ScriptClassCheckHook;
  ScriptClassCheckHook = nullptr;
  RegisterScriptClasses({&qnScriptClassOf<TQnTestMismatch>});
  ScriptClassCheckHook = check;
  try {
    qnCheckScriptClasses();
    ADD_FAILURE() << "the mismatch passed";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TQnTestMismatch cannot be bound"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("parameter N is"), std::string::npos) << e.Message();
  }
  TQnTestMismatch::Variant = "";
  EXPECT_NO_THROW(qnCheckScriptClasses());
}

// A unit of the list below: registers the class, and says what happened.
bool gTogetherRegistered = false, gTogetherFinalized = false;
void BindingTogetherInit() {
  RegisterScriptClasses({&qnScriptClassOf<TQnTestMismatch>});
  gTogetherRegistered = true;
}
void BindingTogetherFinal() { gTogetherFinalized = true; }

// The program's units: their classes are checked in one trial at the end of
// the list, not one by one as they register; a class at fault fails the
// list as a failing unit does.
TEST(StartupCheck, TheClassesOfAUnitListAreCheckedTogetherAtItsEnd) {
  TQnTestMismatch::Variant = "";
  if (const std::string Fault = BindingFaultRegistered(); !Fault.empty())
    GTEST_SKIP() << "a faulty class is registered already: " << Fault;
  const TQnScriptClassCheck before = ScriptClassCheckHook;
  const TQnUnit unit{"qnBindingTogether", &BindingTogetherInit, &BindingTogetherFinal};
  TQnTestMismatch::Variant = "method";
  try {
    qnInitializeUnitsCheckedTogether({unit});
    ADD_FAILURE() << "the mismatch passed";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TQnTestMismatch cannot be bound"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("parameter N is"), std::string::npos) << e.Message();
  }
  // Its registration passed; the check at the end failed the list.
  EXPECT_TRUE(gTogetherRegistered);
  EXPECT_TRUE(gTogetherFinalized);
  EXPECT_FALSE(qnUnitInitialized(unit.Name));
  EXPECT_EQ(ScriptClassCheckHook, before);

  TQnTestMismatch::Variant = "";
  gTogetherFinalized = false;
  EXPECT_NO_THROW(qnInitializeUnitsCheckedTogether({unit}));
  EXPECT_TRUE(qnUnitInitialized(unit.Name));
  EXPECT_FALSE(gTogetherFinalized);
  EXPECT_EQ(ScriptClassCheckHook, before);
}

// An optimised program turns the checks off before its units start: the
// engine's unit then installs no check, and the list's end makes none, so a
// class at fault registers; turned on again, the same list checks it.
TEST(StartupCheck, ChecksTurnedOffBeforeTheUnitsLetTheListPassUnchecked) {
  TQnTestMismatch::Variant = "";
  if (const std::string Fault = BindingFaultRegistered(); !Fault.empty())
    GTEST_SKIP() << "a faulty class is registered already: " << Fault;
  const TQnScriptClassCheck before = ScriptClassCheckHook;
  // As before the engine's unit installed its check.
  ScriptClassCheckHook = nullptr;
  struct TRestore {
    TQnScriptClassCheck Hook;
    ~TRestore() {
      qnSetScriptClassChecks(true);
      ScriptClassCheckHook = Hook;
      TQnTestMismatch::Variant = "";
    }
  } restore{before};
  TQnTestMismatch::Variant = "method";
  qnSetScriptClassChecks(false);
  const TQnUnit unchecked{"qnBindingUnchecked", &BindingTogetherInit, &BindingTogetherFinal};
  EXPECT_NO_THROW(qnInitializeUnitsCheckedTogether({unchecked}));
  EXPECT_TRUE(qnUnitInitialized(unchecked.Name));
  EXPECT_EQ(ScriptClassCheckHook, nullptr);

  qnSetScriptClassChecks(true);
  const TQnUnit checked{"qnBindingChecked", &BindingTogetherInit, &BindingTogetherFinal};
  try {
    qnInitializeUnitsCheckedTogether({checked});
    ADD_FAILURE() << "the mismatch passed";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("TQnTestMismatch cannot be bound"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(qnUnitInitialized(checked.Name));
}

TEST(DumpHook, ReportsEveryRegistrationInOrder) {
  static std::vector<std::string> seen;
  struct TReset {
    ~TReset() { DumpHook = nullptr; }
  } reset;
  DumpHook = [](const std::string& Unit, const std::string& ClassName, const std::string& Kind,
                     const std::string& Name, const std::string& Declaration, const std::string& Access) {
    seen.push_back(Unit + "|" + ClassName + "|" + Kind + "|" + Name + "|" + Declaration + "|" + Access);
  };
  TScPascalCompiler c;
  TScExec exec;
  c.AcceptMissingMainBlock = true;
  c.OnUses = [&exec](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") {
      ScCompileImportStd(Sender);
      return true;
    }
    // The widget's requirements come first, so that its own import is seen alone.
    if (Unit == "QNTESTWIDGET") seen.clear();
    return ImportScriptUnit(Unit, Sender, &exec);
  };
  ASSERT_TRUE(c.CompileSource("uses QnDocument, QnTestWidget; begin end."));
  const std::vector<std::string> expected = {
      "QnTestWidget|TQnTestWidget|class|TQnTestWidget|TQnObject|",
      "QnTestWidget||type|TAsyncMethod|procedure of object|",
      "QnTestWidget|TQnTestWidget|method|Breakpoint|procedure Breakpoint;|",
      "QnTestWidget|TQnTestWidget|method|Describe|function Describe(N: Integer): String;|",
      "QnTestWidget|TQnTestWidget|method|Kind|function Kind: String; virtual;|",
      "QnTestWidget|TQnTestWidget|property|Caption|String|RW",
      "QnTestWidget|TQnTestWidget|property|Count|Integer|R",
      "QnTestWidget||function|qnTestTwice|function qnTestTwice(N: Integer): Integer;|",
  };
  EXPECT_EQ(seen, expected);
}

TEST(Registrar, APropertyWithoutAccessorsIsACompilerMessage) {
  // A property with neither reader nor writer is a compiler message, not an exception.
  TScPascalCompiler c2;
  TScExec exec2;
  c2.AcceptMissingMainBlock = true;
  c2.OnUses = [&exec2](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit != "SYSTEM") return true;
    ScCompileImportStd(Sender);
    ImportScriptUnit("QnTestWidget", Sender, &exec2);
    TQnScriptRegistrar r(&qnScriptClassOf<TQnTestWidget>, Sender, &exec2);
    r.RegisterProperty("Nothing", "Integer", nullptr, nullptr);
    return true;
  };
  EXPECT_FALSE(c2.CompileSource("begin end."));
  EXPECT_EQ(c2.MessageAt(0)->MessageText(), "Write-only property");
}

}  // namespace
