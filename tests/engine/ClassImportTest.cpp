// Run-time class import and member calls: constructors, static and virtual
// methods, helpers with indexes, published properties, casts, and event
// properties that hold script procedures.
#include "platform/rtl/rtlExceptions.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scEventThunks.h"
#include "tests/engine/BridgeFixture.h"

namespace qn {

// Checks how scripts reach C++ classes at run time. Two small component classes supply members
// whose results show which body ran and in what order the arguments arrived. The fixture registers
// them with an importer, connects that to the executor and declares matching class types in the
// program. A test then adds its imports, builds bytecode by hand, loads it, puts host objects into
// globals and runs it. Loading has to come before objects are stored, because the globals belong
// to the loaded program. Results are read back from globals, from the host objects or from the
// executor's exception fields.
class TGadget : public TComponent {
  QN_CLASS(TGadget, TComponent)

 public:
  explicit TGadget(TComponent* AOwner) : TComponent(AOwner) {}
  std::int32_t Size() const { return FSize; }
  void SetSize(std::int32_t Value) { FSize = Value; }
  // Uses the class name of the actual object, so a TBigGadget reached through a TGadget import
  // still reports its own name. With FSize 0 and N 5 it returns "TBigGadget:5".
  std::string Describe(std::int32_t N) const { return ClassName() + std::string(":") + std::to_string(N + FSize); }
  // The override multiplies by 3, so the result tells which body ran: 7 gives 14 here and 21 in
  // TBigGadget.
  virtual std::int32_t Twice(std::int32_t X) { return 2 * X; }
  void Fail() { throw EConvertError("gadget failed"); }
  void Ping() { OnPing(this); }
  // X is weighted by 10 so that swapped indexes show. With a size of 100, Cell(3, 4) is 134, while
  // Cell(4, 3) would be 143.
  std::int32_t Cell(std::int32_t X, std::int32_t Y) const { return X * 10 + Y + FSize; }

  bool Flag = false;
  TSet<TOperation> Ops;
  TNotifyEvent OnPing;

 private:
  std::int32_t FSize = 0;
};

class TBigGadget : public TGadget {
  QN_CLASS(TBigGadget, TGadget)

 public:
  using TGadget::TGadget;
  std::int32_t Twice(std::int32_t X) override { return 3 * X; }
};

// Size goes through its getter and setter, while the other three are bound straight to their
// fields. SetUp registers no helper under these four names, so a script that uses them depends on
// this table.
QN_DEFINE_CLASS_PROPS(TGadget, qnProp<&TGadget::Size, &TGadget::SetSize>("Size"),
                      qnProp<&TGadget::Flag, &TGadget::Flag>("Flag"), qnProp<&TGadget::Ops, &TGadget::Ops>("Ops"),
                      qnProp<&TGadget::OnPing, &TGadget::OnPing>("OnPing"));
QN_DEFINE_CLASS(TBigGadget);

}  // namespace qn

using namespace qn;
using namespace qn::test;

namespace {

// These free functions take the object as their first parameter, the shape ScNativeWithSelf wraps
// when SetUp registers property helpers.
std::int32_t ReadCell(TGadget* Self, std::int32_t X, std::int32_t Y) { return Self->Cell(X, Y); }
void WriteSize(TGadget* Self, std::int32_t Value) { Self->SetSize(Value); }
TNotifyEvent ReadPing(TGadget* Self) { return Self->OnPing; }
void WritePing(TGadget* Self, TNotifyEvent E) { Self->OnPing = E; }
// Ignores the class and the owner and throws before anything is created, so the test of a failing
// constructor has no object to release.
TObject* FailingMake(TClass, TComponent*) { throw EComponentError("no gadget today"); }

// Builds the binary tail of a method import: one byte for the convention, one for function or
// procedure, then one per parameter that is 1 for var. A function with one value parameter gives
// the convention, 1, 0. The zeros are appended as characters, so they stay part of the string.
std::string Method(std::uint8_t Convention, bool IsFunction, std::initializer_list<bool> Vars) {
  std::string m(1, static_cast<char>(Convention));
  m += IsFunction ? '\1' : '\0';
  for (bool v : Vars) m += v ? '\1' : '\0';
  return m;
}

// The count covers the value as well as the indexes: 1 for a plain property, 3 for Cell with its
// two indexes.
std::string LeCount(std::uint32_t P) { return Le(P, 4); }

struct TPingListener {
  int Count = 0;
  void Fire(TObject*) { ++Count; }
};

class ClassImport : public BridgeFixture {
 protected:
  TScRuntimeClassImporter Importer;
  std::uint32_t GadgetType = 0;
  std::uint32_t BigType = 0;
  std::uint32_t ComponentType = 0;
  // Objects to delete in TearDown. Make adds its own; an object that a script creates has to be
  // added by the test.
  std::vector<TObject*> Owned;

