// The standard class imports end to end: scripts compiled with "SYSTEM"
// (TObject, TPersistent, TComponent) and "CLASSES" (string lists, bits,
// parser, collections, streams) and run against the run-time halves on one
// importer, as a host does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/rtl/rtlCollections.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scCompileTimeClasses.h"
#include "qn/engine/scStdImports.h"
#include "tests/engine/ScriptFixture.h"
#include "tests/support/qnTestSupport.h"

using namespace qn;
using namespace qn::test;

namespace {

// Objects the host owns, handed to scripts by HostComponent and
// HostCollection (scripts cannot make collections: their constructors take
// class references).
TComponent* TheHostComponent = nullptr;
// Scripts reach this under the name HostComponent. It reads the global on each call, so a test
// sets the pointer before it runs a script and may change the object between two scripts. Where no
// test has set it, the script gets nil.
TComponent* HostComponent() { return TheHostComponent; }
TCollection* TheHostCollection = nullptr;
// Works like HostComponent, but is declared to scripts with "CLASSES", because its result type
// TCollection is known to the compiler only once that unit's classes are in.
TCollection* HostCollection() { return TheHostCollection; }

// An item class of the host's own: its collections take no other items.
class TNoteItem : public TCollectionItem {
  QN_CLASS(TNoteItem, TCollectionItem)

 public:
  // Takes just the collection, which is all a collection has to give when a script calls Add on it
  // and an item of this class must be made.
  explicit TNoteItem(TCollection* Collection) : TCollectionItem(Collection) {}
  // The initial value shows that this class's own constructor ran: the test reads it back from an
  // item that was made through the script's c.Add, not by C++ code.
  std::string Note = "note";
};
QN_DEFINE_CLASS(TNoteItem);

// Fixture that holds the run-time half of the imports and pairs it with the compile-time half for
// each script. Compile returns the whole result, for tests that expect a failure; Out wraps it for
// scripts that must succeed and returns just what they print. The two halves meet by name: a
// member declared at compile time needs a record in Importer, or the script fails to load.
class StdImports : public ::testing::Test {
 protected:
  // Filled once in SetUp and then shared by all scripts a test runs. Googletest builds a new
  // fixture object for each test, so what one test does to its importer does not carry over to the
  // next.
  TScRuntimeClassImporter Importer;

  // The root classes go in first, since the classes of the second call descend from them: TSTRINGS
  // and TCOLLECTION, for instance, come after TPERSISTENT in the importer's list. The flag true
  // adds the stream classes and the string list members that work on files and streams.
  void SetUp() override {
    ScRuntimeImportStd(&Importer);
    ScRuntimeImportClasses(&Importer, true);
  }

  // A host may declare the module handle type, which makes the resource
  // stream's constructors known.
  bool DeclareHandle = false;

  // Compiles with "SYSTEM" and "CLASSES" answered as a host answers them.
  TScriptRun Compile(const std::string& Text, bool Streams = true) {
    // RunScript takes two callbacks: the first prepares the compiler, the second the executor.
    // What one declares by name, the other must supply, so a function added in the first needs its
    // registration in the second.
    return RunScript(
        Text,
        [this, Streams](TScPascalCompiler& C) {
          // Unit names arrive in upper case, so "uses Classes" is matched as "CLASSES". "SYSTEM"
          // is asked for even when a script has no uses clause, which is how the scripts without
          // one still know TComponent and WriteLn.
          C.OnUses = [this, Streams](TScPascalCompiler* Sender, const std::string& Unit) {
            if (Unit == "SYSTEM") {
              Sender->AddFunctionDecl("procedure WriteLn(s: string);");
              // Must come before "CLASSES" is imported. Declarations that name an unknown type are
              // skipped during the import, so an alias added later would leave TResourceStream
              // without its constructors.
              if (DeclareHandle) Sender->AddTypeAliasByName("THandle", "Cardinal");
              ScCompileImportStd(Sender);
              // Follows the import of the root classes because the declaration names TComponent,
              // which does not exist for the compiler before it.
              Sender->AddNativeFunctionDecl("function HostComponent: TComponent;");
            } else if (Unit == "CLASSES") {
              // Streams affects just the compile half here. The importer always has its stream
              // records, so with false a script fails in the compiler and not at load.
              ScCompileImportClasses(Sender, Streams);
              // Placed after the class import for the same reason as HostComponent: TCollection
              // has to be known when the declaration is parsed.
              Sender->AddNativeFunctionDecl("function HostCollection: TCollection;");
            }
            // Accepts each unit name, also one that is neither "SYSTEM" nor "CLASSES"; such a unit
            // simply adds no declarations.
            return true;
          };
        },
        [this](TScExec& Exec) {
          // Connects the executor to the shared records, from which the members a script uses are
          // resolved when it is loaded.
          ScInstallClassImporter(&Exec, &Importer);
          // The name is the upper-case form of the one declared for "SYSTEM". Both host functions
          // are registered for each script, even one that does not use Classes and so cannot name
          // HostCollection.
          ScRegisterNativeFunction(&Exec, &ScNative<&HostComponent>, "HOSTCOMPONENT", ccRegister);
          ScRegisterNativeFunction(&Exec, &ScNative<&HostCollection>, "HOSTCOLLECTION", ccRegister);
        });
  }

