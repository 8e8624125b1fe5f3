// Compile-time classes: member lookup and registration, the procedures and
// "class:" import texts made for the members a script uses, and scripts that
// create host objects, call their methods, read and write their properties,
// compare, cast and clear them, run against the run-time class import.
#include <gtest/gtest.h>

#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "tests/engine/CodeListing.h"
#include "tests/engine/CompilerFixture.h"
#include "tests/engine/ScriptFixture.h"

namespace qn {

// Host classes for these tests; every instance is freed when its test ends.
class TWidget : public TComponent {
  QN_CLASS(TWidget, TComponent)

 public:
  // Instances list themselves on construction and drop out in the destructor, so Live() holds
  // exactly the widgets that still exist. The loop in TearDown depends on both halves.
  explicit TWidget(TComponent* AOwner) : TComponent(AOwner) { Live().push_back(this); }
  ~TWidget() override { std::erase(Live(), this); }
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t Value) { FSize = Value; }
  // ClassName() follows the real class of the instance, which lets the tests see what a
  // constructor made. With FSize 5 and N 1 a TWidget answers "TWidget:6"; a fresh TBigWidget
  // answers "TBigWidget:0" for N 0.
  std::string Describe(std::int32_t N) const { return ClassName() + std::string(":") + std::to_string(N + FSize); }
  // By carries the increment in and the new total out, so a script can see its var argument
  // written back: FSize 5 and By 4 leave 9 in both.
  void Grow(std::int32_t& By) { FSize += By; By = FSize; }
  std::int32_t Cell(std::int32_t X, std::int32_t Y) const { return X * 10 + Y + FSize; }
  static std::vector<TWidget*>& Live() {
    static std::vector<TWidget*> live;
    return live;
  }

  bool Flag = false;
  TNotifyEvent OnPing;

 private:
  std::int32_t FSize = 0;
};

class TBigWidget : public TWidget {
  QN_CLASS(TBigWidget, TWidget)

 public:
  using TWidget::TWidget;
};

// Size goes through its getter and setter, while Flag and OnPing are bound to the fields
// themselves. OnPing is the counterexample: DeclareWidgets declares no TNotifyEvent type, so no
// compile-time member is made for it.
QN_DEFINE_CLASS_PROPS(TWidget, qnProp<&TWidget::Size, &TWidget::SetSize>("Size"),
                      qnProp<&TWidget::Flag, &TWidget::Flag>("Flag"),
                      qnProp<&TWidget::OnPing, &TWidget::OnPing>("OnPing"));
QN_DEFINE_CLASS(TBigWidget);

}  // namespace qn

using namespace qn;
using namespace qn::test;

namespace {

// A property helper takes the object first and the index values after it, in script order:
// w.Cell[2, 3] arrives as X 2 and Y 3.
std::int32_t ReadWidgetCell(TWidget* Self, std::int32_t X, std::int32_t Y) { return Self->Cell(X, Y); }
void WriteOnlySize(TWidget* Self, std::int32_t Value) { Self->SetSize(Value); }

// The compile-time side: TObject, TComponent, TWidget and TBigWidget.
void DeclareWidgets(TScPascalCompiler* C) {
  // Ancestors come first, because the class returned by one import is the parent argument of the
  // next.
  TScCompileTimeClass* object = C->ImportHostClass(nullptr, TObject::StaticClass());
  TScCompileTimeClass* component = C->ImportHostClass(object, TComponent::StaticClass());
  TScCompileTimeClass* widget = C->ImportHostClass(component, TWidget::StaticClass());
  ASSERT_TRUE(widget->AddMethodDecl("constructor Create(AOwner: TComponent);"));
  ASSERT_TRUE(widget->AddMethodDecl("function Describe(N: Integer): string;"));
  ASSERT_TRUE(widget->AddMethodDecl("procedure Grow(var By: Integer);"));
  // Three types for a property with two indexes: one for the value and one for each index. Size2
  // has no index and so names a single type.
  widget->AddProperty("Cell", "Integer Integer Integer", paReadOnly);
  widget->AddProperty("Size2", "Integer", paWriteOnly);
  widget->AddPublishedProperties();
  C->ImportHostClass(widget, TBigWidget::StaticClass());
}

// The run-time side, for the same classes.
class Widgets : public ::testing::Test {
 protected:
  TScRuntimeClassImporter Importer;

