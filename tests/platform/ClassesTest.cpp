// TObject, TPersistent, TComponent: ownership, free notification, the order
// of destruction, names, class descriptors and published-property access.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlClasses.h"

namespace qn {
namespace {

// Shared by all components of all tests, so a test clears it before the step it examines. Entries
// read "X +Y" for an insertion heard by X, "X -Y" for a removal, and "~X ..." for a destructor.
std::vector<std::string> Log;

// Logs its notifications and its destruction; optionally keeps a pointer to
// a partner and drops it when told that the partner goes.
class TLogComponent : public TComponent {
  QN_CLASS(TLogComponent, TComponent)

 public:
  explicit TLogComponent(TComponent* AOwner, const std::string& AName = "")
      : TComponent(AOwner), FText(AName) {
    if (!AName.empty()) SetName(AName);
  }
  // Runs before the base destructor, so the children are still counted and the owner is still set,
  // unless the owner has already let go of the component.
  ~TLogComponent() override {
    Log.push_back("~" + FText + (IsDestroying() ? " destroying" : "") +
                  (Owner() ? " owned" : " unowned") + " children=" +
                  std::to_string(ComponentCount()));
  }
  // Not owned. It is set by the tests and cleared in Notification, which keeps it from pointing to
  // a freed component.
  TComponent* Partner = nullptr;
  // When false, the override leaves out the base call, as a careless subclass might.
  bool CallInherited = true;

 protected:
  // The base call comes first and passes the news on to the children, so their entries stand
  // before the component's own.
  void Notification(TComponent* AComponent, TOperation Operation) override {
    if (CallInherited) TComponent::Notification(AComponent, Operation);
    Log.push_back(FText + (Operation == opInsert ? " +" : " -") + AComponent->Name());
    if (Operation == opRemove && AComponent == Partner) Partner = nullptr;
  }

 private:
  std::string FText;  // kept apart from Name, which may change
};
QN_DEFINE_CLASS(TLogComponent);

// Covers both directions of ownership: a child freed by hand leaves the owner's list, and a freed
// owner takes its remaining children with it.
TEST(Component, OwnerFreesChildrenAndAFreedChildLeavesTheList) {
  Log.clear();
  auto* owner = new TLogComponent(nullptr, "Owner");
  auto* a = new TLogComponent(owner, "A");
  auto* b = new TLogComponent(owner, "B");
  auto* c = new TLogComponent(owner, "C");
  ASSERT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(owner->Components(1), b);
  EXPECT_EQ(b->Owner(), owner);
  EXPECT_EQ(c->ComponentIndex(), 2);
  // A component without an owner has no index.
  EXPECT_EQ(owner->ComponentIndex(), -1);
  // Names are compared without regard to case, and the empty name finds nothing.
  EXPECT_EQ(owner->FindComponent("b"), b);
  EXPECT_EQ(owner->FindComponent(""), nullptr);

  delete b;
  ASSERT_EQ(owner->ComponentCount(), 2);
  // The gap closes, so C moves down from index 2 to 1.
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(owner->Components(1), c);
  EXPECT_EQ(owner->FindComponent("B"), nullptr);

  Log.clear();
  delete owner;  // frees A and C; ASan reports any use after free
  // The owner's own destructor runs first, with its children still there and
  // already marked; they go last first, without an owner.
  const std::vector<std::string> expected = {
      "~Owner destroying unowned children=2",
      "~C destroying unowned children=0",
      "~A destroying unowned children=0",
  };
  EXPECT_EQ(Log, expected);
}

TEST(Component, ComponentsIndexErrorAndIndexMove) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  auto* c = new TComponent(&owner);
  // Three children make 0 to 2 valid; these are the nearest wrong indexes on both sides.
  for (int bad : {-1, 3}) {
    try {
      owner.Components(bad);
      ADD_FAILURE() << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(bad) + ")");
    }
  }
  // The order a, b, c becomes c, a, b: the others move up by one.
  c->SetComponentIndex(0);
  EXPECT_EQ(owner.Components(0), c);
  EXPECT_EQ(owner.Components(1), a);
  c->SetComponentIndex(99);  // clamped to the end
  EXPECT_EQ(owner.Components(2), c);
  // Negative positions are clamped to the start. The order is a, b, c again, so nothing moves
  // here.
  a->SetComponentIndex(-5);
  EXPECT_EQ(owner.Components(0), a);
  EXPECT_EQ(b->ComponentIndex(), 1);
}