  // The output of a script that must compile and run cleanly.
  std::string Out(const std::string& Text) {
    // Runs with streams on, the default of Compile. The script's text is added to each failure
    // message, because one test often runs several scripts and the text tells them apart.
    const TScriptRun r = Compile(Text);
    // EXPECT and not ASSERT: a fatal assertion returns from the function without a value, which a
    // function with a string result does not allow. After a failure the output is still returned,
    // so the caller's comparison reports as well.
    EXPECT_TRUE(r.Compiled) << Text << "\n" << r.Messages;
    // An exception that the script catches itself leaves ErrorText empty, so scripts may provoke
    // errors and print them. An exception that escapes the script fails here.
    EXPECT_TRUE(r.Ran && r.ErrorText.empty()) << Text << "\n" << r.ErrorText;
    return r.Output;
  }
};

// Sums the members over all classes. Together with the number of classes it shows whether a
// repeated import added a second record anywhere, without comparing name lists.
std::size_t MemberCount(const TScRuntimeClassImporter& Importer) {
  std::size_t n = 0;
  for (const auto& cls : Importer.Classes) n += cls->Members.size();
  return n;
}

// Joins the member names with single spaces in the order they were registered, so one string
// comparison checks names, count and order at once.
std::string MemberNames(const TScRuntimeClassImporter& Importer, const char* ClassName) {
  std::string names;
  const TScRuntimeClass* cls = Importer.FindRuntimeClass(ClassName);
  // A class that is not registered gives "(none)", while a registered class without members gives
  // an empty string. The two cases therefore cannot be mixed up in a comparison.
  if (!cls) return "(none)";
  for (const auto& m : cls->Members) names += (names.empty() ? "" : " ") + m->Name;
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// The records.

TEST_F(StdImports, RuntimeMembersComeInTheirOrderAndImportingAgainAddsNothing) {
  // Names are kept in upper case. Each class lists its own members alone, without inherited ones:
  // TPERSISTENT shows just ASSIGN, although it descends from TOBJECT with its CREATE and FREE.
  EXPECT_EQ(MemberNames(Importer, "TOBJECT"), "CREATE FREE");
  EXPECT_EQ(MemberNames(Importer, "TPERSISTENT"), "ASSIGN");
  EXPECT_EQ(MemberNames(Importer, "TCOMPONENT"),
            "FINDCOMPONENT CREATE OWNER DESTROYCOMPONENTS COMPONENTS COMPONENTCOUNT COMPONENTINDEX "
            "COMPONENTSTATE DESIGNINFO");
  // LOADFROMFILE, SAVETOFILE, LOADFROMSTREAM and SAVETOSTREAM are in this list because SetUp asked
  // for streams. The importer built without them, further down, shows the same list less these
  // four.
  EXPECT_EQ(MemberNames(Importer, "TSTRINGS"),
            "ADD APPEND ADDSTRINGS CLEAR DELETE INDEXOF INSERT COUNT TEXT COMMATEXT LOADFROMFILE SAVETOFILE "
            "STRINGS OBJECTS BEGINUPDATE ENDUPDATE EQUALS EXCHANGE INDEXOFNAME LOADFROMSTREAM MOVE SAVETOSTREAM "
            "SETTEXT NAMES VALUES ADDOBJECT GETTEXT INDEXOFOBJECT INSERTOBJECT");
  EXPECT_EQ(MemberNames(Importer, "TSTRINGLIST"), "FIND SORT DUPLICATES SORTED ONCHANGE ONCHANGING");
  EXPECT_EQ(MemberNames(Importer, "TSTREAM"),
            "READ WRITE SEEK READBUFFER WRITEBUFFER COPYFROM POSITION SIZE");
  EXPECT_EQ(MemberNames(Importer, "THANDLESTREAM"), "CREATE HANDLE");
  EXPECT_EQ(MemberNames(Importer, "TFILESTREAM"), "CREATE");
  EXPECT_EQ(MemberNames(Importer, "TCUSTOMMEMORYSTREAM"), "SAVETOSTREAM SAVETOFILE");
  EXPECT_EQ(MemberNames(Importer, "TMEMORYSTREAM"), "CLEAR LOADFROMSTREAM LOADFROMFILE SETSIZE");
  EXPECT_EQ(MemberNames(Importer, "TRESOURCESTREAM"), "CREATE CREATEFROMID");
  EXPECT_EQ(MemberNames(Importer, "TBITS"), "OPENBIT BITS SIZE");
  EXPECT_EQ(MemberNames(Importer, "TPARSER"),
            "CREATE CHECKTOKEN CHECKTOKENSYMBOL ERROR ERRORSTR HEXTOBINARY NEXTTOKEN SOURCEPOS TOKENCOMPONENTIDENT "
            "TOKENFLOAT TOKENINT TOKENSTRING TOKENSYMBOLIS SOURCELINE TOKEN");
  EXPECT_EQ(MemberNames(Importer, "TCOLLECTIONITEM"), "CREATE COLLECTION ID INDEX DISPLAYNAME");
  EXPECT_EQ(MemberNames(Importer, "TCOLLECTION"),
            "CREATE OWNER ADD BEGINUPDATE CLEAR DELETE ENDUPDATE FINDITEMID INSERT COUNT ITEMCLASS ITEMS");
  EXPECT_EQ(MemberNames(Importer, "TOWNEDCOLLECTION"), "CREATE");
  std::string order;
  // Collects the class names in registration order. A parent stands before its descendants in this
  // list, as TSTREAM does before THANDLESTREAM and TFILESTREAM.
  for (const auto& cls : Importer.Classes) order += (order.empty() ? "" : " ") + cls->ClassName;
  EXPECT_EQ(order,
            "TOBJECT TPERSISTENT TCOMPONENT TSTREAM TSTRINGS TSTRINGLIST TBITS THANDLESTREAM TFILESTREAM "
            "TCUSTOMMEMORYSTREAM TMEMORYSTREAM TRESOURCESTREAM TPARSER TCOLLECTIONITEM TCOLLECTION TOWNEDCOLLECTION");

  // Taken before the repeated imports, so that the comparison after the loop is against the state
  // SetUp produced.
  const std::size_t classes = Importer.Classes.size();
  const std::size_t members = MemberCount(Importer);
  // Repeats both variants. The call with true must find each class and member already present; the
  // call with false must neither add anything nor remove the stream parts, so both totals stay as
  // they were.
  for (int i = 0; i < 3; ++i) {
    ScRuntimeImportStd(&Importer);
    ScRuntimeImportClasses(&Importer, true);
    ScRuntimeImportClasses(&Importer, false);
  }
  EXPECT_EQ(Importer.Classes.size(), classes);
  EXPECT_EQ(MemberCount(Importer), members);

  // A second importer is needed for the variant without streams, because the fixture's own already
  // has them and an import with false takes nothing away.
  TScRuntimeClassImporter plain;
  ScRuntimeImportStd(&plain);
  ScRuntimeImportClasses(&plain, false);
  EXPECT_EQ(plain.FindRuntimeClass("TSTREAM"), nullptr);
  EXPECT_EQ(plain.FindRuntimeClass("TMEMORYSTREAM"), nullptr);
  // Compared with the full list of 29 names, this one has 25: the four file and stream members are
  // gone and the rest keep their relative order.
  EXPECT_EQ(MemberNames(plain, "TSTRINGS"),
            "ADD APPEND ADDSTRINGS CLEAR DELETE INDEXOF INSERT COUNT TEXT COMMATEXT STRINGS OBJECTS BEGINUPDATE "
            "ENDUPDATE EQUALS EXCHANGE INDEXOFNAME MOVE SETTEXT NAMES VALUES ADDOBJECT GETTEXT INDEXOFOBJECT "
            "INSERTOBJECT");
}

// Inspects the compiler's class list directly instead of running a script. The checks sit inside
// the uses callback, right after the import, where the compiler and its imported classes are at
// hand. EXPECT works there because it does not leave the function, so the lambda can still return
// its bool.
TEST_F(StdImports, DeclarationsOfTheCompileHalves) {
  TScPascalCompiler c;
  c.OnUses = [](TScPascalCompiler* C, const std::string& Unit) {
    if (Unit == "SYSTEM") ScCompileImportStd(C);
    if (Unit == "CLASSES") {
      ScCompileImportClasses(C, true);
      // The expected order of the compile half. It is not the run-time order: here TCOLLECTION
      // precedes TCOLLECTIONITEM, there it follows. The halves are matched by name, so the
      // difference does no harm, but each has its own order to keep.
      const char* order[] = {"TOBJECT", "TPERSISTENT", "TCOMPONENT", "TSTREAM", "TSTRINGS", "TSTRINGLIST",
                             "TBITS", "THANDLESTREAM", "TFILESTREAM", "TCUSTOMMEMORYSTREAM", "TMEMORYSTREAM",
                             "TRESOURCESTREAM", "TPARSER", "TCOLLECTION", "TCOLLECTIONITEM", "TOWNEDCOLLECTION"};
      for (std::uint32_t i = 0; i < C->ImportedClasses->Count(); ++i)
        EXPECT_EQ(C->ImportedClasses->ItemAt(i)->Name, order[i]) << i;
      EXPECT_EQ(C->ImportedClasses->Count(), std::size(order));
      // Gives "-" both for a class without a parent and for one that is not found. The expectation
      // for TOBJECT relies on the first case; for the others a name is expected, so a class that
      // was not imported fails the check.
      auto parent = [&](const char* Name) {
        TScCompileTimeClass* cls = C->FindImportedClass(Name);
        return cls && cls->ParentClass ? cls->ParentClass->Name : std::string("-");
      };
      EXPECT_EQ(parent("TOBJECT"), "-");
      EXPECT_EQ(parent("TCOMPONENT"), "TPERSISTENT");
      EXPECT_EQ(parent("TSTRINGLIST"), "TSTRINGS");
      EXPECT_EQ(parent("TFILESTREAM"), "THANDLESTREAM");
      EXPECT_EQ(parent("TRESOURCESTREAM"), "TCUSTOMMEMORYSTREAM");
      EXPECT_EQ(parent("TCOLLECTION"), "TPERSISTENT");
      EXPECT_EQ(parent("TCOLLECTIONITEM"), "TPERSISTENT");
      EXPECT_EQ(parent("TOWNEDCOLLECTION"), "TCOLLECTION");
      // Rows naming unknown types are skipped: no constructors for these.
      EXPECT_EQ(C->FindImportedClass("TRESOURCESTREAM")->Members.size(), 0u);
      EXPECT_EQ(C->FindImportedClass("TOWNEDCOLLECTION")->Members.size(), 0u);
      // The run-time half does have an ITEMCLASS record, but the compile half declares no such
      // property, so a script that names it is stopped by the compiler.
      EXPECT_EQ(C->FindImportedClass("TCOLLECTION")->FindMember("ITEMCLASS", ciProperty), nullptr);
      // FindMember also searches the ancestors. That CREATE is found with TOBJECT as its owner
      // proves that TCollection declares no constructor of its own and that scripts see the
      // inherited one, without parameters.
      EXPECT_EQ(C->FindImportedClass("TCOLLECTION")->FindMember("CREATE", ciConstructor)->Owner->Name, "TOBJECT");
    }
    return true;
  };
  // Compiling this small source is what triggers the callback, first for "SYSTEM" and then for
  // "CLASSES". The result shows in addition that the imported declarations leave the compiler in
  // working order.
  EXPECT_TRUE(c.CompileSource("uses Classes; begin end.")) << AllMessages(c);
}

TEST_F(StdImports, ConstantsAndTypesOfClasses) {
  // The event types are used just to declare variables, which is enough to prove that the names
  // are known. In the output, "012" is the three seek origins written without spaces and "01234"
  // the five token kinds. SecsPerDay is 24 * 60 * 60 = 86400, and MSecPerDay is a thousand times
  // that. The last line, 221, is the ordinals of taCenter, dupError and opRemove.
  EXPECT_EQ(Out("uses Classes;\n"
                "var a: TAlignment; d: TDuplicates; o: TOperation; h: THelpEvent; g: TGetStrProc; n: TNotifyEvent;\n"
                "begin\n"
                "  WriteLn(inttostr(soFromBeginning) + inttostr(soFromCurrent) + inttostr(soFromEnd) + ' ' +\n"
                "    inttostr(Ord(toEOF)) + inttostr(Ord(toSymbol)) + inttostr(Ord(toString)) + inttostr(Ord(toInteger)) +\n"
                "    inttostr(Ord(toFloat)));\n"
                "  WriteLn(inttostr(fmCreate) + ' ' + inttostr(fmOpenRead) + inttostr(fmOpenWrite) + inttostr(fmOpenReadWrite) +\n"
                "    ' ' + inttostr(fmShareCompat) + ' ' + inttostr(fmShareExclusive) + ' ' + inttostr(fmShareDenyWrite));\n"
                "  WriteLn(inttostr(SecsPerDay) + ' ' + inttostr(MSecPerDay) + ' ' + inttostr(DateDelta));\n"
                "  a := taCenter; d := dupError; o := opRemove;\n"
                "  WriteLn(inttostr(Ord(a)) + inttostr(Ord(d)) + inttostr(Ord(o)));\n"
                "end."),
            "012 01234\n65535 012 0 16 32\n86400 86400000 693594\n221\n");
}

// ---------------------------------------------------------------------------
// SYSTEM: the root classes.

TEST_F(StdImports, ComponentsAfterSystem) {
  // There is no uses clause, so this covers what "SYSTEM" alone provides. With a at index 0 and b
  // at 1, Components[1] is Second. FindComponent ignores case, so 'FIRST' finds First with its tag
  // 7. Setting b.ComponentIndex to 0 moves b to the front and pushes a to 1, hence "Second 1".
  // DesignInfo must keep its sign, and DestroyComponents must leave root itself alive with a count
  // of 0.
  EXPECT_EQ(Out("var root, a, b: TComponent;\n"
                "begin\n"
                "  root := TComponent.Create(nil);\n"
                "  a := TComponent.Create(root);\n"
                "  a.Name := 'First';\n"
                "  a.Tag := 7;\n"
                "  b := TComponent.Create(root);\n"
                "  b.Name := 'Second';\n"
                "  WriteLn(inttostr(root.ComponentCount) + ' ' + root.Components[1].Name);\n"
                "  WriteLn(inttostr(root.FindComponent('FIRST').Tag));\n"
                "  if root.FindComponent('none') = nil then WriteLn('none');\n"
                "  if a.Owner = root then WriteLn('owned');\n"
                "  if root.Owner = nil then WriteLn('root');\n"
                "  WriteLn(inttostr(b.ComponentIndex));\n"
                "  b.ComponentIndex := 0;\n"
                "  WriteLn(root.Components[0].Name + ' ' + inttostr(a.ComponentIndex));\n"
                "  a.DesignInfo := -12345;\n"
                "  WriteLn(inttostr(a.DesignInfo) + ' ' + inttostr(a.ComponentState));\n"
                "  root.DestroyComponents;\n"
                "  WriteLn(inttostr(root.ComponentCount));\n"
                "  root.Free;\n"
                "end."),
            "2 Second\n7\nnone\nowned\nroot\n1\nSecond 1\n-12345 0\n0\n");
}

// Uses a component the host owns so that its state can be changed from C++ between two scripts.
// The script tests the state with "and" against a constant, which works only while each constant
// is a single bit: 1, 2, 4 and so on up to 128.
TEST_F(StdImports, ComponentStateConstantsAreBitsOfTheStateByte) {
  TComponent host(nullptr);
  host.SetName("Host");
  // Points at a local variable, so the scripts may use the component but must not free it.
  TheHostComponent = &host;
  const std::string before = Out("var c: TComponent;\n"
                                 "begin\n"
                                 "  c := HostComponent;\n"
                                 "  WriteLn(inttostr(csLoading) + ' ' + inttostr(csReading) + ' ' + inttostr(csWriting) + ' ' +\n"
                                 "    inttostr(csDestroying) + ' ' + inttostr(csDesigning) + ' ' + inttostr(csAncestor) + ' ' +\n"
                                 "    inttostr(csUpdating) + ' ' + inttostr(csFixups));\n"
                                 "  if (c.ComponentState and csDestroying) <> 0 then WriteLn('destroying ' + c.Name)\n"
                                 "  else WriteLn('alive ' + c.Name);\n"
                                 "end.");
  EXPECT_EQ(before, "1 2 4 8 16 32 64 128\nalive Host\n");
  // Sets the destroying bit without destroying the object. The second script gets the same
  // component through HostComponent and must now see that bit, while the loading bit stays clear.
  host.Destroying();
  EXPECT_EQ(Out("begin\n"
                "  if (HostComponent.ComponentState and csDestroying) <> 0 then WriteLn('destroying');\n"
                "  if (HostComponent.ComponentState and csLoading) = 0 then WriteLn('not loading');\n"
                "end."),
            "destroying\nnot loading\n");
  // The component goes out of scope at the end of the test. Clearing the pointer keeps a later
  // script from being handed an object that no longer exists.
  TheHostComponent = nullptr;
}

TEST_F(StdImports, RectObjectAndPersistent) {
  // The differences are 30 - 1 = 29 and 40 - 2 = 38. Assign is registered on TPersistent, so
  // calling it on a string list also checks that an inherited member is found and works on the
  // actual class: b ends up with the two lines of a.
  EXPECT_EQ(Out("uses Classes;\n"
                "var r: TRect; o: TObject; a, b: TStringList;\n"
                "begin\n"
                "  r.Left := 1; r.Top := 2; r.Right := 30; r.Bottom := 40;\n"
                "  WriteLn(inttostr(r.Right - r.Left) + 'x' + inttostr(r.Bottom - r.Top));\n"
                "  o := TObject.Create;\n"
                "  if o <> nil then WriteLn('object');\n"
                "  o.Free;\n"
                "  a := TStringList.Create; b := TStringList.Create;\n"
                "  a.Add('x'); a.Add('y');\n"
                "  b.Assign(a);\n"
                "  WriteLn(b.CommaText);\n"
                "  a.Free; b.Free;\n"
                "end."),
            "29x38\nobject\nx,y\n");
}

// What a script sees of members that compile but have no run-time member:
// its load fails with "Cannot Import" (published properties are the only
// fallback, and TComponent publishes Name and Tag alone).
TEST_F(StdImports, MembersWithoutRuntimeCounterpartFailTheLoad) {
  // Some of these members work in one direction: Owner and Names can be read, as other tests do,
  // but have no run-time setter. The variables are not given objects, since the scripts are not
  // meant to get as far as running.
  const char* scripts[] = {
      "var a, b: TComponent; begin a.Owner := b; end.",
      "var a: TComponent; begin a.Destroying; end.",
      "var a, b: TComponent; begin a.FreeNotification(b); end.",
      "var a, b: TComponent; begin a.InsertComponent(b); end.",
      "var a, b: TComponent; begin a.RemoveComponent(b); end.",
      "uses Classes; var s: TStrings; begin s.Names[0] := 'x'; end.",
  };
  for (const char* text : scripts) {
    const TScriptRun r = Compile(text);
    // Compilation must succeed. This is what sets these cases apart from names the compiler does
    // not know, which produce a message at this step.
    EXPECT_TRUE(r.Compiled) << text << "\n" << r.Messages;
    EXPECT_EQ(r.ErrorCode, erCannotImport) << text;
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // text begins with the prefix. The rest of the message is left open because it depends on the
    // member.
    EXPECT_EQ(r.ErrorText.rfind("load: Cannot Import", 0), 0u) << text << ": " << r.ErrorText;
    EXPECT_EQ(r.Output, "") << text;
  }
}

// Covers property reads, property writes, methods and indexed properties, on variables that were
// not set and on objects freed before. In each case the call must fail with an error code and must
// not reach the platform object with a null pointer.
TEST_F(StdImports, NilObjectsFailTheCallWithoutRunningIt) {
  const char* scripts[] = {
      "var c: TComponent; i: Integer; begin i := c.ComponentCount; end.",
      "var c: TComponent; begin c.DesignInfo := 1; end.",
      "var c: TComponent; begin c.DestroyComponents; end.",
      "uses Classes; var s: TStringList; begin WriteLn(s.Strings[0]); end.",
      "uses Classes; var s: TStringList; begin s.Values['a'] := 'b'; end.",
      "uses Classes; var s: TMemoryStream; begin s.Position := 3; end.",
      // An object freed with its owner reads as nil afterwards.
      "var r, a: TComponent; begin r := TComponent.Create(nil); a := TComponent.Create(r); r.Free; a.Tag := 1; end.",
      "uses Classes; var s: TStringList; begin s := TStringList.Create; s.Free; s.Add('x'); end.",
  };
  for (const char* text : scripts) {
    const TScriptRun r = Compile(text);
    // Stops at the first script that does not compile, because the checks of the run below would
    // say nothing useful about it.
    ASSERT_TRUE(r.Compiled) << text << "\n" << r.Messages;
    // Nothing in these scripts catches the exception, so the failed call ends the run and Ran
    // stays false, with the code left for the host to read.
    EXPECT_FALSE(r.Ran) << text;
    EXPECT_EQ(r.ErrorCode, erCouldNotCallProc) << text << ": " << r.ErrorText;
  }
}

// ---------------------------------------------------------------------------
// CLASSES: string lists.

TEST_F(StdImports, StringListBasics) {
  // Sorting gives apple=1, fig=2, pear=3. Find reports index 1 for fig=2, and for the absent grape
  // the place where it would go, 2, between fig and pear. IndexOf ignores case, so PEAR=3 is found
  // at 2. Writing Values adds kiwi=5 at its sorted place, and writing an empty value removes the
  // pear line.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList; i: Integer;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.Add('pear=3');\n"
                "  sl.Add('apple=1');\n"
                "  sl.Append('fig=2');\n"
                "  sl.Sorted := True;\n"
                "  WriteLn(inttostr(sl.Count) + ' ' + sl.Strings[0] + ' ' + sl.Values['fig'] + ' ' + sl.Names[2]);\n"
                "  if sl.Find('fig=2', i) then WriteLn('found at ' + inttostr(i));\n"
                "  if not sl.Find('grape', i) then WriteLn('would go at ' + inttostr(i));\n"
                "  if sl.Sorted then WriteLn('sorted');\n"
                "  WriteLn(inttostr(sl.IndexOf('PEAR=3')) + ' ' + inttostr(sl.IndexOfName('apple')));\n"
                "  sl.Values['kiwi'] := '5';\n"
                "  sl.Values['pear'] := '';\n"
                "  WriteLn(sl.CommaText);\n"
                "  sl.Free;\n"
                "end."),
            "3 apple=1 2 pear\nfound at 1\nwould go at 2\nsorted\n2 0\napple=1,fig=2,kiwi=5\n");
}