  void SetUp() override {
    TScRuntimeClass* gadget = Importer.ImportClass(TGadget::StaticClass());
    gadget->AddMethod(&ScMethod<&TGadget::Describe>, "Describe");
    // Registered through the base class pointer yet expected to dispatch virtually, which
    // ConstructorsAndMethods proves with a TBigGadget.
    gadget->AddVirtualMethod(&ScMethod<&TGadget::Twice>, "Twice");
    gadget->AddMethod(&ScMethod<&TGadget::Fail>, "Fail");
    gadget->AddVirtualConstructor("Create");
    // Puts a function that throws behind a constructor name, so the failure path runs without a
    // special class.
    gadget->AddConstructor(&ScConstructor<&FailingMake>, "Broken");
    // A null side means that access has no helper. Cell can be read but not written, and Size2 on
    // the next line is the reverse; BindingFailuresAreCannotImport relies on the missing Cell
    // writer.
    gadget->AddPropertyHelper(&ScNativeWithSelf<&ReadCell>, nullptr, "Cell");
    gadget->AddPropertyHelper(nullptr, &ScNativeWithSelf<&WriteSize>, "Size2");
    gadget->AddEventPropertyHelper(&ScNativeWithSelf<&ReadPing>, &ScNativeWithSelf<&WritePing>, "Ping2");
    // No members are added for TBigGadget. The tests call the inherited ones through imports that
    // name TGADGET.
    Importer.ImportClass(TBigGadget::StaticClass());
    Importer.ImportClass(TComponent::StaticClass());
    ScInstallClassImporter(&Exec, &Importer);
    // The type data is a four-byte length, 5, followed by the five letters of "Class". The
    // upper-case export name matches the form under which the importer keeps its classes. The
    // returned number also serves as a class value in constructor calls and casts.
    GadgetType = Prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TGADGET");
    BigType = Prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TBIGGADGET");
    ComponentType = Prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TCOMPONENT");
  }
  void TearDown() override {
    for (TObject* o : Owned) delete o;
  }
  template <class T>
  T* Make() {
    // Created without an owner, so no other component deletes it and the entry in Owned is what
    // frees it.
    T* o = new T(nullptr);
    Owned.push_back(o);
    return o;
  }
  // A global of a class type holding the object (after Load).
  void Put(std::uint32_t Global, TObject* Object) { ScSetObjectValue(Exec.Globals.ItemAt(Global), Object); }
  // Returns the procedure number that Call takes. The text after "class:" is resolved when the
  // program is loaded, so a wrong one is not noticed here.
  std::uint32_t Import(const std::string& Text) { return Prog.External("", "class:" + Text, true); }
};

TEST_F(ClassImport, ImportingAgainDoesNotGrow) {
  TScRuntimeClass* gadget = Importer.ImportClass(TGadget::StaticClass());
  const std::size_t members = gadget->Members.size();
  EXPECT_EQ(Importer.ImportClass(TGadget::StaticClass()), gadget);
  // SetUp added the same function as "Describe". Neither the different case nor the repetition may
  // create a second entry.
  gadget->AddMethod(&ScMethod<&TGadget::Describe>, "DESCRIBE");
  EXPECT_EQ(gadget->Members.size(), members) << "the same member again adds nothing";
  // The same name with another function does add an entry. The older one stays in the list, so the
  // lookup below has to prefer the newer.
  gadget->AddMethod(&ScMethod<&TGadget::Twice>, "describe");
  EXPECT_EQ(gadget->Members.size(), members + 1);
  EXPECT_EQ(gadget->FindMember("DESCRIBE")->Proc1, &ScMethod<&TGadget::Twice>) << "the later one wins";
  EXPECT_EQ(gadget->ClassName, "TGADGET");
  EXPECT_EQ(Importer.FindRuntimeClass("TGADGET"), gadget);
  EXPECT_EQ(Importer.FindRuntimeClass("TGadget"), nullptr) << "names are upper case";
}

TEST_F(ClassImport, ConstructorsAndMethods) {
  // The import names TGADGET, but the class to create is passed at run time as a type number,
  // which lets the same import make a TBigGadget.
  const std::uint32_t create = Import("TGADGET|CREATE|" + Method(ccRegister, true, {false}));
  const std::uint32_t describe = Import("TGADGET|DESCRIBE|" + Method(ccRegister, true, {false}));
  const std::uint32_t twice = Import("TGADGET|TWICE|" + Method(ccRegister, true, {false}));
  const std::uint32_t obj = Prog.Var(GadgetType);
  const std::uint32_t big = Prog.Var(BigType);
  const std::uint32_t text = Prog.Var(Prog.Type(btString));
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t u32 = Prog.Type(btU32);
  const std::uint32_t three = Prog.Var(s32);
  TCode c;
  // obj := TBigGadget.Create(nil)
  c.PushType(ComponentType).PushType(u32).Assign(L(1), Prog.Int(btU32, BigType)).PushType(GadgetType);
  // The slots are L(0) for the owner, left nil, L(1) for the class number and L(2) for the result.
  // The result has to be copied out before the three pops remove it.
  c.Call(create).Assign(G(obj), L(2)).Pop().Pop().Pop();
  // text := obj.Describe(5)
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 5)).PushType(GadgetType).Assign(L(1), G(obj));
  // Arguments come first, then the object, then the slot for the result. FSize is still 0, so the
  // number in the text is 5 + 0.
  c.PushType(Prog.Type(btString)).Call(describe).Assign(G(text), L(2)).Pop().Pop().Pop();
  // three := big.Twice(7)
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 7)).PushType(BigType).Assign(L(1), G(big));
  c.PushType(s32).Call(twice).Assign(G(three), L(2)).Pop().Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  Put(big, Make<TBigGadget>());
  ASSERT_TRUE(Exec.RunLoop()) << State();
  TObject* made = ScObjectOfValue(Global(obj));
  ASSERT_NE(made, nullptr);
  // The script made this object with a nil owner, so it is handed to TearDown here.
  Owned.push_back(made);
  EXPECT_STREQ(made->ClassName(), "TBigGadget") << "the virtual constructor makes the class the script named";
  EXPECT_EQ(ScStringOf(Global(text)), "TBigGadget:5");
  EXPECT_EQ(Global(three)->Data.S32, 21) << "the C++ override runs";
}