TEST(Component, InsertAndRemoveNotifyOwnerAndSiblings) {
  Log.clear();
  TLogComponent owner(nullptr, "Owner");
  // The insertion happens in the TComponent constructor, where virtual calls do not yet reach
  // TLogComponent. A new component therefore logs nothing about its own arrival.
  auto* a = new TLogComponent(&owner, "A");
  new TLogComponent(&owner, "B");
  // B's insertion reaches the owner's override and, through the base, A
  // (and B itself, which is already in the list).
  // (The names are not set yet while the constructors insert.)
  EXPECT_EQ(Log, (std::vector<std::string>{"Owner +", "A +", "Owner +"}));
  Log.clear();
  // Removal only detaches: A still exists afterwards and has to be freed by the test. It is told
  // while still in the list, so A hears of its own removal, after B and before the owner.
  owner.RemoveComponent(a);
  EXPECT_EQ(a->Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(Log, (std::vector<std::string>{"B -A", "A -A", "Owner -A"}));
  Log.clear();
  delete a;
  // Without an owner there is nobody to notify, and only the destructor is logged.
  EXPECT_EQ(Log, (std::vector<std::string>{"~A destroying unowned children=0"}));
}

// The two components live under different owners, so only the explicit request connects them.
TEST(Component, FreeNotificationReachesPartnerBeforeMembersGo) {
  Log.clear();
  TLogComponent formA(nullptr, "FormA");
  TLogComponent formB(nullptr, "FormB");
  auto* source = new TLogComponent(&formA, "Source");
  auto* watcher = new TLogComponent(&formB, "Watcher");
  watcher->Partner = source;
  // One call marks both sides, which is what lets either of them tell the other.
  source->FreeNotification(watcher);
  EXPECT_TRUE(source->ComponentState().Contains(csFreeNotification));
  EXPECT_TRUE(watcher->ComponentState().Contains(csFreeNotification));

  Log.clear();
  delete source;
  EXPECT_EQ(watcher->Partner, nullptr);
  // The watcher hears of it first, while the source is whole; the owner
  // after the source's own destructor ran.
  EXPECT_EQ(Log, (std::vector<std::string>{"Watcher -Source", "~Source destroying owned children=0",
                                           "FormA -Source"}));

  // The link is two-way and gone now: freeing the watcher tells nobody.
  Log.clear();
  delete watcher;
  EXPECT_EQ(Log, (std::vector<std::string>{"~Watcher destroying owned children=0", "FormB -Watcher"}));
}

// Checks that a request made from one side serves both, and that removing it from one side ends it
// for both.
TEST(Component, FreeNotificationWorksBothWaysAndCanBeRemoved) {
  TLogComponent a(nullptr, "A");
  // B and C have no owner, so the test deletes them itself, while A is freed at the end of the
  // scope.
  auto* b = new TLogComponent(nullptr, "B");
  auto* c = new TLogComponent(nullptr, "C");
  b->Partner = &a;
  a.Partner = b;
  a.FreeNotification(b);
  c->FreeNotification(&a);
  c->RemoveFreeNotification(&a);
  Log.clear();
  delete c;  // the link is gone: A hears nothing
  EXPECT_EQ(Log, (std::vector<std::string>{"~C destroying unowned children=0"}));
  Log.clear();
  delete b;  // B asked nothing of A, but A asked for B: the link is mutual
  EXPECT_EQ(a.Partner, nullptr);
  EXPECT_EQ(Log.front(), "A -B");
}

// A's override never reaches the base, so the links must be ended by the components that go. A
// outlives both, and a link left behind would lead its destructor to freed memory.
TEST(Component, OverrideWithoutInheritedNotificationStillEndsTheLinks) {
  TLogComponent a(nullptr, "A");
  a.CallInherited = false;
  auto* b = new TLogComponent(nullptr, "B");
  auto* c = new TLogComponent(nullptr, "C");
  b->FreeNotification(&a);
  c->FreeNotification(&a);
  Log.clear();
  delete b;
  delete c;
  EXPECT_EQ(Log.front(), "A -B");
  // Each deletion logs two entries, the notice to A and then the destructor, so the notice about C
  // is at index 2.
  EXPECT_EQ(Log[2], "A -C");
}

// Siblings hear of each other through their common owner. This must also work while that owner is
// being destroyed.
TEST(Component, SiblingsWatchingEachOtherDuringOwnerDestruction) {
  Log.clear();
  auto* owner = new TLogComponent(nullptr, "Owner");
  auto* a = new TLogComponent(owner, "A");
  auto* b = new TLogComponent(owner, "B");
  a->Partner = b;
  b->FreeNotification(a);  // siblings: no link, but B is marked
  EXPECT_TRUE(b->ComponentState().Contains(csFreeNotification));
  Log.clear();
  delete owner;
  // B goes first; A, still alive, is told and drops its pointer.
  EXPECT_NE(std::find(Log.begin(), Log.end(), "A -B"), Log.end());
  // Children are freed last first, so A, the first one created, is the last to go.
  EXPECT_EQ(Log.back(), "~A destroying unowned children=0");
}

TEST(Component, StackObjectsAndOwnedChildren) {
  Log.clear();
  {
    TLogComponent owner(nullptr, "Owner");
    // A is never deleted by the test: the destructor of the stack object frees it.
    new TLogComponent(&owner, "A");
  }
  // Without delete there is no early marking: the plain destructor order.
  EXPECT_EQ(Log, (std::vector<std::string>{"Owner +", "~Owner unowned children=1",
                                           "~A destroying unowned children=0"}));
}

// The watcher is linked to a grandchild only. Freeing the children of root reaches the leaf
// through mid, and the watcher must still be told.
TEST(Component, DestroyComponentsAndDeepTrees) {
  TComponent root(nullptr);
  auto* mid = new TComponent(&root);
  auto* leaf = new TComponent(mid);
  auto* watcher = new TLogComponent(nullptr, "W");
  watcher->Partner = leaf;
  leaf->FreeNotification(watcher);
  root.DestroyComponents();
  EXPECT_EQ(root.ComponentCount(), 0);
  EXPECT_EQ(watcher->Partner, nullptr);
  // DestroyComponents empties the component but does not end it, so root is not marked and remains
  // usable.
  EXPECT_FALSE(root.IsDestroying());
  delete watcher;
}

// A name must be an identifier or empty, and must differ from its siblings' names in more than
// case.
TEST(Component, NamesAreIdentifiersAndUniqueInTheOwner) {
  TComponent owner(nullptr);
  auto* a = new TComponent(&owner);
  auto* b = new TComponent(&owner);
  a->SetName("Edit1");
  b->SetName("_x9");
  // The four cases are a clash that differs only in case, a leading digit, a space, and letters
  // outside ASCII.
  struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"edit1", "A component named edit1 already exists"},
      {"1abc", "'1abc' is not a valid component name"},
      {"a b", "'a b' is not a valid component name"},
      {"\x8A\xED\xF8ka", "'\x8A\xED\xF8ka' is not a valid component name"},
  };
  for (auto& c : cases) {
    try {
      b->SetName(c.name);
      ADD_FAILURE() << c.name;
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    // A refused name leaves the old one in place.
    EXPECT_EQ(b->Name(), "_x9");
  }
  // The component is not compared with itself, otherwise this would count as a clash.
  a->SetName("EDIT1");  // only the case changes
  EXPECT_EQ(a->Name(), "EDIT1");
  b->SetName("");
  a->SetName("");  // several unnamed components are fine
  EXPECT_EQ(owner.FindComponent(""), nullptr);

  // A name clash also stops an insertion, and leaves everything in place.
  TComponent other(nullptr);
  auto* c = new TComponent(&other);
  c->SetName("Dup");
  // C is called "Dup" under another owner, which is no conflict until it is inserted here.
  a->SetName("dup");
  EXPECT_THROW(owner.InsertComponent(c), EComponentError);
  // The check has to come before C leaves its old owner, or the failure would leave it without
  // any.
  EXPECT_EQ(c->Owner(), &other);
}