  void SetUp() override {
    // No parent is passed here, so unlike in DeclareWidgets the ancestors can follow their
    // descendants. The member names must agree with the compile-time side, since the import texts
    // refer to members by name.
    TScRuntimeClass* widget = Importer.ImportClass(TWidget::StaticClass());
    // Registered once, on TWidget, yet TBigWidget.Create has to make a TBigWidget.
    // ComparisonsCastsAndNil checks this through the class name that Describe prints.
    widget->AddVirtualConstructor("Create");
    widget->AddMethod(&ScMethod<&TWidget::Describe>, "Describe");
    widget->AddMethod(&ScMethod<&TWidget::Grow>, "Grow");
    // The null argument stands for the direction the property lacks, matching paReadOnly for Cell
    // and paWriteOnly for Size2. Size and Flag get no helper, although scripts use both: they are
    // published properties of the class.
    widget->AddPropertyHelper(&ScNativeWithSelf<&ReadWidgetCell>, nullptr, "Cell");
    widget->AddPropertyHelper(nullptr, &ScNativeWithSelf<&WriteOnlySize>, "Size2");
    Importer.ImportClass(TBigWidget::StaticClass());
    Importer.ImportClass(TComponent::StaticClass());
    Importer.ImportClass(TObject::StaticClass());
  }
  // The scripts create widgets with a nil owner and do not free them, so the fixture does. Each
  // delete takes the last entry off Live() through the destructor, which is what ends the loop.
  void TearDown() override {
    while (!TWidget::Live().empty()) delete TWidget::Live().back();
  }

  std::string Run(const std::string& Text) {
    const TScriptRun r = RunScript(
        Text,
        [](TScPascalCompiler& C) {
          // Declaring under "SYSTEM" alone keeps the classes from being declared again for a
          // further unit, whose name is simply accepted.
          C.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
            if (Unit == "SYSTEM") {
              Sender->AddFunctionDecl("procedure WriteLn(s: string);");
              DeclareWidgets(Sender);
            }
            return true;
          };
        },
        [this](TScExec& Exec) { ScInstallClassImporter(&Exec, &Importer); });
    EXPECT_TRUE(r.Compiled) << Text << "\n" << r.Messages;
    EXPECT_TRUE(r.Ran && r.ErrorText.empty()) << Text << "\n" << r.ErrorText;
    return r.Output;
  }
};

// Runs Look inside OnUses after the classes are declared.
void WithClasses(const std::function<void(TScPascalCompiler&, TScHostClass&)>& Look) {
  TScPascalCompiler c;
  HostOptions(c);
  // Look runs inside CompileSource, while the compiler's types and classes are alive, so the
  // references it gets must not be kept beyond the call. The empty program below serves to trigger
  // this handler.
  c.OnUses = [&](TScPascalCompiler* C, const std::string&) {
    DeclareWidgets(C);
    auto* type = static_cast<TScClassType*>(C->TypeAt(C->FindTypeNo("TWIDGET")));
    Look(*C, *static_cast<TScHostClass*>(type->ClassInfo.get()));
    return true;
  };
  EXPECT_TRUE(c.CompileSource("begin end.")) << MessageLines(c);
}

const TScRegProc* RoutineOf(TScPascalCompiler& C, std::int32_t ProcNo) {
  // The cast is unchecked, so ProcNo must belong to an external procedure, as those made for class
  // members do.
  return static_cast<TScExternalProcedure*>(C.Procs->ItemAt(static_cast<std::uint32_t>(ProcNo)))->RegProc;
}