TEST_F(ClassImport, FailingAndNilMethods) {
  const std::uint32_t fail = Import("TGADGET|FAIL|" + Method(ccRegister, false, {}));
  const std::uint32_t obj = Prog.Var(GadgetType);
  TCode c;
  // A procedure without parameters needs just the object's slot, with no room for a result.
  c.PushType(GadgetType).Assign(L(0), G(obj)).Call(fail).Pop().Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  // Seeds the shared text with a known value, so the checks can tell that a nil object reports
  // through ExceptionParam and leaves ScLastCallError alone.
  ScLastCallError = "older";
  EXPECT_FALSE(Exec.RunLoop()) << "nil object";
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(Exec.ExceptionParam, "The object is nil.") << "the call says why, not an older call";
  EXPECT_EQ(ScLastCallError, "older");
  ASSERT_TRUE(Load());
  // With a real object the call gets into Fail. The C++ exception ends as the same error code, but
  // this time its message lands in both texts.
  Put(obj, Make<TGadget>());
  EXPECT_FALSE(Exec.RunLoop());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(ScLastCallError, "gadget failed");
  EXPECT_EQ(Exec.ExceptionParam, "gadget failed") << "a script's handler reads the message too";
}

TEST_F(ClassImport, AFailingConstructorLeavesItsMessage) {
  const std::uint32_t broken = Import("TGADGET|BROKEN|" + Method(ccRegister, true, {false}));
  const std::uint32_t u32 = Prog.Type(btU32);
  TCode c;
  c.PushType(ComponentType).PushType(u32).Assign(L(1), Prog.Int(btU32, GadgetType)).PushType(GadgetType);
  c.Call(broken).Pop().Pop().Pop().Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  // The seeded text must be replaced, in contrast to the nil object case, where it survives.
  ScLastCallError = "an older message";
  EXPECT_FALSE(Exec.RunLoop());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_EQ(ScLastCallError, "no gadget today") << "the host explains the failure with this text";
  EXPECT_EQ(Exec.ExceptionParam, "no gadget today");
}