// A component has at most one owner, so an insertion elsewhere takes it out of the first list.
TEST(Component, InsertMovesFromThePreviousOwnerAndRefusesCycles) {
  TComponent first(nullptr), second(nullptr);
  auto* a = new TComponent(&first);
  auto* b = new TComponent(a);
  second.InsertComponent(a);
  EXPECT_EQ(first.ComponentCount(), 0);
  EXPECT_EQ(second.ComponentCount(), 1);
  EXPECT_EQ(a->Owner(), &second);
  second.InsertComponent(a);  // already there: nothing
  EXPECT_EQ(second.ComponentCount(), 1);
  // A owns B, so B owning A would close a circle in which each frees the other. A component inside
  // itself is the shortest such circle.
  EXPECT_THROW(b->InsertComponent(a), EComponentError);
  EXPECT_THROW(a->InsertComponent(a), EComponentError);
  first.RemoveComponent(a);  // not first's: nothing
  EXPECT_EQ(a->Owner(), &second);
}

// The base constructor has already inserted the object when the derived one throws. C++ then runs
// the base destructor, which must take it out of the list, or the owner would later free memory
// that is gone.
TEST(Component, ConstructorFailureLeavesTheOwnerClean) {
  struct TFailing : TComponent {
    explicit TFailing(TComponent* AOwner) : TComponent(AOwner) { throw Exception("no"); }
  };
  TComponent owner(nullptr);
  EXPECT_THROW(new TFailing(&owner), Exception);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

// Without an override Assign cannot copy anything. The message names the source class first, then
// the target, and "nil" stands for a null source.
TEST(Persistent, AssignWithoutSupportRaises) {
  TPersistent a;
  TComponent c(nullptr);
  try {
    a.Assign(&c);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TComponent to a TPersistent");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TPersistent");
  }
}