TEST_F(StdImports, StringListEditingAndText) {
  // The list goes from one, half, two, three four through Delete (half, two, three four) and
  // Exchange (three four, two, half) to Move (two, three four, half); then the first line becomes
  // Two. CommaText quotes the line with a space. In b, five lines with two line-end characters
  // each give 3 + 3 + 5 + 12 + 6 = 29. SetText accepts a lone line feed, and Text writes CR LF.
  EXPECT_EQ(Out("uses Classes;\n"
                "var a, b: TStringList; p: PChar; s: string;\n"
                "begin\n"
                "  a := TStringList.Create; b := TStringList.Create;\n"
                "  a.CommaText := 'one,two,\"three four\"';\n"
                "  a.Insert(1, 'half');\n"
                "  a.Delete(0);\n"
                "  a.Exchange(0, 2);\n"
                "  a.Move(0, 1);\n"
                "  a.Strings[0] := 'Two';\n"
                "  WriteLn(a.CommaText);\n"
                "  b.Text := 'x' + #13#10 + 'y';\n"
                "  b.AddStrings(a);\n"
                "  WriteLn(inttostr(b.Count) + ' ' + b.Strings[4]);\n"
                "  p := b.GetText;\n"
                "  s := p;\n"
                "  WriteLn(inttostr(Length(s)));\n"
                "  b.SetText('p' + #10 + 'q');\n"
                "  WriteLn(b.Text);\n"
                "  b.Clear;\n"
                "  b.AddStrings(a);\n"
                "  if b.Equals(a) then WriteLn('equal');\n"
                "  b.Add('more');\n"
                "  if not b.Equals(a) then WriteLn('different');\n"
                "  b.BeginUpdate; b.Clear; b.EndUpdate;\n"
                "  WriteLn(inttostr(b.Count));\n"
                "  a.Free; b.Free;\n"
                "end."),
            "Two,\"three four\",half\n5 half\n29\np\r\nq\r\n\nequal\ndifferent\n0\n");
}