TEST(CompileTimeClasses, MembersAreFoundNewestFirstFromTheClassUp) {
  WithClasses([](TScPascalCompiler& C, TScHostClass& Widget) {
    TScCompileTimeClass* cls = Widget.CompileTimeClass;
    TScCompileTimeClass* big = C.FindImportedClass("TBigWidget");
    ASSERT_NE(big, nullptr);
    // Same name and parameters but another result type: the second declaration is accepted beside
    // the first, and lookup must then yield the newer one.
    ASSERT_TRUE(cls->AddMethodDecl("function Twice(X: Integer): Integer;"));
    ASSERT_TRUE(cls->AddMethodDecl("function Twice(X: Integer): string;"));
    ASSERT_TRUE(big->AddMethodDecl("procedure Twice;"));
    TScClassMember* member = nullptr;
    ASSERT_TRUE(Widget.FindMethod("TWICE", member));
    // A declaration text starts with the result type number, or -1 for none. Parameters follow,
    // marked "@" when passed by value and "!" when var. The string type at the front proves that
    // the second Twice was found.
    EXPECT_EQ(member->Decl, IfIntToStr(ScNo(C.FindTypeNo("STRING"))) + " @X " + IfIntToStr(ScNo(C.FindTypeNo("INTEGER"))));
    EXPECT_EQ(big->FindMember("TWICE", ciMethod)->Decl, "-1");
    EXPECT_EQ(big->FindMember("DESCRIBE", ciMethod)->Owner, cls);
    EXPECT_EQ(big->FindMember("CREATE", ciConstructor)->Kind, ciConstructor);
    EXPECT_FALSE(Widget.FindMethod("CREATE", member)) << "a constructor is no method";
    EXPECT_FALSE(Widget.FindProperty("DESCRIBE", member));
    EXPECT_FALSE(cls->AddMethodDecl("function Broken(: Integer;"));
    EXPECT_FALSE(cls->AddMethodDecl("function Unknown(X: TNoSuchType): Integer;"));
    // A property whose type, or one of whose index types, is unknown is
    // dropped.
    cls->AddProperty("Odd", "Integer TNoSuchType", paReadWrite);
    // AddProperty reports no failure, so the failed lookup is the sign that the property was
    // dropped.
    EXPECT_FALSE(Widget.FindProperty("ODD", member));
    // Published properties of known types: Size and Flag, not OnPing.
    EXPECT_TRUE(Widget.FindProperty("SIZE", member));
    EXPECT_EQ(member->Access, paReadWrite);
    EXPECT_TRUE(Widget.FindProperty("FLAG", member));
    EXPECT_FALSE(Widget.FindProperty("ONPING", member));
    // Compatibility follows descent.
    auto* bigType = static_cast<TScClassType*>(C.TypeAt(C.FindTypeNo("TBIGWIDGET")));
    // The receiver is the target and the argument the value: a TWidget variable takes a
    // TBigWidget, but not the reverse.
    EXPECT_TRUE(Widget.CompatibleWith(bigType->ClassInfo.get()));
    EXPECT_FALSE(bigType->ClassInfo->CompatibleWith(&Widget));
    EXPECT_TRUE(Widget.IsPlatformClass());
    EXPECT_EQ(C.ImportClassByName(nullptr, "TRemote"), C.ImportClassByName(nullptr, "TREMOTE"));
    auto* remote = static_cast<TScClassType*>(C.TypeAt(C.FindTypeNo("TREMOTE")));
    EXPECT_FALSE(remote->ClassInfo->IsPlatformClass());
  });
}