// The values 0 to 2 matter to the tests: 3 is the first one out of range, and a full set has the
// bits 1 + 2 + 4 = 7.
enum TShape : uint8_t { shCircle, shSquare, shTriangle };

}  // namespace

// The names are listed in the order of the values, which connects the text "shSquare" with 1.
QN_ENUM_INFO(TShape, "shCircle", "shSquare", "shTriangle");
using TShapes = TSet<TShape>;
// The text is what PropTypeName reports for a property of this type.
QN_TYPE_NAME(TShapes, "TShapes");
QN_EVENT_TYPE(TCloseQueryEvent, void(TObject* Sender, bool& CanClose));

namespace {

// One published property of every kind, through fields and through private
// getters and setters.
class TWidget : public TComponent {
  QN_CLASS(TWidget, TComponent)

 public:
  explicit TWidget(TComponent* AOwner) : TComponent(AOwner) {}
  // A public field serves as getter and setter at once in the property table, so no methods are
  // needed for it.
  int32_t Width = 10;
  bool Visible = true;
  TShape Shape = shCircle;
  TShapes Shapes;
  double Ratio = 1.5;
  char Initial = 'a';
  int64_t Big = 0;
  uint16_t Sirka = 0;
  TWidget* Buddy = nullptr;
  TNotifyEvent OnClick;
  TCloseQueryEvent OnCloseQuery;
  std::string SecretSeen;

  const std::string& Caption() const { return FCaption; }
  // The added brackets prove that a write by name went through the setter and not straight to the
  // field.
  void SetCaption(const std::string& Value) { FCaption = "[" + Value + "]"; }

 private:
  int32_t GetHeight() const { return FHeight; }
  // Doubling has the same purpose: writing 5 must read back as 10.
  void SetHeight(int32_t Value) { FHeight = Value * 2; }
  int GetCount() const { return 42; }
  // The property has no getter, so the value is kept in a public field where a test can look at
  // it.
  void SetSecret(std::string Value) { SecretSeen = std::move(Value); }
  int32_t FHeight = 0;
  std::string FCaption;
};
// Each entry gives a getter, a setter and the published name. A single accessor makes the property
// read-only and nullptr as getter makes it write-only. A second text, as at Ratio, replaces the
// reported type name. The order counts, because PropList keeps it after the inherited Name and
// Tag; Caption is the seventh here and so gets index 8.
QN_DEFINE_CLASS_PROPS(TWidget,
                      qnProp<&TWidget::Width, &TWidget::Width>("Width"),
                      qnProp<&TWidget::GetHeight, &TWidget::SetHeight>("Height"),
                      qnProp<&TWidget::Visible, &TWidget::Visible>("Visible"),
                      qnProp<&TWidget::Shape, &TWidget::Shape>("Shape"),
                      qnProp<&TWidget::Shapes, &TWidget::Shapes>("Shapes"),
                      qnProp<&TWidget::Ratio, &TWidget::Ratio>("Ratio", "TDateTime"),
                      qnProp<&TWidget::Caption, &TWidget::SetCaption>("Caption"),
                      qnProp<&TWidget::Initial, &TWidget::Initial>("Initial"),
                      qnProp<&TWidget::Big, &TWidget::Big>("Big"),
                      qnProp<&TWidget::GetCount>("Count"),
                      qnProp<nullptr, &TWidget::SetSecret>("Secret"),
                      qnProp<&TWidget::Buddy, &TWidget::Buddy>("Buddy"),
                      qnProp<&TWidget::OnClick, &TWidget::OnClick>("OnClick"),
                      qnProp<&TWidget::OnCloseQuery, &TWidget::OnCloseQuery>("OnCloseQuery"),
                      qnProp<&TWidget::Sirka, &TWidget::Sirka>("\x8A\xED\xF8ka"));

// Redeclares Caption read-only and adds a property of its own.
class TBigWidget : public TWidget {
  QN_CLASS(TBigWidget, TWidget)