TEST_F(StdImports, StringListObjects) {
  // After the insertion the lines are first, between and second. IndexOfObject(b) is 1, and
  // searching for nil gives 2, the first line without an object. Objects returns a TObject, so the
  // script casts it to read Name. The list does not own what it holds: the script frees a and b
  // itself after the list.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList; a, b: TComponent;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  a := TComponent.Create(nil); a.Name := 'A';\n"
                "  b := TComponent.Create(nil); b.Name := 'B';\n"
                "  sl.AddObject('first', a);\n"
                "  sl.Add('second');\n"
                "  sl.InsertObject(1, 'between', b);\n"
                "  WriteLn(inttostr(sl.IndexOfObject(b)) + ' ' + inttostr(sl.IndexOfObject(nil)));\n"
                "  WriteLn(TComponent(sl.Objects[0]).Name);\n"
                "  sl.Objects[2] := a;\n"
                "  if sl.Objects[2] = a then WriteLn('set');\n"
                "  sl.Objects[1] := nil;\n"
                "  if sl.Objects[1] = nil then WriteLn('cleared');\n"
                "  sl.Free; a.Free; b.Free;\n"
                "end."),
            "1 2\nA\nset\ncleared\n");
}

TEST_F(StdImports, DuplicatesAndSortedListRules) {
  // The duplicate rule applies to a sorted list: with dupIgnore, the default, the second 'b' is
  // dropped silently; with dupAccept a further 'a' goes in; with dupError the same call raises.
  // Insert at a chosen place would break the order, so it raises until Sorted is switched off.
  // Sort then orders the list once, which gives a,a,b,z.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.Sorted := True;\n"
                "  if sl.Duplicates = dupIgnore then WriteLn('ignore');\n"
                "  sl.Add('b'); sl.Add('a'); sl.Add('b');\n"
                "  WriteLn(sl.CommaText);\n"
                "  sl.Duplicates := dupAccept;\n"
                "  sl.Add('a');\n"
                "  WriteLn(sl.CommaText);\n"
                "  sl.Duplicates := dupError;\n"
                "  try\n"
                "    sl.Add('a');\n"
                "  except\n"
                "    WriteLn(ExceptionToString(ExceptionType, ExceptionParam) + ': ' + ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    sl.Insert(0, 'z');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  sl.Sorted := False;\n"
                "  sl.Insert(0, 'z');\n"
                "  sl.Sort;\n"
                "  WriteLn(sl.CommaText);\n"
                "  sl.Free;\n"
                "end."),
            "ignore\na,b\na,a,b\nCould not call proc: String list does not allow duplicates\n"
            "Operation not allowed on sorted list\na,a,b,z\n");
}

TEST_F(StdImports, PlatformErrorsReachTheScriptWithTheirMessages) {
  // Each block provokes one error and prints its text, so the seven lines follow the order of the
  // blocks. The first also prints the exception type: a failed property read shows as "Exception",
  // whereas a failed method call, as in the duplicates test, shows as "Could not call proc". The
  // file error is cut to 41 characters, which ends exactly at the full stop after the quoted path,
  // so nothing that follows it is compared.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList; s: string; c: TComponent; f: TFileStream;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  try\n"
                "    s := sl.Strings[3];\n"
                "  except\n"
                "    WriteLn(ExceptionToString(ExceptionType, ExceptionParam));\n"
                "  end;\n"
                "  try\n"
                "    sl.Delete(5);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    sl.AddStrings(nil);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    sl.Assign(nil);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  c := TComponent.Create(nil);\n"
                "  try\n"
                "    c.Name := 'not a name';\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    WriteLn(c.Components[0].Name);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    f := TFileStream.Create('/nonexistent/file.txt', fmOpenRead);\n"
                "  except\n"
                "    WriteLn(Copy(ExceptionParam, 1, 41));\n"
                "  end;\n"
                "  c.Free;\n"
                "  sl.Free;\n"
                "end."),
            "Exception: List index out of bounds (3)\n"
            "List index out of bounds (5)\n"
            "Nil object passed as Strings\n"
            "Cannot assign a nil to a TStringList\n"
            "'not a name' is not a valid component name\n"
            "List index out of bounds (0)\n"
            "Cannot open file \"/nonexistent/file.txt\".\n");
}

