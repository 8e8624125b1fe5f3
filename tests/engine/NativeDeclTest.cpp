// Registration of host routines against their Pascal declarations, as the
// compiler parses them.
#include <span>

#include "qn/engine/scNativeDecl.h"
#include "tests/engine/CompilerFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// Checks C++ routines against Pascal declarations by comparing their signatures through adapters.
// The small routines supply the signatures, and the tests never call them. Both tests do their
// work inside the compiler's OnUses hook for the SYSTEM unit, which CompileOk sets off with an
// empty script, and afterwards confirm that the hook really ran. The first registers plain
// functions and compares the complete error text, while the second checks methods and constructors
// of a class.
std::string DeclJoin(std::int32_t A, const std::string& B, std::uint16_t C) { return std::to_string(A) + B + std::to_string(C); }
// Each non-const reference matches a var parameter; dropping var from A alone is enough for a
// refusal.
void DeclBump(std::int32_t&, std::string&, double&, std::int64_t&, std::u16string&) {}
// A span matches an open array of the same element type, so array of Longint agrees and array of
// Word does not.
std::int32_t DeclSum(std::span<const std::int32_t>) { return 0; }
// A vector taken by value counts as a dynamic array, and its element type must agree too, hence
// the refusal of TVariantArray.
std::int32_t DeclCount(std::vector<std::string> A) { return static_cast<std::int32_t>(A.size()); }
std::string DeclDescribe(std::span<const TVarRec>) { return std::string(); }
// A bool counts as an ordinal, so both Boolean and Byte agree with it, but Char does not.
bool Negate(bool B) { return !B; }
Variant DeclEcho(const Variant& V) { return V; }
void Notify(TNotifyEvent) {}
// The class comes first and is not part of the Pascal declaration, which lists AOwner alone.
TObject* MakeComponent(TClass Cls, TComponent* AOwner) { return Cls->Create(AOwner); }

struct TCase {
  const char* Decl;
  const TScNativeAdapter* Adapter;
  const char* Why;  // null: agrees
};