 public:
  using TWidget::TWidget;
  double Depth = 0;
};
// Caption has only a getter here, so writing by name is refused for this class while TWidget still
// allows it.
QN_DEFINE_CLASS_PROPS(TBigWidget, qnProp<&TBigWidget::Caption>("Caption"),
                      qnProp<&TBigWidget::Depth, &TBigWidget::Depth>("Depth"));

// A class that is no component, so its factory needs no owner.
class TThing : public TPersistent {
  QN_CLASS(TThing, TPersistent)
};
QN_DEFINE_CLASS(TThing);

// The pure virtual method makes instances impossible, yet the class still has a descriptor.
class TAbstractThing : public TPersistent {
  QN_CLASS(TAbstractThing, TPersistent)

 public:
  virtual void Run() = 0;
};
QN_DEFINE_CLASS(TAbstractThing);

// The class answers must come from the real type of the object, whatever the type of the pointer.
TEST(ClassInfo, NamesParentsAndInheritance) {
  TComponent owner(nullptr);
  auto* w = new TBigWidget(&owner);
  EXPECT_STREQ(w->ClassName(), "TBigWidget");
  EXPECT_STREQ(w->ClassParent()->ClassName, "TWidget");
  EXPECT_STREQ(TObject::StaticClass()->ClassName, "TObject");
  EXPECT_EQ(TObject::StaticClass()->Parent, nullptr);
  for (TClass c : {TObject::StaticClass(), TPersistent::StaticClass(), TComponent::StaticClass(),
                   TWidget::StaticClass(), TBigWidget::StaticClass()})
    EXPECT_TRUE(w->InheritsFrom(c)) << c->ClassName;
  EXPECT_FALSE(w->InheritsFrom(TThing::StaticClass()));
  // Inheritance goes one way: the parent does not descend from its subclass.
  EXPECT_FALSE(TWidget::StaticClass()->InheritsFrom(TBigWidget::StaticClass()));
  EXPECT_TRUE(w->InheritsFrom<TComponent>());
  const TComponent* asComponent = w;
  EXPECT_STREQ(asComponent->ClassName(), "TBigWidget");
}

TEST(ClassInfo, FactoriesMakeOwnedInstances) {
  TComponent owner(nullptr);
  // The factory passes the owner on, so the new widget is in the owner's list and is freed with
  // it.
  TObject* o = TBigWidget::StaticClass()->Create(&owner);
  ASSERT_NE(dynamic_cast<TBigWidget*>(o), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0), o);
  // Nothing owns this instance, so the caller takes it over.
  std::unique_ptr<TObject> thing(TThing::StaticClass()->Create());
  EXPECT_STREQ(thing->ClassName(), "TThing");
  // A null factory marks a class that cannot be created, and Create turns this into an exception.
  EXPECT_EQ(TAbstractThing::StaticClass()->Factory, nullptr);
  try {
    TAbstractThing::StaticClass()->Create();
    FAIL();
  } catch (const EComponentError& e) {
    EXPECT_EQ(e.Message(), "Cannot create an instance of TAbstractThing");
  }
}

class TWideThing : public TPersistent {
  QN_CLASS(TWideThing, TPersistent)

 public:
  std::u16string Text;
  // Has the value of Text but no setter, which gives the test a read-only wide property.
  std::u16string Shown() const { return Text; }
};
QN_DEFINE_CLASS_PROPS(TWideThing, qnProp<&TWideThing::Text, &TWideThing::Text>("Text"),
                      qnProp<&TWideThing::Shown>("Shown"));

// Wide text is written and read unchanged through the wide accessors and converted by the narrow
// ones.
TEST(ClassInfo, WideStringPropertiesServeBothTextForms) {
  TWideThing t;
  const TPropInfo& text = *TWideThing::StaticClass()->FindProp("Text");
  const TPropInfo& shown = *TWideThing::StaticClass()->FindProp("Shown");
  EXPECT_EQ(text.Kind, tkWString);
  EXPECT_STREQ(text.PropTypeName(), "WideString");
  EXPECT_TRUE(text.Readable() && text.Writable());
  EXPECT_TRUE(shown.Readable() && !shown.Writable());
  qnSetWideStrProp(&t, text, u"\u2713 \u010D");
  EXPECT_EQ(qnGetWideStrProp(&t, shown), u"\u2713 \u010D");
  // The narrow accessors convert: what the code page lacks reads as "?".
  EXPECT_EQ(qnGetStrProp(&t, shown), "? \xE8");
  qnSetStrProp(&t, text, "\x9A");
  EXPECT_EQ(t.Text, u"\u0161");
  // The first call fails because there is no setter, the second because text is not an ordinal.
  EXPECT_THROW(qnSetWideStrProp(&t, shown, u"x"), EPropertyError);
  EXPECT_THROW(qnGetOrdProp(&t, text), EPropertyError);
}