TEST(CompileTimeClasses, ProceduresAndImportTextsOfMembers) {
  WithClasses([](TScPascalCompiler& C, TScHostClass& Widget) {
    TScClassMember* member = nullptr;
    std::int32_t proc = -1;
    ASSERT_TRUE(Widget.FindMethod("GROW", member));
    ASSERT_TRUE(Widget.CallMethod(member, proc));
    std::int32_t again = -1;
    ASSERT_TRUE(Widget.CallMethod(member, again));
    EXPECT_EQ(again, proc) << "one procedure per member";
    const TScRegProc* routine = RoutineOf(C, proc);
    EXPECT_EQ(routine->Name, "");
    // After the class and member names come raw bytes. The last two are 0 and 1 here, for no
    // result and a var parameter; Describe, with a result and a by-value parameter, has 1 and 0.
    // They are appended singly because a zero inside a literal would end the string.
    EXPECT_EQ(routine->ImportDecl, std::string("class:TWIDGET|GROW|") + '\0' + '\0' + '\1');
    // Member declarations hold the compiler's type numbers, while the procedure made from them
    // holds used type numbers, hence the extra UsedTypeNo step.
    EXPECT_EQ(routine->Decl, "-1 !BY " + IfIntToStr(ScNo(C.UsedTypeNo(C.FindTypeNo("INTEGER")))));

    ASSERT_TRUE(Widget.FindMethod("DESCRIBE", member));
    ASSERT_TRUE(Widget.CallMethod(member, proc));
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, std::string("class:TWIDGET|DESCRIBE|") + '\0' + '\1' + '\0');

    ASSERT_TRUE(Widget.FindProperty("CELL", member));
    std::string types;
    ASSERT_TRUE(Widget.PropertyTypes(member, types));
    const std::string integer = IfIntToStr(ScNo(C.FindTypeNo("INTEGER")));
    EXPECT_EQ(types, integer + " " + integer + " " + integer);
    ASSERT_TRUE(Widget.PropertyReader(member, proc));
    // The number after the name counts the property's types: 3 for Cell, 1 for Size2. The reader's
    // own declaration names just the result type, not the indexes.
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, "class:TWIDGET|CELL|" + Le(3, 4));
    EXPECT_EQ(RoutineOf(C, proc)->Decl, IfIntToStr(ScNo(C.UsedTypeNo(C.FindTypeNo("INTEGER")))));
    EXPECT_FALSE(Widget.PropertyWriter(member, proc)) << "read only";

    ASSERT_TRUE(Widget.FindProperty("SIZE2", member));
    EXPECT_FALSE(Widget.PropertyReader(member, proc)) << "write only";
    ASSERT_TRUE(Widget.PropertyWriter(member, proc));
    // The "@" after the name tells a property's writer from its reader.
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, "class:TWIDGET|SIZE2@|" + Le(1, 4));
    EXPECT_EQ(RoutineOf(C, proc)->Decl, "-1");

    const std::string self = IfIntToStr(ScNo(C.UsedTypeNo(Widget.TypeNo)));
    ASSERT_TRUE(Widget.NilProc(proc));
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, "class:-");
    // VARNO is a var parameter, so the routine can clear the caller's variable itself.
    EXPECT_EQ(RoutineOf(C, proc)->Decl, "-1 !VARNO " + self);

    // A comparison with any operand type (-1), and casts only to classes.
    ASSERT_TRUE(Widget.CompareProc(utNone, proc));
    const std::string object = IfIntToStr(ScNo(C.UsedTypeNo(C.FindTypeNo("TOBJECT"))));
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, "class:*");
    EXPECT_EQ(RoutineOf(C, proc)->Decl,
              IfIntToStr(ScNo(C.UsedTypeNo(C.BooleanType))) + " !K " + object + " !J " + object);
    TScType* record = C.AddTypeFromText("TRec", "record a: Integer; end");
    EXPECT_FALSE(Widget.CastProc(C.UsedTypeNo(C.TypeNumberOf(record)), proc));
    ASSERT_TRUE(Widget.CastProc(C.UsedTypeNo(C.FindTypeNo("TBIGWIDGET")), proc));
    EXPECT_EQ(RoutineOf(C, proc)->ImportDecl, "class:+");
    EXPECT_EQ(RoutineOf(C, proc)->Decl,
              "-1 !VARTO " + self + " !TYPENO " + IfIntToStr(ScNo(C.UsedTypeOfBase(btU32))));

    // Every class is written as the one resource pointer type "!ScClass".
    const TScUsedTypeNo classType = Widget.SelfType();
    EXPECT_EQ(Widget.SelfType(), classType);
    EXPECT_EQ(static_cast<TScResourcePtrType*>(C.UsedTypeAt(classType))->ResourceName, "Class");
  });
}

TEST_F(Widgets, ScriptsUseHostObjects) {
  // With Size 5, Describe(1) gives 6 and Cell[2, 3] gives 20 + 3 + 5 = 28. Grow(4) raises the size
  // to 9 and writes 9 back to n. Size2 then sets the same field to 1, so Size + Cell[0, 0] is 1 +
  // 1 = 2.
  EXPECT_EQ(Run("var w: TWidget; n: Integer;\n"
                "begin\n"
                "  w := TWidget.Create(nil);\n"
                "  w.Size := 5;\n"
                "  WriteLn(w.Describe(1) + ' ' + inttostr(w.Size) + ' ' + inttostr(w.Cell[2, 3]));\n"
                "  n := 4;\n"
                "  w.Grow(n);\n"
                "  WriteLn(inttostr(n));\n"
                "  w.Size2 := 1;\n"
                "  with w do WriteLn(inttostr(Size + Cell[0, 0]));\n"
                "  w.Flag := True;\n"
                "  if w.Flag then WriteLn('flag');\n"
                "end."),
            "TWidget:6 5 28\n9\n2\nflag\n");
}

TEST_F(Widgets, ComparisonsCastsAndNil) {
  // Class variables start as nil. Assigning b to w needs no cast, but the way back needs
  // TBigWidget(w), since a plain b := w is a type mismatch. Clearing w leaves v pointing at the
  // object, so the two differ at the end.
  EXPECT_EQ(Run("var w, v: TWidget; b: TBigWidget;\n"
                "begin\n"
                "  if w = nil then WriteLn('nil at first');\n"
                "  if not Assigned(w) then WriteLn('not assigned');\n"
                "  b := TBigWidget.Create(nil);\n"
                "  w := b;\n"
                "  v := w;\n"
                "  if w = v then WriteLn('same');\n"
                "  if w <> nil then WriteLn('set');\n"
                "  if Assigned(w) then WriteLn('assigned');\n"
                "  b := TBigWidget(w);\n"
                "  WriteLn(b.Describe(0));\n"
                "  w := nil;\n"
                "  if w = nil then WriteLn('cleared');\n"
                "  if w <> v then WriteLn('different');\n"
                "end."),
            "nil at first\nnot assigned\nsame\nset\nassigned\nTBigWidget:0\ncleared\ndifferent\n");
}