TEST(NativeDecl, DeclarationsAgainstAdapters) {
  // Ordinals must agree in sign as well as in size: Word matches the unsigned 16-bit C, SmallInt
  // does not.
  const TCase cases[] = {
      {"function Join(A: Integer; B: string; C: Word): string;", &ScNative<&DeclJoin>, nullptr},
      {"function Join(A: Integer; B: string; C: SmallInt): string;", &ScNative<&DeclJoin>,
       "parameter C is SmallInt in the declaration, an ordinal in the routine"},
      {"function Join(A: Integer; B: string): string;", &ScNative<&DeclJoin>,
       "the declaration has 2 parameters, the routine 3"},
      {"procedure Join(A: Integer; B: string; C: Word);", &ScNative<&DeclJoin>,
       "the routine is a function, the declaration a procedure"},
      {"function Join(A: Integer; B: string; C: Word): Integer;", &ScNative<&DeclJoin>,
       "the result is Integer in the declaration, a string in the routine"},
      {"procedure Bump(var A: Integer; var S: string; var D: Double; var I: Int64; var W: WideString);",
       &ScNative<&DeclBump>, nullptr},
      {"procedure Bump(A: Integer; var S: string; var D: Double; var I: Int64; var W: WideString);",
       &ScNative<&DeclBump>, "parameter A is var in the routine only"},
      {"procedure Bump(var A: Integer; var S: string; var D: Single; var I: Int64; var W: WideString);",
       &ScNative<&DeclBump>, "parameter D is Single in the declaration, a real in the routine"},
      {"function Sum(A: array of Longint): Longint;", &ScNative<&DeclSum>, nullptr},
      {"function Sum(A: array of Word): Longint;", &ScNative<&DeclSum>,
       "parameter A is !OPENARRAYOFU16 in the declaration, an open array in the routine"},
      {"function Count(A: TVariantArray): Integer;", &ScNative<&DeclCount>,
       "parameter A is TVariantArray in the declaration, a dynamic array in the routine"},
      {"function Describe(A: array of const): string;", &ScNative<&DeclDescribe>, nullptr},
      {"function Negate(B: Boolean): Boolean;", &ScNative<&Negate>, nullptr},
      {"function Negate(B: Byte): Boolean;", &ScNative<&Negate>, nullptr},
      {"function Negate(B: Char): Boolean;", &ScNative<&Negate>,
       "parameter B is Char in the declaration, an ordinal in the routine"},
      {"function Echo(V: Variant): Variant;", &ScNative<&DeclEcho>, nullptr},
      {"procedure Notify(E: TNotifyEvent);", &ScNative<&Notify>, nullptr},
      {"procedure Notify(E: Integer);", &ScNative<&Notify>,
       "parameter E is Integer in the declaration, an event in the routine"},
  };
  TScPascalCompiler c;
  int checked = 0;
  c.OnUses = [&](TScPascalCompiler* C, const std::string& Unit) {
    // The hook answers true for other units without registering anything, so the cases run for
    // SYSTEM only.
    if (Unit != "SYSTEM") return true;
    // The type must exist before the loop, because a declaration near the end of the table names
    // it.
    C->AddTypeFromText("TNotifyEvent", "procedure (Sender: Byte)");
    for (const TCase& k : cases) {
      // Counted before the attempt, so refused declarations are included in the total checked at
      // the end.
      ++checked;
      try {
        ScAddNativeFunction(*C, k.Decl, *k.Adapter);
        EXPECT_EQ(k.Why, nullptr) << k.Decl << " was accepted";
      } catch (const EScCompilerException& e) {
        // A row with no reason should have been accepted. It is reported and skipped here, because
        // the comparison below builds a string from Why, which must not be null.
        if (!k.Why) {
          ADD_FAILURE() << k.Decl << ": " << e.Message();
          continue;
        }
        EXPECT_EQ(e.Message(), std::string("Native routine does not match its declaration (") + k.Why + "): " + k.Decl);
      }
    }
    return true;
  };
  CompileOk(c, "");
  // Fails if the hook never ran or ran more than once, either of which the loop alone would not
  // show.
  EXPECT_EQ(checked, static_cast<int>(std::size(cases)));
}

TEST(NativeDecl, MethodsAndConstructors) {
  TScPascalCompiler c;
  bool ran = false;
  c.OnUses = [&](TScPascalCompiler* C, const std::string& Unit) {
    if (Unit != "SYSTEM") return true;
    ran = true;
    // Registered first, since the declarations below use the class as owner, parameter and result.
    C->AddBaseType("TCOMPONENT", btClass);
    EXPECT_NO_THROW(ScCheckMethodDecl(*C, "TCOMPONENT", "function FindComponent(AName: string): TComponent;",
                                      ScMethod<&TComponent::FindComponent>));
    EXPECT_NO_THROW(ScCheckMethodDecl(*C, "TCOMPONENT", "constructor Create(AOwner: TComponent); virtual;",
                                      ScConstructor<&MakeComponent>));
    // The routine takes an owner that this declaration leaves out.
    EXPECT_THROW(ScCheckMethodDecl(*C, "TCOMPONENT", "constructor Create;", ScConstructor<&MakeComponent>),
                 EScCompilerException);
    EXPECT_THROW(ScCheckMethodDecl(*C, "TCOMPONENT", "function FindComponent(AName: Integer): TComponent;",
                                   ScMethod<&TComponent::FindComponent>),
                 EScCompilerException);
    try {
      // The unknown type already stops the declaration from being compiled, so the message differs
      // from that of a signature mismatch.
      ScCheckMethodDecl(*C, "TCOMPONENT", "procedure Gone(X: Unknown);", ScMethod<&TComponent::DestroyComponents>);
      ADD_FAILURE() << "an unknown type was accepted";
    } catch (const EScCompilerException& e) {
      EXPECT_EQ(e.Message(), "Cannot compile procedure Gone(X: Unknown);");
    }
    return true;
  };
  CompileOk(c, "");
  // Without this the test would pass even if the hook were never called.
  EXPECT_TRUE(ran);
}

}  // namespace