TEST(ClassInfo, CheckedCasts) {
  TComponent owner(nullptr);
  TObject* w = new TWidget(&owner);
  TObject* c = new TComponent(&owner);
  EXPECT_EQ(qnAs<TComponent>(w), w);
  // A null pointer passes the cast and stays null; only an object of a wrong class raises.
  EXPECT_EQ(qnAs<TWidget>(static_cast<TObject*>(nullptr)), nullptr);
  try {
    qnAs<TWidget>(c);
    FAIL();
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
}

// Compares each descriptor with the declaration of TWidget, then looks at how a subclass merges
// its table with the inherited one.
TEST(ClassInfo, PropertyTable) {
  // The names are written in mixed case on purpose, as lookup ignores it. ordSize is compared only
  // where IsOrdinal holds, and is 0 for texts, floats, objects and methods.
  struct {
    const char* name;
    TTypeKind kind;
    const char* type;
    bool readable, writable;
    int ordSize;
  } cases[] = {
      {"Name", tkLString, "TComponentName", true, true, 0},
      {"Tag", tkInteger, "Integer", true, true, 4},
      {"width", tkInteger, "Integer", true, true, 4},
      {"HEIGHT", tkInteger, "Integer", true, true, 4},
      {"Visible", tkEnumeration, "Boolean", true, true, 1},
      {"Shape", tkEnumeration, "TShape", true, true, 1},
      {"Shapes", tkSet, "TShapes", true, true, 1},
      {"Ratio", tkFloat, "TDateTime", true, true, 0},
      {"Caption", tkLString, "String", true, true, 0},
      {"Initial", tkChar, "Char", true, true, 1},
      {"Big", tkInt64, "Int64", true, true, 8},
      {"Count", tkInteger, "Integer", true, false, 4},
      {"Secret", tkLString, "String", false, true, 0},
      {"Buddy", tkClass, "TWidget", true, true, 0},
      {"OnClick", tkMethod, "TNotifyEvent", true, true, 0},
      {"OnCloseQuery", tkMethod, "TCloseQueryEvent", true, true, 0},
      {"\x9A\xCD\xD8KA", tkInteger, "Word", true, true, 2},  // "šÍŘKA": code-page case
  };
  for (auto& c : cases) {
    const TPropInfo* p = TWidget::StaticClass()->FindProp(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Kind, c.kind) << c.name;
    EXPECT_STREQ(p->PropTypeName(), c.type) << c.name;
    EXPECT_EQ(p->Readable(), c.readable) << c.name;
    EXPECT_EQ(p->Writable(), c.writable) << c.name;
    if (p->IsOrdinal()) {
      EXPECT_EQ(p->OrdSize(), c.ordSize) << c.name;
    }
  }
  EXPECT_EQ(TWidget::StaticClass()->FindProp("Nope"), nullptr);
  // Enumeration names are also found regardless of case.
  EXPECT_EQ(TWidget::StaticClass()->FindProp("Shape")->EnumInfo->ValueOf("SHSQUARE"), 1);
  EXPECT_STREQ(TWidget::StaticClass()->FindProp("Shapes")->EnumInfo->NameOf(2), "shTriangle");

  // The subclass: ancestors first, a redeclared property at its first place.
  std::vector<std::string> names;
  for (const TPropInfo* p : TBigWidget::StaticClass()->PropList()) names.push_back(p->Name);
  // 2 properties from TComponent, 15 from TWidget and Depth make 18. The redeclared Caption adds
  // none, since it takes over the place of the inherited one.
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names[0], "Name");
  EXPECT_EQ(names[1], "Tag");
  EXPECT_EQ(names[8], "Caption");
  EXPECT_EQ(names[17], "Depth");
  // The nearest declaration wins, and the table of the parent is not changed by it.
  EXPECT_FALSE(TBigWidget::StaticClass()->FindProp("caption")->Writable());
  EXPECT_TRUE(TWidget::StaticClass()->FindProp("caption")->Writable());
}

struct TClickCounter {
  int Clicks = 0;
  TObject* LastSender = nullptr;
  void Click(TObject* Sender) {
    ++Clicks;
    LastSender = Sender;
  }
  // Writes through its reference parameter, so a test can see that the event passes references and
  // not copies.
  void CloseQuery(TObject*, bool& CanClose) { CanClose = false; }
};