TEST_F(StdImports, ChangeEventsRunScriptHandlers) {
  // The log collects the list's count at each change: 1, 2 and then 4, because BeginUpdate and
  // EndUpdate join two additions into one pair of events. A handler read from one list and given
  // to another fires with the new list as Sender, whose count is 1. At the end Changing serves
  // both events of sl, so one Add raises changings by two, from 3 to 5.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl, other: TStringList; changes, changings: Integer; log: string;\n"
                "procedure Changed(Sender: TObject);\n"
                "begin\n"
                "  changes := changes + 1;\n"
                "  log := log + inttostr(TStringList(Sender).Count);\n"
                "end;\n"
                "procedure Changing(Sender: TObject);\n"
                "begin\n"
                "  changings := changings + 1;\n"
                "end;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.OnChange := @Changed;\n"
                "  sl.OnChanging := @Changing;\n"
                "  sl.Add('a'); sl.Add('b');\n"
                "  sl.BeginUpdate; sl.Add('c'); sl.Add('d'); sl.EndUpdate;\n"
                "  WriteLn(inttostr(changes) + ' ' + inttostr(changings) + ' ' + log);\n"
                "  other := TStringList.Create;\n"
                "  other.OnChange := sl.OnChange;\n"
                "  other.Add('x');\n"
                "  WriteLn(inttostr(changes) + ' ' + log);\n"
                "  sl.OnChange := @Changing;\n"
                "  sl.Add('e');\n"
                "  WriteLn(inttostr(changes) + ' ' + inttostr(changings));\n"
                "  sl.Free; other.Free;\n"
                "end."),
            "3 3 124\n4 1241\n4 5\n");
}

// A handler that fails stops the change that fired it; the script sees the
// failure of the call that changed the list: the method's "Could not call
// proc", with the handler's error text as its parameter.
TEST_F(StdImports, AFailingHandlerFailsTheChangingCall) {
  // OnChanging fires before the line is stored. The handler's exception therefore leaves the list
  // empty, which the final count of 0 shows, and 'added' is not printed.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList;\n"
                "procedure Refuse(Sender: TObject);\n"
                "begin\n"
                "  RaiseException(erCustomError, 'no changes today');\n"
                "end;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.OnChanging := @Refuse;\n"
                "  try\n"
                "    sl.Add('a');\n"
                "    WriteLn('added');\n"
                "  except\n"
                "    WriteLn(ExceptionToString(ExceptionType, ExceptionParam) + ' / ' + ExceptionParam);\n"
                "  end;\n"
                "  WriteLn(inttostr(sl.Count));\n"
                "  sl.Free;\n"
                "end."),
            "Could not call proc / no changes today\n0\n");
}

TEST_F(StdImports, GetTextEndsAtTheFirstNul) {
  // GetText returns a PChar, so the script sees 2 characters, up to the zero byte in the first
  // line. Text is a string with a length and keeps them all: 5 + 2 for the first line and 2 + 2
  // for the second make 11. SetText also takes a PChar and stops at the zero, so 'z' does not
  // become a line.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList; s: string;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  sl.Add('ab' + #0 + 'cd');\n"
                "  sl.Add('ef');\n"
                "  s := sl.GetText;\n"
                "  WriteLn(inttostr(Length(s)) + ' ' + inttostr(Length(sl.Text)));\n"
                "  sl.SetText('x' + #10 + 'y' + #0 + #10 + 'z');\n"
                "  WriteLn(sl.CommaText);\n"
                "  sl.Free;\n"
                "end."),
            "2 11\nx,y\n");
}

TEST_F(StdImports, WithoutStreamsTheStreamMembersAreUnknown) {
  // The first two scripts name members that string lists lose without streams; the third names a
  // class that is then not declared at all.
  const char* scripts[] = {
      "uses Classes; var s: TStringList; begin s.LoadFromFile('x'); end.",
      "uses Classes; var s: TStringList; begin s.SaveToFile('x'); end.",
      "uses Classes; var m: TMemoryStream; begin end.",
  };
  for (const char* text : scripts) {
    // Just the compilation is checked. The string lists are nil here, so the two calls could not
    // succeed if they ran.
    const TScriptRun with = Compile(text, true);
    EXPECT_TRUE(with.Compiled) << text << "\n" << with.Messages;
    const TScriptRun without = Compile(text, false);
    EXPECT_FALSE(without.Compiled) << text;
    // The search is for "Unknown" alone, because the message differs between an unknown member and
    // an unknown type.
    EXPECT_NE(without.Messages.find("Unknown"), std::string::npos) << text << "\n" << without.Messages;
  }
  // The parser's constructor names TStream: without streams only the
  // inherited one, without parameters, is left.
  const char* parser = "uses Classes; var p: TParser; begin p := TParser.Create(nil); end.";
  // With streams the constructor that takes a stream is declared and the call compiles. Without
  // them the compiler falls back on TObject's Create, and after the opening bracket it accepts
  // nothing but the closing one.
  EXPECT_TRUE(Compile(parser, true).Compiled);
  EXPECT_NE(Compile(parser, false).Messages.find("Close round expected"), std::string::npos);
}

// A class whose own constructor is not accepted still has TObject's, without
// parameters: a call with arguments does not compile, one without fails at
// run time for a class the platform cannot make without arguments.
TEST_F(StdImports, NotAcceptedDeclarationsAreUnknownToTheCompiler) {
  // Each case pairs a script with a part of the message it must produce. A constructor whose name
  // TObject also has fails at its arguments, while CreateFromID, which has no inherited namesake,
  // fails as an unknown identifier.
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"uses Classes; var r: TResourceStream; begin r := TResourceStream.Create(0, 'x', 'y'); end.",
       "Close round expected"},
      {"uses Classes; var r: TResourceStream; begin r := TResourceStream.CreateFromID(0, 1, 'y'); end.",
       "Unknown identifier 'CreateFromID'"},
      {"uses Classes; var c: TCollection; begin c := TCollection.Create(nil); end.", "Close round expected"},
      {"uses Classes; var c: TOwnedCollection; begin c := TOwnedCollection.Create(nil, nil); end.",
       "Close round expected"},
      {"uses Classes; var c: TCollection; begin WriteLn(c.ItemClass); end.", "Unknown identifier 'ItemClass'"},
  };
  for (const auto& t : cases) {
    const TScriptRun r = Compile(t.text);
    EXPECT_FALSE(r.Compiled) << t.text;
    EXPECT_NE(r.Messages.find(t.error), std::string::npos) << t.text << "\n" << r.Messages;
  }
  // Without arguments the inherited constructor does compile, so the refusal has to come at run
  // time. The script catches it, which is why Out can demand a clean run.
  EXPECT_EQ(Out("uses Classes; var c: TCollection;\n"
                "begin\n"
                "  try\n"
                "    c := TCollection.Create;\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "end."),
            "Cannot create an instance of TCollection\n");
}

// ---------------------------------------------------------------------------
// CLASSES: streams.

TEST_F(StdImports, MemoryStreams) {
  // Write limits its count to the length of the string given, so asking for 100 bytes of 'xy'
  // writes 2, and a negative count writes none. After the reads s still holds its two spaces: the
  // script's variable is not filled. CopyFrom copies 4 bytes from the current position, but with a
  // count of 0 it copies the whole source, here 10 bytes, giving 14. ReadBuffer raises when it
  // cannot get all it asked for: at position 9 of 10 one byte is left and four are wanted.
  EXPECT_EQ(Out("uses Classes;\n"
                "var m, n: TMemoryStream; s: string; i: Integer;\n"
                "begin\n"
                "  m := TMemoryStream.Create;\n"
                "  m.SetSize(10);\n"
                "  m.Position := 3;\n"
                "  WriteLn(inttostr(m.Position) + ' ' + inttostr(m.Size));\n"
                "  m.Position := 0;\n"
                "  WriteLn(inttostr(m.Write('abcdef', 4)) + ' ' + inttostr(m.Position));\n"
                "  WriteLn(inttostr(m.Write('xy', 100)) + ' ' + inttostr(m.Position));\n"
                "  WriteLn(inttostr(m.Write('xy', -5)) + ' ' + inttostr(m.Position));\n"
                "  m.WriteBuffer('0123456789', 3);\n"
                "  WriteLn(inttostr(m.Seek(0, soFromEnd)) + ' ' + inttostr(m.Seek(-2, soFromCurrent)));\n"
                "  s := '  ';\n"
                "  WriteLn(inttostr(m.Read(s, 50)) + ' [' + s + '] ' + inttostr(m.Position));\n"
                "  m.Position := 0;\n"
                "  m.ReadBuffer(s, 2);\n"
                "  WriteLn(inttostr(m.Position));\n"
                "  n := TMemoryStream.Create;\n"
                "  m.Position := 1;\n"
                "  WriteLn(inttostr(n.CopyFrom(m, 4)) + ' ' + inttostr(n.Size));\n"
                "  WriteLn(inttostr(n.CopyFrom(m, 0)) + ' ' + inttostr(n.Size));\n"
                "  n.LoadFromStream(m);\n"
                "  WriteLn(inttostr(n.Size) + ' ' + inttostr(n.Position));\n"
                "  n.Clear;\n"
                "  WriteLn(inttostr(n.Size));\n"
                "  i := m.Seek(2, soFromBeginning);\n"
                "  try\n"
                "    m.Seek(0, 7);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    m.Position := 9;\n"
                "    s := '1234';\n"
                "    m.ReadBuffer(s, 4);\n"
                "  except\n"
                "    WriteLn(ExceptionParam + ' ' + inttostr(i));\n"
                "  end;\n"
                "  m.Free; n.Free;\n"
                "end."),
            "3 10\n4 4\n2 6\n0 6\n10 8\n2 [  ] 10\n2\n4 4\n10 14\n10 10\n0\n"
            "Invalid stream seek origin 7\nStream read error 2\n");
}