TEST_F(ClassImport, BindingFailuresAreCannotImport) {
  for (const std::string& text : {
           std::string("TNOSUCH|DESCRIBE|") + Method(ccRegister, true, {false}),
           std::string("TGADGET|NOSUCH|") + Method(ccRegister, true, {false}),
           std::string("TGADGET|DESCRIBE|") + Method(ccRegister, true, {true}),    // var where the method has none
           std::string("TGADGET|DESCRIBE|") + Method(7, true, {false}),            // no such convention
           std::string("TGADGET|CELL@|") + LeCount(3),                               // no write helper
           std::string("TGADGET|NOPROP@|") + LeCount(1),
       }) {
    // Each text gets a program of its own that holds nothing but the import. No code is run, so
    // the error has to come from loading.
    TProgram prog;
    prog.External("", "class:" + text, true);
    EXPECT_FALSE(Exec.LoadBytecode(prog.Bytecode())) << text;
    EXPECT_EQ(Exec.ExceptionCode, erCannotImport) << text;
  }
}

TEST_F(ClassImport, HelpersAndPublishedProperties) {
  const std::uint32_t cell = Import("TGADGET|CELL|" + LeCount(3));
  // The "@" after the name selects the write side; without it the import reads.
  const std::uint32_t size2 = Import("TGADGET|SIZE2@|" + LeCount(1));
  const std::uint32_t readSize = Import("TGADGET|SIZE|" + LeCount(1));
  const std::uint32_t writeFlag = Import("TGADGET|FLAG@|" + LeCount(1));
  const std::uint32_t readFlag = Import("TGADGET|FLAG|" + LeCount(1));
  const std::uint32_t writeOps = Import("TGADGET|OPS@|" + LeCount(1));
  const std::uint32_t obj = Prog.Var(GadgetType);
  const std::uint32_t s32 = Prog.Type(btS32);
  const std::uint32_t u8 = Prog.Type(btU8);
  const std::uint32_t set = Prog.Set(2);
  const std::uint32_t value = Prog.Var(s32);
  const std::uint32_t size = Prog.Var(s32);
  const std::uint32_t flag = Prog.Var(u8);
  const std::uint32_t ops = Prog.Var(set);
  TCode c;
  // obj.Size2 := 100 (write helper: value, object)
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 100)).PushType(GadgetType).Assign(L(1), G(obj));
  c.Call(size2).Pop().Pop();
  // value := obj.Cell[3, 4] (read: second index, first index, object, value)
  c.PushType(s32).Assign(L(0), Prog.Int(btS32, 4)).PushType(s32).Assign(L(1), Prog.Int(btS32, 3));
  // The value slot comes last and receives 3 * 10 + 4 + 100 = 134. The 100 was stored through
  // Size2 just before, so that call has to stay ahead of this one.
  c.PushType(GadgetType).Assign(L(2), G(obj)).PushType(s32).Call(cell).Assign(G(value), L(3));
  c.Pop().Pop().Pop().Pop();
  // size := obj.Size (published)
  c.PushType(GadgetType).Assign(L(0), G(obj)).PushType(s32).Call(readSize).Assign(G(size), L(1)).Pop().Pop();
  // obj.Flag := 1; flag := obj.Flag
  c.PushType(u8).Assign(L(0), Prog.Int(btU8, 1)).PushType(GadgetType).Assign(L(1), G(obj)).Call(writeFlag);
  c.Pop().Pop();
  c.PushType(GadgetType).Assign(L(0), G(obj)).PushType(u8).Call(readFlag).Assign(G(flag), L(1)).Pop().Pop();
  // obj.Ops := ops (a one-byte set with bit 1)
  c.PushType(set).Assign(L(0), G(ops)).PushType(GadgetType).Assign(L(1), G(obj)).Call(writeOps).Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  TGadget* g = Make<TGadget>();
  Put(obj, g);
  // The set travels as a one-character string. Bit 1 is set, which the last check expects to
  // arrive as opRemove.
  ScSetString(Global(ops), std::string(1, '\x02'));
  ASSERT_TRUE(Exec.RunLoop()) << State();
  EXPECT_EQ(g->Size(), 100);
  EXPECT_EQ(Global(value)->Data.S32, 134) << "first index 3, second 4";
  EXPECT_EQ(Global(size)->Data.S32, 100);
  EXPECT_TRUE(g->Flag);
  EXPECT_EQ(Global(flag)->Data.U8, 1);
  EXPECT_EQ(g->Ops, TSet<TOperation>{opRemove});
}