TEST(ClassInfo, PropertyReadAndWriteByName) {
  TComponent owner(nullptr);
  auto* w = new TWidget(&owner);
  // Raises for an unknown name, so a typing error in a test is reported and no null descriptor is
  // used.
  auto prop = [&](const char* name) -> const TPropInfo& { return qnGetPropInfoOrRaise(w, name); };

  qnSetOrdProp(w, prop("Width"), 77);
  EXPECT_EQ(w->Width, 77);
  qnSetOrdProp(w, prop("Height"), 5);  // through the setter
  EXPECT_EQ(qnGetOrdProp(w, prop("Height")), 10);
  // Any value but zero is stored as a plain true, which reads back as 1.
  qnSetOrdProp(w, prop("Visible"), 7);
  EXPECT_EQ(qnGetOrdProp(w, prop("Visible")), 1);
  qnSetOrdProp(w, prop("Visible"), 0);
  EXPECT_FALSE(w->Visible);
  qnSetOrdProp(w, prop("Shape"), 2);
  EXPECT_EQ(w->Shape, shTriangle);
  // The range is checked before the write, so the old value survives.
  EXPECT_THROW(qnSetOrdProp(w, prop("Shape"), 3), ERangeError);
  EXPECT_EQ(w->Shape, shTriangle);
  // Bits without an element are dropped: FF keeps the bits 0 to 2, which is 7.
  qnSetOrdProp(w, prop("Shapes"), 0xFF);  // only the three elements stay
  EXPECT_EQ(qnGetOrdProp(w, prop("Shapes")), 7);
  EXPECT_TRUE(w->Shapes.Contains(shSquare));
  qnSetOrdProp(w, prop("Initial"), 0xE8);  // "č"
  EXPECT_EQ(w->Initial, '\xE8');
  // The character is read as unsigned, 232, even where char is signed.
  EXPECT_EQ(qnGetOrdProp(w, prop("Initial")), 0xE8);
  // A value of more than 32 bits shows that nothing is cut on the way.
  qnSetOrdProp(w, prop("Big"), int64_t{1} << 40);
  EXPECT_EQ(qnGetOrdProp(w, prop("Big")), int64_t{1} << 40);
  qnSetOrdProp(w, prop("Tag"), -3);
  EXPECT_EQ(w->Tag(), -3);
  EXPECT_EQ(qnGetOrdProp(w, prop("Count")), 42);
  qnSetFloatProp(w, prop("Ratio"), 0.25);
  EXPECT_EQ(qnGetFloatProp(w, prop("Ratio")), 0.25);
  qnSetStrProp(w, prop("Caption"), "Ok");
  EXPECT_EQ(qnGetStrProp(w, prop("Caption")), "[Ok]");
  qnSetStrProp(w, prop("Secret"), "pst");
  EXPECT_EQ(w->SecretSeen, "pst");
  // Goes through SetName, so the rules for names hold here too and "no name" is refused for its
  // space.
  qnSetStrProp(w, prop("Name"), "Main");
  EXPECT_EQ(owner.FindComponent("MAIN"), w);
  EXPECT_THROW(qnSetStrProp(w, prop("Name"), "no name"), EComponentError);

  auto* buddy = new TBigWidget(&owner);
  // An object of a subclass fits, whereas the owner below is a plain TComponent and is rejected
  // without changing the field.
  qnSetObjectProp(w, prop("Buddy"), buddy);
  EXPECT_EQ(w->Buddy, buddy);
  EXPECT_EQ(qnGetObjectProp(w, prop("Buddy")), buddy);
  EXPECT_THROW(qnSetObjectProp(w, prop("Buddy"), &owner), EInvalidCast);
  EXPECT_EQ(w->Buddy, buddy);
  qnSetObjectProp(w, prop("Buddy"), nullptr);
  EXPECT_EQ(w->Buddy, nullptr);

  TClickCounter counter;
  // The event holds the address of counter along with the method, so counter must live as long as
  // the event can be called.
  const TNotifyEvent click = TNotifyEvent::Of<&TClickCounter::Click>(&counter);
  qnSetMethodProp(w, prop("OnClick"), click.Method());
  w->OnClick(w);
  EXPECT_EQ(counter.Clicks, 1);
  EXPECT_EQ(counter.LastSender, w);
  // Reading returns the same pair of object and method that was stored.
  EXPECT_EQ(qnGetMethodProp(w, prop("OnClick")), click.Method());
  qnSetMethodProp(w, prop("OnCloseQuery"),
                  TCloseQueryEvent::Of<&TClickCounter::CloseQuery>(&counter).Method());
  bool canClose = true;
  w->OnCloseQuery(w, canClose);
  EXPECT_FALSE(canClose);
  // An empty TMethod clears the event.
  qnSetMethodProp(w, prop("OnClick"), TMethod{});
  w->OnClick(w);  // unassigned: nothing happens
  EXPECT_EQ(counter.Clicks, 1);
}

