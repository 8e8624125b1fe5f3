// The root of every object a script can see, and the class registry that
// binds such classes to script units.
//
// TQnObject fixes how objects are owned: an owner of nil is an error, the
// owner value qnNoOwner (all bits set, -1 for scripts) makes an object that
// its creator frees, any other owner frees the object with itself. Each class
// describes itself to the script engine through two class-level operations,
// RegisterScriptMembers and RequiredScriptClasses; C++ has no virtual class
// methods, so a class "overrides" them by declaring static functions of the
// same names, and its TQnScriptClass entry (qnScriptClassOf<T>) records which
// ones it has.
//
// The registry keeps (name, class) pairs in registration order; registering
// a class registers its ancestors up to TQnObject first. It and CurrentScript
// are main-thread state without locks, filled during unit initialisation.
//
// A class that others derive from passes its own descriptor down through a
// protected constructor, so that the "nil owned object" message names the
// class actually being created:
//   class TFoo : public TQnObject {
//     QN_CLASS(TFoo, TQnObject)
//    public:
//     explicit TFoo(TComponent* AOwner) : TFoo(AOwner, &QnClassInfo) {}
//    protected:
//     TFoo(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}
//   };
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "platform/rtl/rtlClasses.h"

namespace qn {

class TQnScriptRegistrar;

// The owner value of an object without owner; its creator frees it.
inline TComponent* const qnNoOwner = reinterpret_cast<TComponent*>(~uintptr_t{0});

// A method of no parameters that an asynchronous runner may call on a worker
// thread.
QN_EVENT_TYPE(TAsyncMethod, void());

class TQnObject : public TComponent {
  QN_CLASS(TQnObject, TComponent)

 public:
  // Raises Exception "nil owned object <class name>" for a nil owner.
  explicit TQnObject(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}

  // Declares the script members of the class through the registrar (see
  // qnObjects_Binding.h): the root's declare the type TAsyncMethod and the
  // method "procedure Breakpoint;", and every class's version calls its
  // parent's first.
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  // Script units (class names without the leading T) to import before this
  // class, comma-separated.
  static std::string RequiredScriptClasses();

  TAsyncMethod AsyncMethod;

 protected:
  TQnObject(TComponent* AOwner, TClass Class);

 private:
  static TComponent* CheckedOwner(TComponent* AOwner, TClass Class);
};

// A class of the registry with its two class-level operations.
struct TQnScriptClass {
  TClass Class;
  const TQnScriptClass* Parent;  // nullptr for TQnObject
  void (*RegisterScriptMembers)(TQnScriptRegistrar& Registrar);
  std::string (*RequiredScriptClasses)();
  const char* ClassName() const { return Class->ClassName; }
};

namespace qnDetail {
template <class T>
constexpr const TQnScriptClass* qnScriptParentOf();
}  // namespace qnDetail

// The registry entry of T (T derives from TQnObject and declares QN_CLASS).
template <class T>
inline constexpr TQnScriptClass qnScriptClassOf{&T::QnClassInfo, qnDetail::qnScriptParentOf<T>(),
                                                &T::RegisterScriptMembers, &T::RequiredScriptClasses};

namespace qnDetail {
template <class T>
constexpr const TQnScriptClass* qnScriptParentOf() {
  static_assert(std::is_base_of_v<TQnObject, T>, "script classes descend from TQnObject");
  if constexpr (std::is_same_v<T, TQnObject>) return nullptr;
  else return &qnScriptClassOf<typename T::inherited>;
}
}  // namespace qnDetail

// Registers each class in order with RegisterScriptClass.
void RegisterScriptClasses(std::initializer_list<const TQnScriptClass*> Classes);
// Registers C after its ancestors. The same class again changes nothing;
// another class of the same name (any letter case) raises Exception
// "Duplicate class identifier <name>".
void RegisterScriptClass(const TQnScriptClass* C);
// The class "T" + UnitName (any letter case), or nullptr.
const TQnScriptClass* FindScriptClass(const std::string& UnitName);
// The registered classes in registration order.
int ScriptClassCount();
const TQnScriptClass* ScriptClassAt(int Index);

// The script object that is compiling, loading or running, or nil.
TQnObject* CurrentScript();
void SetCurrentScript(TQnObject* Script);

}  // namespace qn