// Moves the same text through file, file stream, memory stream and string list. The list is alpha
// and beta with CR LF, 13 bytes; after the 5 bytes of 'hello' that makes 18. LoadFromStream reads
// from the current position to the end, so starting at 5 skips 'hello'. SaveToFile writes the
// whole memory stream, wherever its position is.
TEST_F(StdImports, FilesAndStringListStreams) {
  const std::string dir = (qnTestRoot() / "streams").string();
  // The scripts create files but not directories, so the directory has to exist before the first
  // SaveToFile.
  std::filesystem::create_directories(dir);
  const std::string out = Out("uses Classes;\n"
                              "var sl: TStringList; f: TFileStream; m: TMemoryStream; h: THandleStream;\n"
                              "begin\n"
                              "  sl := TStringList.Create;\n"
                              "  sl.Add('alpha'); sl.Add('beta');\n"
                              "  sl.SaveToFile('" + dir + "/list.txt');\n"
                              "  sl.Clear;\n"
                              "  sl.LoadFromFile('" + dir + "/list.txt');\n"
                              "  WriteLn(sl.CommaText);\n"
                              "  f := TFileStream.Create('" + dir + "/raw.bin', fmCreate);\n"
                              "  f.WriteBuffer('hello', 5);\n"
                              "  sl.SaveToStream(f);\n"
                              "  WriteLn(inttostr(f.Size) + ' ' + inttostr(f.Position));\n"
                              "  if f.Handle > 2 then WriteLn('handle');\n"
                              "  f.Free;\n"
                              "  m := TMemoryStream.Create;\n"
                              "  m.LoadFromFile('" + dir + "/raw.bin');\n"
                              "  m.Position := 5;\n"
                              "  sl.Clear;\n"
                              "  sl.LoadFromStream(m);\n"
                              "  WriteLn(sl.Strings[1] + ' ' + inttostr(m.Position));\n"
                              "  m.SaveToFile('" + dir + "/copy.bin');\n"
                              "  f := TFileStream.Create('" + dir + "/copy.bin', fmOpenRead or fmShareDenyWrite);\n"
                              "  h := THandleStream.Create(f.Handle);\n"
                              "  h.Position := 5;\n"
                              "  WriteLn(inttostr(h.Size) + ' ' + inttostr(f.Position));\n"
                              "  h.Free; f.Free;\n"
                              "  m.Free; sl.Free;\n"
                              "end.");
  // The handle is expected above 2 because 0 to 2 are the standard input, output and error
  // descriptors. In the last line, h was built on f's handle and both share one file position:
  // setting it to 5 through h makes f report 5 too.
  EXPECT_EQ(out, "alpha,beta\n18 18\nhandle\nbeta 18\n18 5\n");
  // Opened in binary mode so that the line ends are compared byte for byte; text mode may turn CR
  // LF into a single line feed on some platforms and hide the difference.
  std::ifstream in(dir + "/list.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "alpha\r\nbeta\r\n");
}

// A file past 2 GiB (sparse, so it costs no disk): positions and sizes that
// a Longint cannot hold raise instead of wrapping; those that fit work.
TEST_F(StdImports, StreamPositionsBeyondLongintRaise) {
  // The scripts in this test only read, so one file under the test root serves all the cases.
  const std::filesystem::path file = qnTestRoot() / "big.bin";
  // Creates the file with one byte; the temporary stream closes at the end of the statement,
  // before the file is resized.
  std::ofstream(file, std::ios::binary).put('x');
  // The cast makes the shift 64 bits wide, since 3 << 30 does not fit a 32-bit int. The size is
  // 3221225472 + 5 = 3221225477, the number in the expected messages, while the largest Longint is
  // 2147483647.
  std::filesystem::resize_file(file, (std::uintmax_t{3} << 30) + 5);
  // Seek does move the file before its result turns out too large, so reading Position afterwards
  // fails as well and prints 'position too far'. The script then sets the largest value that fits
  // and must read it back unchanged, which also shows that the stream is still usable after the
  // errors.
  EXPECT_EQ(Out("uses Classes;\n"
                "var f: TFileStream; i: Integer;\n"
                "begin\n"
                "  f := TFileStream.Create('" + file.string() + "', fmOpenRead);\n"
                "  try\n"
                "    i := f.Size;\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    i := f.Seek(0, soFromEnd);\n"
                "    WriteLn('seek ' + inttostr(i));\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    i := f.Position;\n"
                "  except\n"
                "    WriteLn('position too far');\n"
                "  end;\n"
                "  f.Position := 2147483647;\n"
                "  WriteLn(inttostr(f.Position));\n"
                "  f.Free;\n"
                "end."),
            "Stream position or size 3221225477 does not fit a Longint\n"
            "Stream position or size 3221225477 does not fit a Longint\n"
            "position too far\n2147483647\n");
}

// ---------------------------------------------------------------------------
// CLASSES: bits and collections.

TEST_F(StdImports, Bits) {
  // Writing bit 5 grows the size from 0 to 6; reading bit 99 raises and leaves the size at 6. With
  // bits 0 to 5 set and bit 1 cleared the string is 101111 and the first open bit is 1. Cut down
  // to one bit, which is set, OpenBit returns 1, the size, to say that none is open. A negative
  // index and a negative size give the same message.
  EXPECT_EQ(Out("uses Classes;\n"
                "var b: TBits; i: Integer; s: string;\n"
                "begin\n"
                "  b := TBits.Create;\n"
                "  WriteLn(inttostr(b.Size) + ' ' + inttostr(b.OpenBit));\n"
                "  b.Bits[5] := True;\n"
                "  if b.Bits[5] then WriteLn('bit 5');\n"
                "  try\n"
                "    if b.Bits[99] then WriteLn('bit 99');\n"
                "  except\n"
                "    WriteLn('99: ' + ExceptionParam);\n"
                "  end;\n"
                "  WriteLn(inttostr(b.Size) + ' ' + inttostr(b.OpenBit));\n"
                "  for i := 0 to 4 do b.Bits[i] := True;\n"
                "  b.Bits[1] := False;\n"
                "  s := '';\n"
                "  for i := 0 to b.Size - 1 do if b.Bits[i] then s := s + '1' else s := s + '0';\n"
                "  WriteLn(s + ' ' + inttostr(b.OpenBit));\n"
                "  b.Size := 1;\n"
                "  WriteLn(inttostr(b.Size) + ' ' + inttostr(b.OpenBit));\n"
                "  try\n"
                "    b.Bits[-1] := True;\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    b.Size := -3;\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  b.Free;\n"
                "end."),
            "0 0\nbit 5\n99: Bits index out of range\n6 0\n101111 1\n1 1\n"
            "Bits index out of range\nBits index out of range\n");
}

// Follows two items through a collection the host owns. Ids are given out in order and stay with
// the item, while Index follows its place: after b.Index := 0, a is at 1 and Items[0] has id 1.
// The item made by Insert has id 2 and is deleted again. Taken out of the collection, b has index
// -1; put back, it goes to the end. Assigning to Items calls for an item that can be assigned,
// which a plain TCollectionItem cannot.
TEST_F(StdImports, CollectionsOfTheHost) {
  TComponent owner(nullptr);
  // Declared after its owner, so it is destroyed first and the owner pointer it holds stays valid
  // throughout its life. The script frees items but neither of these two objects.
  TOwnedCollection collection(&owner, TCollectionItem::StaticClass());
  TheHostCollection = &collection;
  TheHostComponent = &owner;
  EXPECT_EQ(Out("uses Classes;\n"
                "var c: TCollection; a, b: TCollectionItem;\n"
                "begin\n"
                "  c := HostCollection;\n"
                "  a := c.Add;\n"
                "  b := TCollectionItem.Create(c);\n"
                "  WriteLn(inttostr(c.Count) + ' ' + inttostr(a.ID) + ' ' + inttostr(b.ID) + ' ' + inttostr(b.Index));\n"
                "  b.Index := 0;\n"
                "  WriteLn(inttostr(a.Index) + ' ' + inttostr(c.Items[0].ID));\n"
                "  if c.FindItemID(1) = b then WriteLn('found');\n"
                "  if c.FindItemID(9) = nil then WriteLn('none');\n"
                "  if b.Collection = c then WriteLn('member');\n"
                "  if c.Owner = HostComponent then WriteLn('owned');\n"
                "  WriteLn(a.DisplayName);\n"
                "  c.BeginUpdate;\n"
                "  c.Insert(1);\n"
                "  c.EndUpdate;\n"
                "  WriteLn(inttostr(c.Count) + ' ' + inttostr(c.Items[1].ID));\n"
                "  c.Delete(1);\n"
                "  b.Collection := nil;\n"
                "  WriteLn(inttostr(c.Count) + ' ' + inttostr(b.Index));\n"
                "  b.Collection := c;\n"
                "  WriteLn(inttostr(c.Count) + ' ' + inttostr(b.Index));\n"
                "  try\n"
                "    WriteLn(inttostr(c.Items[5].ID));\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    c.Delete(7);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    c.Items[0] := c.Items[1];\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  a.Free;\n"
                "  WriteLn(inttostr(c.Count));\n"
                "  c.Clear;\n"
                "  WriteLn(inttostr(c.Count));\n"
                "end."),
            "2 0 1 1\n1 1\nfound\nnone\nmember\nowned\nTCollectionItem\n3 2\n1 -1\n2 1\n"
            "List index out of bounds (5)\nList index out of bounds (7)\n"
            "Cannot assign a TCollectionItem to a TCollectionItem\n1\n0\n");
  // Both pointers refer to locals of this test, so they are cleared before the objects go.
  TheHostCollection = nullptr;
  TheHostComponent = nullptr;
}

// ---------------------------------------------------------------------------
// CLASSES: the parser over a memory stream.

TEST_F(StdImports, ParserOverAMemoryStream) {
  // The parser reads its first token on creation, which is why the script checks TOP before it
  // calls NextToken, and why m.Position is set back to 0 first. The number starts at offset 6,
  // after "Top = ". HexToBinary takes 0A, 1b and ff, three bytes, and leaves the parser on the
  // closing brace. A failed check does not advance: after four errors on the string token,
  // NextToken still finds the end. Error texts get the line number added.
  EXPECT_EQ(Out("uses Classes;\n"
                "var m, bin: TMemoryStream; sl: TStringList; p: TParser; s: string; c: Char;\n"
                "begin\n"
                "  m := TMemoryStream.Create;\n"
                "  bin := TMemoryStream.Create;\n"
                "  sl := TStringList.Create;\n"
                "  sl.Add('Top = 1.25e2 Data = {0A1b ff} Name');\n"
                "  sl.Add('x.y.z ''q''');\n"
                "  sl.SaveToStream(m);\n"
                "  m.Position := 0;\n"
                "  p := TParser.Create(m);\n"
                "  p.CheckTokenSymbol('TOP');\n"
                "  c := p.NextToken;\n"
                "  p.CheckToken('=');\n"
                "  if p.NextToken = toFloat then WriteLn(inttostr(Round(p.TokenFloat)) + ' at ' + inttostr(p.SourcePos));\n"
                "  p.NextToken; p.NextToken; p.NextToken;\n"
                "  p.CheckToken('{');\n"
                "  p.HexToBinary(bin);\n"
                "  WriteLn(inttostr(bin.Size));\n"
                "  p.CheckToken('}');\n"
                "  p.NextToken;\n"
                "  if p.TokenSymbolIs('name') then WriteLn('name on line ' + inttostr(p.SourceLine));\n"
                "  p.NextToken;\n"
                "  WriteLn(p.TokenComponentIdent);\n"
                "  p.NextToken;\n"
                "  if p.Token = toString then WriteLn(p.TokenString);\n"
                "  try\n"
                "    p.CheckToken(toInteger);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    p.ErrorStr('my own');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    p.Error(1);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  try\n"
                "    WriteLn(inttostr(p.TokenInt));\n"
                "  except\n"
                "    WriteLn('no integer');\n"
                "  end;\n"
                "  if p.NextToken = toEOF then WriteLn('end');\n"
                "  p.Free;\n"
                "  try\n"
                "    p := TParser.Create(nil);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  sl.Free; bin.Free; m.Free;\n"
                "end."),
            "125 at 6\n3\nname on line 1\nx.y.z\nq\nNumber expected on line 2\nmy own on line 2\n"
            "Identifier expected on line 2\nno integer\nend\nNil object passed as Stream\n");
}

// The resource stream's constructors are unknown to scripts (THANDLE is
// no script type), but exist at run time for a host that declares it.
TEST_F(StdImports, ResourceStreamsForAHostThatDeclaresTheHandleType) {
  // A local class cannot capture anything, and its static function converts to the plain function
  // pointer the run-time library takes. It knows a single resource and returns false for the rest,
  // which is what makes the request for resource 7 fail.
  struct TLoader {
    static bool Load(uintptr_t, const std::string& Name, const std::string& Type, std::string& Data) {
      if (Name != "GREETING" || Type != "TEXT") return false;
      Data = "hello";
      return true;
    }
  };
  // The loader is a global that other tests share, so the earlier value is kept and put back at
  // the end.
  const TQnResourceLoader saved = RtlResourceLoader;
  RtlResourceLoader = &TLoader::Load;
  // Has to be set before the script is compiled, since the uses callback reads it when it answers
  // "SYSTEM".
  DeclareHandle = true;
  // The resource has 5 bytes, and loading it into a memory stream copies all 5. Writing must
  // raise, because the data belongs to a read-only resource. CreateFromID compiles here, whereas
  // without the alias it is an unknown identifier.
  EXPECT_EQ(Out("uses Classes;\n"
                "var r: TResourceStream; n: TMemoryStream;\n"
                "begin\n"
                "  r := TResourceStream.Create(0, 'GREETING', 'TEXT');\n"
                "  n := TMemoryStream.Create;\n"
                "  n.LoadFromStream(r);\n"
                "  WriteLn(inttostr(r.Size) + ' ' + inttostr(n.Size));\n"
                "  try\n"
                "    r.WriteBuffer('x', 1);\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  r.Free; n.Free;\n"
                "  try\n"
                "    r := TResourceStream.CreateFromID(0, 7, 'TEXT');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "end."),
            "5 5\nCan't write to a read-only resource stream\nResource 7 not found\n");
  // Reached even when the comparison above fails, as EXPECT lets the test go on.
  RtlResourceLoader = saved;
}

// ---------------------------------------------------------------------------
// Objects handed back and forth: what a script passes may be the object
// itself, nil, or an object it has freed since.

// Each script must run to its end and print what it is given.
TEST_F(StdImports, ObjectArgumentsThatAreTheObjectItselfOrNil) {
  // Each body is a complete job on its own objects, and Expected is all it prints. In the first,
  // 20 bytes double to 40 and then to 80, and reading 5 from position 75 ends at 80. A save that
  // kept reading its own growing end would not stop at these sizes.
  const struct {
    const char* Body;
    const char* Expected;
  } cases[] = {
      // A memory stream saved into itself appends its own bytes.
      {"m := TMemoryStream.Create; m.WriteBuffer('abcdefghijklmnopqrst', 20); m.SaveToStream(m);\n"
       "  m.SaveToStream(m); m.Position := 75; s := '     '; m.ReadBuffer(s, 5);\n"
       "  WriteLn(inttostr(m.Size) + ' ' + inttostr(m.Position)); m.Free;",
       "80 80\n"},
      // ... loaded from itself, it keeps them.
      {"m := TMemoryStream.Create; m.WriteBuffer('abcdefgh', 8); m.LoadFromStream(m);\n"
       "  m.Position := 0; sl := TStringList.Create; sl.LoadFromStream(m); WriteLn(sl.Text); sl.Free; m.Free;",
       "abcdefgh\r\n\n"},
      // ... copied from itself, all of it is appended.
      {"m := TMemoryStream.Create; m.WriteBuffer('abcd', 4); WriteLn(inttostr(m.CopyFrom(m, 0)) + ' ' +\n"
       "  inttostr(m.Size)); m.Free;",
       "4 8\n"},
      // A string list is not equal to nil, even when empty.
      {"sl := TStringList.Create;\n"
       "  if sl.Equals(nil) then WriteLn('equal') else WriteLn('different'); sl.Free;",
       "different\n"},
  };
  for (const auto& c : cases) {
    // Adds one common set of declarations around each body, so a body can use m, sl and s and
    // leave the others alone.
    const std::string text = std::string("uses Classes;\nvar m: TMemoryStream; sl: TStringList; s: string;\nbegin\n  ") +
                             c.Body + "\nend.";
    EXPECT_EQ(Out(text), c.Expected) << text;
  }
}

// An object a string list holds and the script frees reads as nil from the
// list, like every other reference to it.
TEST_F(StdImports, StringListObjectsFreedByTheScriptReadAsNil) {
  // The object of the other line must be untouched: b still has its name and is found at index 1.
  // So it is the freed object alone that turns to nil, and the lines keep their places.
  EXPECT_EQ(Out("uses Classes;\n"
                "var sl: TStringList; a, b: TComponent;\n"
                "begin\n"
                "  sl := TStringList.Create;\n"
                "  a := TComponent.Create(nil);\n"
                "  b := TComponent.Create(nil); b.Name := 'B';\n"
                "  sl.AddObject('a', a);\n"
                "  sl.AddObject('b', b);\n"
                "  a.Free;\n"
                "  if sl.Objects[0] = nil then WriteLn('gone');\n"
                "  WriteLn(TComponent(sl.Objects[1]).Name + ' ' + inttostr(sl.IndexOfObject(b)));\n"
                "  sl.Free; b.Free;\n"
                "end."),
            "gone\nB 1\n");
}

// A script makes items of the class it names; a collection of a more
// derived item class refuses them, as it refuses moving one in.
TEST_F(StdImports, CollectionItemsOfAnotherClassAreRefused) {
  // The collection is told to hold TNoteItem, a class the script cannot name. Its own Add makes an
  // item of that class, while the script can construct just the base class.
  TCollection notes(TNoteItem::StaticClass());
  TheHostCollection = &notes;
  // Both ways in are tried: creating an item with the collection as its argument, and creating a
  // free item with nil and setting Collection later. Each raises the same error, 'made' is not
  // printed, and the count stays at the one item from Add.
  EXPECT_EQ(Out("uses Classes;\n"
                "var c: TCollection; a, b: TCollectionItem;\n"
                "begin\n"
                "  c := HostCollection;\n"
                "  a := c.Add;\n"
                "  try\n"
                "    b := TCollectionItem.Create(c);\n"
                "    WriteLn('made');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  b := TCollectionItem.Create(nil);\n"
                "  try\n"
                "    b.Collection := c;\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  WriteLn(inttostr(c.Count) + ' ' + a.DisplayName);\n"
                "  b.Free;\n"
                "end."),
            "Invalid property value\nInvalid property value\n1 TNoteItem\n");
  // Fatal on purpose, since the next line takes item 0 and must not do so on an empty collection.
  // The count also shows that the item stays with the host's collection after the script has
  // ended.
  ASSERT_EQ(notes.Count(), 1);
  // The cast is valid because the collection refuses items that are not TNoteItem, as the script
  // has just shown.
  EXPECT_EQ(static_cast<TNoteItem*>(notes.Items(0))->Note, "note");
  TheHostCollection = nullptr;
}

// A handler may free the list whose change it is told of: the change stops
// with an error the script can catch, before or after it was made.
TEST_F(StdImports, AHandlerFreesTheListItWatches) {
  // Two moments are covered. List a is freed by OnChanging, before 'a' is stored. List b is freed
  // by OnChange, when 'x' is already in; b is sorted, so this also goes through the path that
  // looks for the place of a new line. Its handler is set after 'y' is added, so that the first
  // Add passes undisturbed. Neither Add may touch the list after the handler returns.
  EXPECT_EQ(Out("uses Classes;\n"
                "var a, b: TStringList;\n"
                "procedure Drop(Sender: TObject);\n"
                "begin\n"
                "  Sender.Free;\n"
                "end;\n"
                "begin\n"
                "  a := TStringList.Create;\n"
                "  a.OnChanging := @Drop;\n"
                "  try\n"
                "    a.Add('a');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "  b := TStringList.Create;\n"
                "  b.Sorted := True;\n"
                "  b.Add('y');\n"
                "  b.OnChange := @Drop;\n"
                "  try\n"
                "    b.Add('x');\n"
                "  except\n"
                "    WriteLn(ExceptionParam);\n"
                "  end;\n"
                "end."),
            "String list freed by its change event\nString list freed by its change event\n");
}

// A handler told that a list is about to change may free what the change
// reads from: the change stops there with an error.
TEST_F(StdImports, AHandlerFreesTheSourceOfAChange) {
  // The three calls have b as their target and read from either a or m. The handler frees both
  // sources, so one script fits all the cases.
  const char* calls[] = {"b.AddStrings(a)", "b.Assign(a)", "b.LoadFromStream(m)"};
  for (const char* call : calls) {
    // The handler is attached to b after a and m are filled, so it runs for the call under test
    // and not during the preparation. The message must come from the source being gone, and the
    // count of 0 shows that b took over no lines before it stopped.
    const std::string text = std::string("uses Classes;\n"
                                         "var a, b: TStringList; m: TMemoryStream;\n"
                                         "procedure Drop(Sender: TObject);\n"
                                         "begin\n"
                                         "  a.Free; m.Free;\n"
                                         "end;\n"
                                         "begin\n"
                                         "  a := TStringList.Create; a.Add('x');\n"
                                         "  m := TMemoryStream.Create; m.WriteBuffer('y', 1); m.Position := 0;\n"
                                         "  b := TStringList.Create;\n"
                                         "  b.OnChanging := @Drop;\n"
                                         "  try\n"
                                         "    ") +
                             call +
                             ";\n"
                             "  except\n"
                             "    WriteLn(ExceptionParam);\n"
                             "  end;\n"
                             "  WriteLn(inttostr(b.Count));\n"
                             "  b.Free;\n"
                             "end.";
    EXPECT_EQ(Out(text), "The source of the change was freed by its change event\n0\n") << call;
  }
}

// The object a line is given may be freed by the handler that the change
// runs first: the line then holds nil.
TEST_F(StdImports, AHandlerFreesTheObjectALineIsGiven) {
  // The three ways a line can be given an object: appended at the end, inserted at the front, and
  // set on a line that exists.
  const char* calls[] = {"sl.AddObject('b', o)", "sl.InsertObject(0, 'b', o)", "sl.Objects[0] := o"};
  for (const char* call : calls) {
    // The script looks at both the first and the last line, because the new one is last after
    // AddObject and first after InsertObject. The other line was added without an object and is
    // nil anyway, so one condition serves all three calls. No exception is expected: the change
    // goes through, with nil in place of the freed component.
    const std::string text = std::string("uses Classes;\n"
                                         "var sl: TStringList; o: TComponent;\n"
                                         "procedure Drop(Sender: TObject);\n"
                                         "begin\n"
                                         "  o.Free;\n"
                                         "end;\n"
                                         "begin\n"
                                         "  sl := TStringList.Create; sl.Add('a');\n"
                                         "  o := TComponent.Create(nil);\n"
                                         "  sl.OnChanging := @Drop;\n  ") +
                             call +
                             ";\n"
                             "  if (sl.Objects[0] = nil) and (sl.Objects[sl.Count - 1] = nil) then WriteLn('nil');\n"
                             "  sl.Free;\n"
                             "end.";
    EXPECT_EQ(Out(text), "nil\n") << call;
  }
}

// A handler told that a list is about to change may not change it: the
// change it was told of would go on at places that no longer exist.
TEST_F(StdImports, AChangingHandlerCannotChangeItsList) {
  // The calls work on a list of two lines and rely on an index or an order that was settled before
  // the event fires. If Clear took effect in the handler, index 1, for example, would no longer
  // exist when the call goes on.
  const char* calls[] = {"sl.Strings[1] := 'z'", "sl.Delete(1)", "sl.Objects[1] := sl", "sl.Exchange(0, 1)",
                         "sl.Move(1, 0)", "sl.Values['b'] := 'x'", "sl.Sorted := True", "sl.Insert(2, 'c')"};
  for (const char* call : calls) {
    // The busy flag keeps the handler from running its body again should its own Clear fire the
    // event. The handler catches the refusal and prints it, so what is tested is that Clear fails
    // inside the event, not that the outer call does.
    const std::string text = std::string("uses Classes;\n"
                                         "var sl: TStringList; busy: Boolean;\n"
                                         "procedure Meddle(Sender: TObject);\n"
                                         "begin\n"
                                         "  if busy then Exit;\n"
                                         "  busy := True;\n"
                                         "  try\n"
                                         "    TStringList(Sender).Clear;\n"
                                         "  except\n"
                                         "    WriteLn(ExceptionParam);\n"
                                         "  end;\n"
                                         "  busy := False;\n"
                                         "end;\n"
                                         "begin\n"
                                         "  sl := TStringList.Create; sl.Add('b=1'); sl.Add('a=2');\n"
                                         "  sl.OnChanging := @Meddle;\n  ") +
                             call +
                             ";\n"
                             "  WriteLn(inttostr(sl.Count));\n"
                             "  sl.Free;\n"
                             "end.";
    // Uses Compile and not Out because the rest of the output is not the same for each call: the
    // count printed last depends on whether the call adds, removes or just alters lines.
    const TScriptRun r = Compile(text);
    ASSERT_TRUE(r.Compiled) << text << "\n" << r.Messages;
    // Compares the first line with its line end. If nothing was printed, find returns npos, adding
    // 1 wraps to 0, and the empty string that results fails the comparison.
    EXPECT_EQ(r.Output.substr(0, r.Output.find('\n') + 1), "String list changed by its changing event\n") << call;
  }
}