TEST(ClassInfo, PropertyAccessErrors) {
  TComponent owner(nullptr);
  auto* w = new TWidget(&owner);
  auto* plain = new TComponent(&owner);
  auto prop = [&](const char* name) -> const TPropInfo& { return qnGetPropInfoOrRaise(w, name); };
  // Expects an EPropertyError with exactly this message. Any other exception passes through and
  // fails the whole test.
  auto expectError = [](auto&& call, const char* message) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const EPropertyError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  expectError([&] { qnGetPropInfoOrRaise(w, "Nope"); }, "Property Nope does not exist");
  expectError([&] { qnSetOrdProp(w, prop("Count"), 1); }, "Property Count is read-only");
  expectError([&] { qnGetStrProp(w, prop("Secret")); }, "Property Secret is write-only");
  expectError([&] { qnGetStrProp(w, prop("Width")); }, "Invalid property type: Integer");
  expectError([&] { qnGetOrdProp(w, prop("Caption")); }, "Invalid property type: String");
  // The descriptor is looked up on the real widget, so the only thing wrong in this call is the
  // null object.
  expectError([&] { qnGetOrdProp(nullptr, prop("Width")); }, "Property Width of a nil object");
  // Every typed accessor, getter and setter, checks the kind first, then
  // the object.
  struct TCase {
    const char* Accessor;
    std::function<void()> Call;
    const char* Message;
  };
  // The first half uses a property of the wrong kind, the second a matching kind with a null
  // object. Each message therefore comes from one check alone.
  const TCase cases[] = {
      {"SetOrd", [&] { qnSetOrdProp(w, prop("Caption"), 1); }, "Invalid property type: String"},
      {"GetFloat", [&] { qnGetFloatProp(w, prop("Width")); }, "Invalid property type: Integer"},
      {"SetFloat", [&] { qnSetFloatProp(w, prop("Width"), 1); }, "Invalid property type: Integer"},
      {"SetStr", [&] { qnSetStrProp(w, prop("Width"), "1"); }, "Invalid property type: Integer"},
      {"GetObject", [&] { qnGetObjectProp(w, prop("Width")); }, "Invalid property type: Integer"},
      {"SetObject", [&] { qnSetObjectProp(w, prop("Width"), w); }, "Invalid property type: Integer"},
      {"GetMethod", [&] { qnGetMethodProp(w, prop("Width")); }, "Invalid property type: Integer"},
      {"SetMethod", [&] { qnSetMethodProp(w, prop("Width"), TMethod{}); }, "Invalid property type: Integer"},
      {"SetOrd nil", [&] { qnSetOrdProp(nullptr, prop("Width"), 1); }, "Property Width of a nil object"},
      {"GetFloat nil", [&] { qnGetFloatProp(nullptr, prop("Ratio")); }, "Property Ratio of a nil object"},
      {"SetFloat nil", [&] { qnSetFloatProp(nullptr, prop("Ratio"), 1); }, "Property Ratio of a nil object"},
      {"SetStr nil", [&] { qnSetStrProp(nullptr, prop("Caption"), "x"); }, "Property Caption of a nil object"},
      {"GetObject nil", [&] { qnGetObjectProp(nullptr, prop("Buddy")); }, "Property Buddy of a nil object"},
      {"SetMethod nil", [&] { qnSetMethodProp(nullptr, prop("OnClick"), TMethod{}); },
       "Property OnClick of a nil object"},
  };
  for (const TCase& c : cases) {
    // Names the accessor in a failure report, as several cases expect the same message.
    SCOPED_TRACE(c.Accessor);
    expectError(c.Call, c.Message);
  }
  // A property of TWidget asked of an object that is no TWidget.
  EXPECT_THROW(qnGetOrdProp(plain, prop("Width")), EInvalidCast);
  EXPECT_EQ(qnGetPropInfo(plain, "Width"), nullptr);
  // Tag is declared by TComponent, so the descriptor found through TWidget is valid for a plain
  // component as well.
  EXPECT_EQ(qnGetOrdProp(plain, prop("Tag")), 0);
}

}  // namespace
}  // namespace qn