TEST_F(ClassImport, NilObjectsOfPropertiesFailTheCall) {
  const std::uint32_t readSize = Import("TGADGET|SIZE|" + LeCount(1));
  const std::uint32_t size2 = Import("TGADGET|SIZE2@|" + LeCount(1));
  const std::uint32_t obj = Prog.Var(GadgetType);
  const std::uint32_t s32 = Prog.Type(btS32);
  TCode c;
  // No object is ever put into obj, so this published read stops the run and the helper call on
  // the next line is not reached.
  c.PushType(GadgetType).Assign(L(0), G(obj)).PushType(s32).Call(readSize).Pop().Pop();
  c.PushType(s32).PushType(GadgetType).Assign(L(1), G(obj)).Call(size2).Pop().Pop().Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  EXPECT_FALSE(Exec.RunLoop());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  // Saved now because the second load and run may change it.
  const std::uint32_t position = Exec.ExceptionPos;
  // And the helper: skip the published read by starting a second program.
  TCode c2;
  c2.PushType(s32).PushType(GadgetType).Assign(L(1), G(obj)).Call(size2).Pop().Pop().Ret();
  // Prog keeps its types, globals and imports; just the main procedure is replaced, so obj and
  // size2 remain valid numbers.
  Prog.SetMain(Prog.Proc(c2));
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Exec.RunLoop());
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
  EXPECT_NE(position, 0xFFFFFFFFu);
}

TEST_F(ClassImport, CastsAndIdentity) {
  // These three imports name no class. A cast receives its target as a type number in L(0), the
  // value in L(1) and returns through L(2).
  const std::uint32_t cast = Import("+");
  const std::uint32_t same = Import("*");
  const std::uint32_t setNil = Import("-");
  const std::uint32_t a = Prog.Var(ComponentType);
  const std::uint32_t b = Prog.Var(GadgetType);
  const std::uint32_t isSame = Prog.Var(Prog.Type(btU8));
  const std::uint32_t u32 = Prog.Type(btU32);
  const std::uint32_t u8 = Prog.Type(btU8);
  TCode c;
  // b := a as TGadget
  c.PushType(u32).Assign(L(0), Prog.Int(btU32, GadgetType)).PushType(ComponentType).Assign(L(1), G(a));
  c.PushType(GadgetType).Call(cast).Assign(G(b), L(2)).Pop().Pop().Pop();
  // isSame := a = b
  c.PushType(ComponentType).Assign(L(0), G(a)).PushType(GadgetType).Assign(L(1), G(b)).PushType(u8);
  c.Call(same).Assign(G(isSame), L(2)).Pop().Pop().Pop();
  // a := nil
  c.PushVar(G(a)).Call(setNil).Pop();
  // b := a as TGadget (nil)
  c.PushType(u32).Assign(L(0), Prog.Int(btU32, GadgetType)).PushType(ComponentType).Assign(L(1), G(a));
  c.PushType(GadgetType).Call(cast).Assign(G(b), L(2)).Pop().Pop().Pop();
  // b := a as TBigGadget with a plain TComponent: refused
  c.Assign(G(a), G(b));
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  TGadget* g = Make<TGadget>();
  // The global has the type TComponent but holds a TGadget, so the first cast succeeds and both
  // globals then refer to the same object.
  Put(a, g);
  ASSERT_TRUE(Exec.RunLoop()) << State();
  EXPECT_EQ(Global(isSame)->Data.U8, 1);
  EXPECT_EQ(ScObjectOfValue(Global(a)), nullptr);
  EXPECT_EQ(ScObjectOfValue(Global(b)), nullptr) << "a cast of nil gives nil";
  // Calling into g after the script cleared its variable also needs the object to be still alive.
  EXPECT_EQ(g->ComponentCount(), 0) << "set nil frees nothing";

  // Type numbers belong to one program, so the classes are declared again here instead of reusing
  // BigType and ComponentType.
  TProgram prog;
  const std::uint32_t comp = prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TCOMPONENT");
  const std::uint32_t bigT = prog.NewType(btResourcePointer, Le(5, 4) + "Class", "TBIGGADGET");
  const std::uint32_t castNo = prog.External("", "class:+", true);
  const std::uint32_t x = prog.Var(comp);
  const std::uint32_t u = prog.Type(btU32);
  TCode d;
  d.PushType(u).Assign(L(0), prog.Int(btU32, bigT)).PushType(comp).Assign(L(1), G(x)).PushType(bigT);
  d.Call(castNo).Pop().Pop().Pop().Ret();
  prog.SetMain(prog.Proc(d));
  ASSERT_TRUE(Exec.LoadBytecode(prog.Bytecode()));
  ScSetObjectValue(Exec.Globals.ItemAt(x), g);
  // Unlike nil, which passes a cast as nil, an object of the wrong class stops the script.
  EXPECT_FALSE(Exec.RunLoop()) << "a TGadget is no TBigGadget";
  EXPECT_EQ(Exec.ExceptionCode, erCouldNotCallProc);
}