TEST_F(Widgets, WithAndPropertyWrites) {
  // The size is set by its bare name inside the with block and read back outside it, which shows
  // that both reach the same object: Describe(1) gives 7 + 1 = 8, then w.Size gives 7.
  EXPECT_EQ(Run("var w: TWidget;\n"
                "begin\n"
                "  w := TWidget.Create(nil);\n"
                "  with w do\n"
                "  begin\n"
                "    Size := 7;\n"
                "    WriteLn(Describe(1));\n"
                "  end;\n"
                "  WriteLn(inttostr(w.Size));\n"
                "end."),
            "TWidget:8\n7\n");
}

TEST(CompileTimeClasses, PropertyUsesAreAnnounced) {
  TScPascalCompiler c;
  HostOptions(c);
  c.OnUses = [](TScPascalCompiler* C, const std::string&) {
    DeclareWidgets(C);
    return true;
  };
  std::string seen;
  c.VariableNotify = [&](TScPascalCompiler*, std::uint8_t Kind, std::int32_t No, std::int32_t, std::int32_t Pos,
                         const std::string& Path) {
    seen += std::to_string(Kind) + "/" + std::to_string(No) + "@" + std::to_string(Pos) + ":" + Path + " ";
  };
  ASSERT_TRUE(c.CompileSource("var w: TWidget; n: Integer; begin n := w.Size; w.Flag := True; end.")) << MessageLines(c);
  // Offsets count from 0. The first two entries are the declarations of w and n. Each property use
  // gives two notices for w: one at the variable with an empty path, and one at the name after the
  // dot with that name in upper case, as at 39 and 41 for w.Size.
  EXPECT_EQ(seen, "0/0@4: 0/1@16: 0/1@34: 0/0@39: 0/0@41:SIZE 0/0@47: 0/0@49:FLAG ");
}

TEST(CompileTimeClasses, Errors) {
  struct {
    const char* text;
    // Row and column count from 1. An unknown member is reported at its own name, a wrong
    // direction of access at the token after it: in the first case the semicolon behind Size2 is
    // at offset 46, so the column is 47.
    const char* error;
  } cases[] = {
      {"var w: TWidget; n: Integer; begin n := w.Size2; end.", "[Error] (1:47): Write-only property"},
      {"var w: TWidget; begin w.Cell[1, 2] := 3; end.", "[Error] (1:40): Read-only property"},
      {"var w: TWidget; n: Integer; begin n := w.Cell[1]; end.", "[Error] (1:48): comma (',') expected"},
      {"var w: TWidget; n: Integer; begin n := w.Cell; end.", "[Error] (1:46): Open Block ('[') expected"},
      {"var w: TWidget; begin w.Unknown; end.", "[Error] (1:25): Unknown identifier 'Unknown'"},
      {"var w: TWidget; begin w.; end.", "[Error] (1:25): Identifier expected"},
      {"var w: TWidget; begin w := TWidget.Make(nil); end.", "[Error] (1:36): Unknown identifier 'Make'"},
      {"var i: Integer; begin i := Integer.Create; end.", "[Error] (1:35): Class type expected"},
      {"var w: TWidget; begin w := TWidget; end.", "[Error] (1:35): period ('.') expected"},
      {"begin TWidget.Create(nil); end.", "[Error] (1:26): Internal error (20)"},
      {"var w: TWidget; b: TBigWidget; begin b := w; end.", "[Error] (1:44): Type mismatch"},
      {"var w: TWidget; i: Integer; begin i := TWidget(i); end.", "[Error] (1:49): Type mismatch"},
      {"var n: Integer; begin with n do ; end.", "[Error] (1:30): Class type expected"},
  };
  for (const auto& t : cases) {
    TScPascalCompiler c;
    HostOptions(c);
    c.OnUses = [](TScPascalCompiler* C, const std::string&) {
      DeclareWidgets(C);
      return true;
    };
    EXPECT_FALSE(c.CompileSource(t.text)) << t.text;
    std::string first;
    // Stops at the first message of kind "Error", so hints that come earlier do not count.
    for (std::uint32_t i = 0; i < c.MessageCount() && first.empty(); ++i)
      if (c.MessageAt(i)->KindName() == "Error") first = c.MessageAt(i)->FormatMessage();
    EXPECT_EQ(first, t.error) << t.text;
  }
}

}  // namespace
