// The object root: ownership rule, the class registry and CurrentScript.
#include <gtest/gtest.h>

#include "qn/common/qnObjects.h"

namespace qn {

// Classes of the registry tests: a chain of two levels below the root, and
// two distinct classes whose names differ in letter case only.
class TQnTestBase : public TQnObject {
  QN_CLASS(TQnTestBase, TQnObject)

 public:
  explicit TQnTestBase(TComponent* AOwner) : TQnTestBase(AOwner, &QnClassInfo) {}

 protected:
  // Derived classes hand their own class information up through this constructor. While a base
  // constructor runs, virtual calls do not reach the derived class, so the root needs the argument
  // to name the right class in its "nil owned object" message.
  TQnTestBase(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}
};

class TQnTestLeaf : public TQnTestBase {
  QN_CLASS(TQnTestLeaf, TQnTestBase)

 public:
  explicit TQnTestLeaf(TComponent* AOwner) : TQnTestBase(AOwner, &QnClassInfo) {}
  // The class information returns this text through qnScriptClassOf; it names units, so the
  // leading T is left out.
  static std::string RequiredScriptClasses() { return "QnTestBase"; }
};

namespace first {
class TQnTwin : public TQnObject {
  QN_CLASS(TQnTwin, TQnObject)

 public:
  using TQnObject::TQnObject;
};
}  // namespace first

namespace second {
class TQNTWIN : public TQnObject {
  QN_CLASS(TQNTWIN, TQnObject)

 public:
  using TQnObject::TQnObject;
};
}  // namespace second

QN_DEFINE_CLASS(TQnTestBase);
QN_DEFINE_CLASS(TQnTestLeaf);
namespace first {
// The macro gets an unqualified name, so each twin has to be defined inside its own namespace.
QN_DEFINE_CLASS(TQnTwin);
}
namespace second {
QN_DEFINE_CLASS(TQNTWIN);
}

namespace {

// Names are copied in registration order, which the ancestor test depends on.
std::vector<std::string> RegistryNames() {
  std::vector<std::string> names;
  for (int i = 0; i < ScriptClassCount(); ++i) names.push_back(ScriptClassAt(i)->ClassName());
  return names;
}

TEST(Objects, RegisteringAClassRegistersItsAncestorsFirst) {
  // The registry is shared by the whole process and earlier tests may have filled it, so growth is
  // measured from here. At most three classes are added: the root, the base and the leaf.
  const int before = ScriptClassCount();
  RegisterScriptClass(&qnScriptClassOf<TQnTestLeaf>);
  std::vector<std::string> names = RegistryNames();
  // The root comes first once anything is registered; TComponent never does.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "TQnObject");
  // This holds only while no other class has been registered after the leaf; a test that does so
  // must run later.
  const std::vector<std::string> tail(names.end() - 2, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"TQnTestBase", "TQnTestLeaf"}));
  const int after = ScriptClassCount();
  EXPECT_LE(after - before, 3);
  // Registering a known class again is accepted, in whatever order, and adds no entry.
  RegisterScriptClasses({&qnScriptClassOf<TQnTestLeaf>, &qnScriptClassOf<TQnTestBase>});
  EXPECT_EQ(ScriptClassCount(), after);
  for (const auto& n : RegistryNames()) EXPECT_NE(n, "TComponent");
}

TEST(Objects, FindScriptClassByUnitName) {
  RegisterScriptClass(&qnScriptClassOf<TQnTestLeaf>);
  // The key is the class name without its leading T, compared without regard to letter case.
  for (const char* unit : {"QnTestLeaf", "QNTESTLEAF", "qntestleaf"}) {
    const TQnScriptClass* c = FindScriptClass(unit);
    ASSERT_NE(c, nullptr) << unit;
    EXPECT_EQ(c->Class, TQnTestLeaf::StaticClass());
    EXPECT_EQ(c->RequiredScriptClasses(), "QnTestBase");
    EXPECT_EQ(c->Parent->Class, TQnTestBase::StaticClass());
  }
  EXPECT_EQ(FindScriptClass("NoSuchUnit"), nullptr);
  EXPECT_EQ(FindScriptClass("TQnTestLeaf"), nullptr);  // the unit name has no T
  EXPECT_EQ(qnScriptClassOf<TQnObject>.RequiredScriptClasses(), "");
  EXPECT_EQ(qnScriptClassOf<TQnObject>.Parent, nullptr);
}

TEST(Objects, DuplicateClassNames) {
  RegisterScriptClass(&qnScriptClassOf<first::TQnTwin>);
  try {
    // A different class whose name matches except for case is refused, whereas repeating the same
    // class is not. FAIL returns from the test rather than throwing, so the handler below cannot
    // swallow it.
    RegisterScriptClass(&qnScriptClassOf<second::TQNTWIN>);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Duplicate class identifier TQNTWIN");
    EXPECT_STREQ(e.ClassName(), "Exception");
  }
  // The refused registration leaves the first twin in place.
  EXPECT_EQ(FindScriptClass("qntwin")->Class, first::TQnTwin::StaticClass());
}

TEST(Objects, OwnershipRule) {
  try {
    TQnTestLeaf leaf(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "nil owned object TQnTestLeaf");
  }
  try {
    // The constructor throws, so delete is never reached and the language itself releases the
    // memory.
    delete new TQnTestBase(nullptr);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "nil owned object TQnTestBase");
  }
  // A missing owner must be stated with qnNoOwner; nullptr counts as a mistake. Without an owner
  // the caller deletes the object.
  auto* free = new TQnTestLeaf(qnNoOwner);
  EXPECT_EQ(free->Owner(), nullptr);
  delete free;
  // A plain TComponent accepts nullptr; the rule begins with TQnObject.
  TComponent owner(nullptr);
  auto* owned = new TQnTestLeaf(&owner);
  EXPECT_EQ(owned->Owner(), &owner);
  EXPECT_EQ(owner.ComponentCount(), 1);
  // The class's factory obeys the same rule.
  EXPECT_THROW(TQnTestLeaf::StaticClass()->Create(nullptr), Exception);
  TObject* made = TQnTestLeaf::StaticClass()->Create(&owner);
  EXPECT_EQ(owner.ComponentCount(), 2);
  EXPECT_STREQ(made->ClassName(), "TQnTestLeaf");
}

TEST(Objects, AsyncMethodIsPublished) {
  const TPropInfo* p = TQnTestLeaf::StaticClass()->FindProp("AsyncMethod");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Kind, tkMethod);
  EXPECT_STREQ(p->PropTypeName(), "TAsyncMethod");
  TQnTestLeaf leaf(qnNoOwner);
  // Static, because a lambda without captures is needed for the plain code pointer and could not
  // reach a local counter.
  static int calls = 0;
  // The handler is set through the property information and called through the member, which shows
  // that both reach the same storage.
  qnSetMethodProp(&leaf, *p, TAsyncMethod([](void*) { ++calls; }, nullptr).Method());
  ASSERT_TRUE(leaf.AsyncMethod.Assigned());
  leaf.AsyncMethod();
  EXPECT_EQ(calls, 1);
}

TEST(Objects, CurrentScript) {
  EXPECT_EQ(CurrentScript(), nullptr);
  TQnTestLeaf script(qnNoOwner);
  SetCurrentScript(&script);
  EXPECT_EQ(CurrentScript(), &script);
  // The script is a local object, so the global pointer has to be cleared before the test ends;
  // otherwise it would dangle for later tests.
  SetCurrentScript(nullptr);
  EXPECT_EQ(CurrentScript(), nullptr);
}

}  // namespace
}  // namespace qn