TEST_F(ClassImport, EventPropertiesHoldScriptProcedures) {
  const std::uint32_t writePing = Import("TGADGET|ONPING@|" + LeCount(1));
  const std::uint32_t readPing2 = Import("TGADGET|PING2|" + LeCount(1));
  const std::uint32_t writePing2 = Import("TGADGET|PING2@|" + LeCount(1));
  const std::uint32_t obj = Prog.Var(GadgetType);
  const std::uint32_t other = Prog.Var(GadgetType);
  const std::uint32_t seen = Prog.Var(ComponentType);
  const std::uint32_t u32 = Prog.Type(btU32);
  const std::uint32_t number = Prog.Var(u32);
  // procedure Handler(Sender: TObject): seen := Sender
  TCode handler;
  // The handler returns nothing, so P(0) is its first parameter, the sender.
  handler.Assign(G(seen), P(0)).Ret();
  const std::uint32_t proc = Prog.Proc(handler, "HANDLER", "-1 @" + std::to_string(ComponentType));
  TCode c;
  // obj.OnPing := Handler (published); other.Ping2 := Handler (helper)
  c.PushType(u32).Assign(L(0), Prog.Int(btU32, proc)).PushType(GadgetType).Assign(L(1), G(obj));
  // A script hands over an event as a procedure number in a 32-bit slot. Here it goes through the
  // published property and is later read back through the Ping2 helper, so both routes have to
  // agree on the number.
  c.Call(writePing).Pop().Pop();
  c.PushType(u32).Assign(L(0), Prog.Int(btU32, proc)).PushType(GadgetType).Assign(L(1), G(other));
  c.Call(writePing2).Pop().Pop();
  // number := obj.Ping2 (read through the helper)
  c.PushType(GadgetType).Assign(L(0), G(obj)).PushType(u32).Call(readPing2).Assign(G(number), L(1)).Pop().Pop();
  c.Ret();
  Prog.SetMain(Prog.Proc(c));
  ASSERT_TRUE(Load()) << State();
  TGadget* g = Make<TGadget>();
  TGadget* h = Make<TGadget>();
  Put(obj, g);
  Put(other, h);
  ASSERT_TRUE(Exec.RunLoop()) << State();
  EXPECT_EQ(Global(number)->Data.U32, proc);
  // The main program has already finished. The event starts the script procedure from the host,
  // and seen is where the sender becomes visible.
  g->Ping();
  EXPECT_EQ(ScObjectOfValue(Global(seen)), g) << "the host event ran the script procedure";
  h->Ping();
  EXPECT_EQ(ScObjectOfValue(Global(seen)), h);
  // A handler the host set itself reads as 0.
  TPingListener listener;
  // Replaces the script procedure with a plain C++ handler, which has no procedure number to
  // report.
  g->OnPing = TNotifyEvent::Of<&TPingListener::Fire>(&listener);
  g->Ping();
  EXPECT_EQ(listener.Count, 1);
  EXPECT_EQ(ScScriptMethodProcNo(g->OnPing.Method()), 0u);
  // The listener is a local, while the gadgets live until TearDown, so the event is cleared before
  // it could refer to an object that is gone.
  g->OnPing = nullptr;
  h->OnPing = nullptr;
}

}  // namespace
