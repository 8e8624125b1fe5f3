// The root classes TObject, TPersistent and TComponent, and the class
// descriptors that stand in for run-time type information.
//
// Class descriptors. Every class of the run-time layer and above declares
// QN_CLASS(Name, Parent) in its body and QN_DEFINE_CLASS(Name) or
// QN_DEFINE_CLASS_PROPS(Name, props...) in its source file. That gives it one
// TClassInfo: class name, parent descriptor, a factory (new instance with an
// owner, where the class can be made so), an item factory (new instance in
// a container, for classes that name one as TQnItemContainer: collection
// items) and its published properties, each a TPropInfo with name, kind,
// type name and getter/setter adapters made by qnProp<&Getter,
// &Setter>("Name"). The descriptors are constant-initialised
// data: no static constructor runs for them. QN_CLASS leaves the access at
// private; a class without its own QN_CLASS answers its parent's descriptor.
//
//   class TFoo : public TComponent {
//     QN_CLASS(TFoo, TComponent)
//    public:
//     explicit TFoo(TComponent* AOwner) : TComponent(AOwner) {}
//     int Size() const;
//     void SetSize(int Value);
//   };
//   QN_DEFINE_CLASS_PROPS(TFoo, qnProp<&TFoo::Size, &TFoo::SetSize>("Size"));
//
// The kind and type name of a property follow from the C++ type of its value:
// integers (by size: Byte, Smallint, Integer, Cardinal, Int64 ...), bool
// (an enumeration named Boolean), char, float/double/long double, std::string
// (code page 1250, "String"), std::u16string ("WideString"), enumerations declared with QN_ENUM_INFO, TSet
// of such, pointers to classes with a descriptor, and event types declared
// with QN_EVENT_TYPE. An explicit type name may be given as second argument.
//
// Destruction. `delete` on any TObject first calls the virtual
// BeforeDestruction, then the destructors (a destroying operator delete does
// this), so that a component is marked csDestroying and its free-notification
// partners have dropped it before any of its members are gone. TComponent then
// frees what it owns, last first, after the destructors of its own subclasses
// ran (those may still use their owned components), and leaves its owner's
// list. Traps:
//   - An owned component is freed after its owner's derived members are gone:
//     in its destructor it must not reach into its owner beyond TComponent
//     (Owner() is already nil there).
//   - Notification overrides run while others are being destroyed: test
//     csDestroying before touching what a component owns, and never throw.
//   - TObject must be the first base class of every class, and no class may
//     ask for more than the default alignment (the destroying delete frees
//     the most-derived address with the plain operator delete).
//   - Objects created on the stack or as members skip BeforeDestruction; their
//     destructors still do all the work, only in the plain C++ order.
//
// Components and descriptors are used on the main thread; only the handle
// table behind TObject::Handle is thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlHandles.h"
#include "platform/rtl/rtlMethodTypes.h"

namespace qn {

class TObject;
class TComponent;
struct TClassInfo;
struct TPropInfo;
using TClass = const TClassInfo*;
using TQnFactory = TObject* (*)(TComponent* AOwner);
using TQnItemFactory = TObject* (*)(TObject* Container);

QN_EXCEPTION_CLASS(EPropertyError, Exception);

// ---------------------------------------------------------------------------
// Type information of published properties.

enum TTypeKind : uint8_t {
  tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass,
  tkMethod, tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface,
  tkInt64, tkDynArray
};
enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// The value names of an enumeration, in ordinal order from 0.
struct TEnumInfo {
  const char* Name;
  const char* const* Names;
  int Count;
  // The name of a value; empty text out of range.
  const char* NameOf(int64_t Value) const;
  // The value of a name (any letter case); -1 when none.
  int ValueOf(std::string_view S) const;
};

template <class E>
struct TQnEnumTraits;  // specialised by QN_ENUM_INFO

// Declares the value names of an enumeration E (values 0, 1, ... in order).
// Use in namespace qn.
#define QN_ENUM_INFO(E, ...)                                                          \
  template <>                                                                         \
  struct TQnEnumTraits<E> {                                                           \
    static constexpr const char* Names[] = {__VA_ARGS__};                             \
    static constexpr ::qn::TEnumInfo Info{#E, Names,                                  \
                                          static_cast<int>(sizeof Names / sizeof *Names)}; \
  }

// A type name for a C++ type that the rules of the header do not name, or
// name differently (QN_TYPE_NAME(TComponentState, "TComponentState")).
template <class T>
struct TQnTypeName {
  static constexpr const char* Value = nullptr;
};
#define QN_TYPE_NAME(T, NameText) \
  template <>                     \
  struct TQnTypeName<T> {         \
    static constexpr const char* Value = NameText; \
  }

// A set of the values of an enumeration with at most 32 values.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> Items) {
    for (E e : Items) Include(e);
  }
  static constexpr TSet FromBits(uint32_t Bits) {
    TSet s;
    s.FBits = Bits;
    return s;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E e) const { return FBits & Bit(e); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr void Include(E e) { FBits |= Bit(e); }
  constexpr void Exclude(E e) { FBits &= ~Bit(e); }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  friend constexpr bool operator==(TSet a, TSet b) = default;

 private:
  static constexpr uint32_t Bit(E e) { return uint32_t{1} << static_cast<unsigned>(e); }
  uint32_t FBits = 0;
};

// A set of the 256 characters of the code page ("set of Char"), stored as
// the script engine stores it: bit c % 8 of byte c / 8.
class TCharSet {
 public:
  static constexpr std::size_t ByteSize = 32;
  constexpr TCharSet() = default;
  // The first ByteSize bytes of Image; missing bytes are empty.
  static TCharSet FromBytes(std::string_view Image) {
    TCharSet s;
    for (std::size_t i = 0; i < Image.size() && i < ByteSize; ++i) s.FBytes[i] = static_cast<uint8_t>(Image[i]);
    return s;
  }
  std::string Bytes() const { return std::string(reinterpret_cast<const char*>(FBytes), ByteSize); }
  constexpr bool Contains(char c) const { return FBytes[Index(c) / 8] >> (Index(c) % 8) & 1; }
  constexpr void Include(char c) { FBytes[Index(c) / 8] |= static_cast<uint8_t>(1u << (Index(c) % 8)); }
  constexpr void Exclude(char c) { FBytes[Index(c) / 8] &= static_cast<uint8_t>(~(1u << (Index(c) % 8))); }
  friend constexpr bool operator==(const TCharSet&, const TCharSet&) = default;

 private:
  static constexpr unsigned Index(char c) { return static_cast<unsigned char>(c); }
  uint8_t FBytes[ByteSize] = {};
};

// A method value: code and the data word it is called with (the object, for
// a bound member function). Code is a function of the event type's exact
// signature with the data word as first argument, stored as a generic
// function pointer; only an event of that signature may call it.
using TMethodCode = void (*)();
struct TMethod {
  TMethodCode Code = nullptr;
  void* Data = nullptr;
  bool Assigned() const { return Code != nullptr; }
  friend bool operator==(const TMethod&, const TMethod&) = default;
};

struct TEventBase {};

// A typed method value ("procedure(...) of object"). Declare each event type
// of the system with QN_EVENT_TYPE, which also gives it its type name.
template <class Sig>
class TEvent;
template <class R, class... A>
class TEvent<R(A...)> : public TEventBase {
 public:
  using TCode = R (*)(void* Data, A...);
  // The parameters of this event type, for handlers made at run time.
  static constexpr const TMethodTypeInfo& TypeInfo() { return qnDetail::TQnMethodTypeOf<R, A...>::Info; }
  constexpr TEvent() = default;
  constexpr TEvent(std::nullptr_t) {}
  TEvent(TCode Code, void* Data) : FMethod{reinterpret_cast<TMethodCode>(Code), Data} {}
  explicit TEvent(const TMethod& M) : FMethod(M) {}
  // The event that calls Member of Obj.
  template <auto Member, class C>
  static TEvent Of(C* Obj) {
    return TEvent(&Trampoline<Member, C>, static_cast<void*>(Obj));
  }
  const TMethod& Method() const { return FMethod; }
  bool Assigned() const { return FMethod.Code != nullptr; }
  explicit operator bool() const { return Assigned(); }
  // Calls the handler; an unassigned event does nothing and gives R's default.
  R operator()(A... Args) const {
    if (!FMethod.Code) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    return reinterpret_cast<TCode>(FMethod.Code)(FMethod.Data, std::forward<A>(Args)...);
  }
  friend bool operator==(const TEvent&, const TEvent&) = default;

 private:
  template <auto Member, class C>
  static R Trampoline(void* Data, A... Args) {
    return (static_cast<C*>(Data)->*Member)(std::forward<A>(Args)...);
  }
  TMethod FMethod;
};

#define QN_EVENT_TYPE(Name, ...)                                             \
  struct Name : ::qn::TEvent<__VA_ARGS__> {                                  \
    using TEvent::TEvent;                                                    \
    Name() = default;                                                        \
    Name(const ::qn::TEvent<__VA_ARGS__>& E) : ::qn::TEvent<__VA_ARGS__>(E) {} \
    static constexpr const char* QnTypeName = #Name;                         \
  }

QN_EVENT_TYPE(TNotifyEvent, void(TObject* Sender));

// One published property. Only the adapters of the property's kind are set:
// ordinal kinds (integer, char, enumeration, set, Int64) use GetOrd/SetOrd,
// tkFloat GetFloat/SetFloat, tkLString GetStr/SetStr, tkWString
// GetWStr/SetWStr, tkClass GetObject/SetObject, tkMethod GetMethod/SetMethod.
// A missing getter or setter makes the property write-only or read-only. The
// adapters check the object's class and raise EInvalidCast for an object of
// another class.
struct TPropInfo {
  const char* Name = nullptr;
  TTypeKind Kind = tkUnknown;
  TOrdType OrdType = otSLong;
  TFloatType FloatType = ftDouble;
  const char* TypeName = nullptr;       // null for tkClass: the class's name
  const TEnumInfo* EnumInfo = nullptr;  // enumeration; element type of a set
  TClass ClassType = nullptr;           // tkClass: the declared class
  const TMethodTypeInfo* MethodType = nullptr;  // tkMethod: the event type's parameters

  int64_t (*GetOrd)(TObject*) = nullptr;
  void (*SetOrd)(TObject*, int64_t) = nullptr;
  double (*GetFloat)(TObject*) = nullptr;
  void (*SetFloat)(TObject*, double) = nullptr;
  std::string (*GetStr)(TObject*) = nullptr;
  void (*SetStr)(TObject*, const std::string&) = nullptr;
  std::u16string (*GetWStr)(TObject*) = nullptr;
  void (*SetWStr)(TObject*, const std::u16string&) = nullptr;
  TObject* (*GetObject)(TObject*) = nullptr;
  void (*SetObject)(TObject*, TObject*) = nullptr;
  TMethod (*GetMethod)(TObject*) = nullptr;
  void (*SetMethod)(TObject*, const TMethod&) = nullptr;

  bool Readable() const { return GetOrd || GetFloat || GetStr || GetWStr || GetObject || GetMethod; }
  bool Writable() const { return SetOrd || SetFloat || SetStr || SetWStr || SetObject || SetMethod; }
  // The name of the property's type ("Integer", "String", "TComponent" ...).
  const char* PropTypeName() const;
  bool IsOrdinal() const {
    return Kind == tkInteger || Kind == tkChar || Kind == tkEnumeration || Kind == tkSet ||
           Kind == tkInt64;
  }
  // Size of an ordinal value in bytes (1, 2, 4; 8 for Int64).
  int OrdSize() const;
};

// The descriptor of a class.
struct TClassInfo {
  const char* ClassName;
  TClass Parent;  // nullptr for TObject
  // New instance; components get the owner, other classes ignore it. Null
  // for classes that cannot be made so (abstract, other constructors).
  TQnFactory Factory;
  const TPropInfo* Props;  // own published properties in declaration order
  size_t PropCount;
  // New instance joined to a container, for classes whose virtual
  // constructor takes the object that holds them (collection items take
  // their collection). Null for other classes.
  TQnItemFactory ItemFactory = nullptr;

  bool InheritsFrom(TClass C) const;
  // Creates an instance through Factory; raises EComponentError when the
  // class has none.
  TObject* Create(TComponent* AOwner = nullptr) const;
  // Creates an instance in Container through ItemFactory; raises
  // EComponentError when the class has none and EInvalidCast when Container
  // is not of the class's container class.
  TObject* CreateItem(TObject* Container) const;
  // The published property of this class or an ancestor (any letter case,
  // code-page-1250 rules); the most derived declaration wins. nullptr when
  // none.
  const TPropInfo* FindProp(std::string_view Name) const;
  // All published properties, ancestors' first, each in declaration order; a
  // redeclared name appears once, at its first place, with the newest
  // declaration.
  std::vector<const TPropInfo*> PropList() const;
};

// ---------------------------------------------------------------------------
// TObject

class TObject {
 public:
  static const TClassInfo QnClassInfo;
  static TClass StaticClass() { return &QnClassInfo; }

  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject();

  virtual TClass ClassType() const { return &QnClassInfo; }
  const char* ClassName() const { return ClassType()->ClassName; }
  TClass ClassParent() const { return ClassType()->Parent; }
  bool InheritsFrom(TClass C) const { return ClassType()->InheritsFrom(C); }
  template <class T>
  bool InheritsFrom() const {
    return InheritsFrom(T::StaticClass());
  }

  // The object's id in the handle table (kind Object), made on first use and
  // retired when destruction starts. Any thread.
  TQnHandle Handle() const;

  // Runs first when the object is deleted, before any destructor.
  virtual void BeforeDestruction();

  // `delete` runs BeforeDestruction, then the destructors, then frees.
  void operator delete(TObject* Obj, std::destroying_delete_t);
  // The allocation, and the release of an object whose constructor threw
  // (a destroying delete cannot serve there: the object never existed).
  static void* operator new(std::size_t Size) { return ::operator new(Size); }
  static void operator delete(void* Block) { ::operator delete(Block); }

 private:
  void RetireHandle();
  mutable std::atomic<TQnHandle> FHandle{0};
};

// The object behind an id; nullptr for nil, stale ids, ids of other kinds, and
// (typed) objects of another class.
TObject* qnObjectFromHandle(TQnHandle Id);
template <class T>
T* qnObjectFromHandle(TQnHandle Id) {
  return dynamic_cast<T*>(qnObjectFromHandle(Id));
}

// Checked class cast ("as"): nil stays nil; an object of another class raises
// EInvalidCast "Invalid class typecast".
[[noreturn]] void qnRaiseInvalidCast();
// EListError "List index out of bounds (<index>)".
[[noreturn]] void qnRaiseListIndexError(int64_t Index);
template <class T>
T* qnAs(TObject* Obj) {
  if (!Obj) return nullptr;
  if (T* t = dynamic_cast<T*>(Obj)) return t;
  qnRaiseInvalidCast();
}

// Deletes Obj after setting the variable to nil, so that code reached during
// the destruction sees nil.
template <class T>
void qnFreeAndNil(T*& Obj) {
  T* o = Obj;
  Obj = nullptr;
  delete o;
}

// ---------------------------------------------------------------------------
// Descriptor declaration helpers.

#define QN_CLASS(Name, Parent)                                           \
 public:                                                                 \
  using inherited = Parent;                                              \
  static const ::qn::TClassInfo QnClassInfo;                             \
  static ::qn::TClass StaticClass() { return &QnClassInfo; }             \
  ::qn::TClass ClassType() const override { return &QnClassInfo; }       \
                                                                         \
 private:                                                                \
  /* Defined only by classes with published properties. */              \
  [[maybe_unused]] static const ::qn::TPropInfo QnPublished[];

// ---------------------------------------------------------------------------
// TPersistent

class TPersistent : public TObject {
  QN_CLASS(TPersistent, TObject)

 public:
  // Copies Source into this object. The base asks Source->AssignTo(this);
  // when nobody knows how, EConvertError "Cannot assign a <source class> to
  // a <this class>" ("nil" for a nil source).
  virtual void Assign(TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

// ---------------------------------------------------------------------------
// TComponent

enum TComponentStateItem : uint8_t {
  csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating,
  csFixups, csFreeNotification, csInline, csDesignInstance
};
QN_ENUM_INFO(TComponentStateItem, "csLoading", "csReading", "csWriting", "csDestroying",
             "csDesigning", "csAncestor", "csUpdating", "csFixups", "csFreeNotification",
             "csInline", "csDesignInstance");
using TComponentState = TSet<TComponentStateItem>;
QN_TYPE_NAME(TComponentState, "TComponentState");

enum TOperation : uint8_t { opInsert, opRemove };
QN_ENUM_INFO(TOperation, "opInsert", "opRemove");

// A component belongs to its owner, which frees it; it has a name unique
// among its owner's components (any letter case), and it tells the
// components that asked for it (FreeNotification) when it goes.
class TComponent : public TPersistent {
  QN_CLASS(TComponent, TPersistent)

 public:
  // AOwner (may be nil) takes the new component into its list.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises EListError "List index out of bounds (%d)".
  TComponent* Components(int Index) const;
  // The index in the owner's list; -1 without owner.
  int ComponentIndex() const;
  // Moves the component to Index (clamped) in its owner's list.
  void SetComponentIndex(int Index);

  const std::string& Name() const { return FName; }
  // Raises EComponentError "'<name>' is not a valid component name" for a
  // name that is not an identifier and "A component named <name> already
  // exists" when the owner holds another of that name.
  virtual void SetName(const std::string& NewName);
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  int32_t DesignInfo() const { return FDesignInfo; }
  void SetDesignInfo(int32_t Value) { FDesignInfo = Value; }
  TComponentState ComponentState() const { return FComponentState; }
  bool IsDestroying() const { return FComponentState.Contains(csDestroying); }

  // The owned component of that name (any letter case); nil for none or "".
  TComponent* FindComponent(std::string_view AName) const;
  // Makes this component the owner of AComponent (taking it from a previous
  // owner) and notifies opInsert. Raises EComponentError for a duplicate name
  // and for an insertion that would make a component own itself.
  void InsertComponent(TComponent* AComponent);
  // Releases AComponent (when owned by this component) after notifying
  // opRemove; it is not freed.
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, last first.
  void DestroyComponents();
  // Marks this component and all it owns as being destroyed.
  void Destroying();

  // AComponent is told (Notification opRemove) when this component goes, and
  // the other way round; components of one owner need not ask, their owner
  // tells them.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  void BeforeDestruction() override;

 protected:
  // AComponent was inserted into or is being removed from the owner tree, or
  // is a free-notification partner that is going. The base drops a going
  // partner and passes the call on to every owned component. Overrides call
  // the inherited one.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void ValidateRename(TComponent* AComponent, std::string_view CurName,
                              std::string_view NewName);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveFreeNotifications();
  void UnlinkFreeNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
  std::string FName;
  int32_t FTag = 0;
  int32_t FDesignInfo = 0;
  TComponentState FComponentState;
};

// ---------------------------------------------------------------------------
// Published-property access by descriptor (TypInfo). All raise EPropertyError
// for a property of another kind or without the needed getter or setter, and
// EInvalidCast when the object is not of the property's class. Writing an
// enumeration out of its range raises ERangeError; a set keeps only the bits
// of its elements; a Boolean stores 0 or 1.

const TPropInfo* qnGetPropInfo(const TObject* Obj, std::string_view Name);
// Raises EPropertyError "Unknown property: <name>" when the class has none.
const TPropInfo& qnGetPropInfoOrRaise(const TObject* Obj, std::string_view Name);
int64_t qnGetOrdProp(TObject* Obj, const TPropInfo& Prop);
void qnSetOrdProp(TObject* Obj, const TPropInfo& Prop, int64_t Value);
double qnGetFloatProp(TObject* Obj, const TPropInfo& Prop);
void qnSetFloatProp(TObject* Obj, const TPropInfo& Prop, double Value);
// The text accessors serve both text kinds; a wide property's text is
// converted to and from code page 1250 ("?" for what the code page lacks).
std::string qnGetStrProp(TObject* Obj, const TPropInfo& Prop);
void qnSetStrProp(TObject* Obj, const TPropInfo& Prop, const std::string& Value);
std::u16string qnGetWideStrProp(TObject* Obj, const TPropInfo& Prop);
void qnSetWideStrProp(TObject* Obj, const TPropInfo& Prop, const std::u16string& Value);
TObject* qnGetObjectProp(TObject* Obj, const TPropInfo& Prop);
void qnSetObjectProp(TObject* Obj, const TPropInfo& Prop, TObject* Value);
TMethod qnGetMethodProp(TObject* Obj, const TPropInfo& Prop);
void qnSetMethodProp(TObject* Obj, const TPropInfo& Prop, const TMethod& Value);

// ---------------------------------------------------------------------------
// Descriptor definition (in the class's source file).

inline constexpr const char* qnBooleanNames[] = {"False", "True"};
inline constexpr TEnumInfo qnBooleanInfo{"Boolean", qnBooleanNames, 2};

[[noreturn]] void qnRaiseRangeError();

namespace qnDetail {

template <class>
inline constexpr bool kAlwaysFalse = false;

template <class M>
struct TMemberOf;
template <class C, class T>
struct TMemberOf<T C::*> {
  using Class = C;
};

template <class M>
struct TSetterArg;
template <class C, class T>
struct TSetterArg<T C::*> {
  using Type = T;  // a field
};
template <class C, class R, class P>
struct TSetterArg<R (C::*)(P)> {
  using Type = std::remove_cvref_t<P>;
};
template <class C, class R, class P>
struct TSetterArg<R (C::*)(P) noexcept> {
  using Type = std::remove_cvref_t<P>;
};

template <class C, auto G, auto S, bool HasGet>
struct TValueOf {
  using Type = std::remove_cvref_t<std::invoke_result_t<decltype(G), C*>>;
};
template <class C, auto G, auto S>
struct TValueOf<C, G, S, false> {
  using Type = typename TSetterArg<decltype(S)>::Type;
};

template <class T>
struct TIsSet : std::false_type {};
template <class E>
struct TIsSet<TSet<E>> : std::true_type {
  using Element = E;
};

template <class T>
constexpr bool kIsObjectPtr =
    std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>;
template <class T>
constexpr bool kIsOrdinal = std::is_integral_v<T> || std::is_enum_v<T> || TIsSet<T>::value;

template <class T>
int64_t qnOrdOf(const T& V) {
  if constexpr (std::is_same_v<T, bool>) return V ? 1 : 0;
  else if constexpr (std::is_same_v<T, char>) return static_cast<unsigned char>(V);
  else if constexpr (TIsSet<T>::value) return V.Bits();
  else return static_cast<int64_t>(V);
}

template <class T>
T qnOrdTo(int64_t V) {
  if constexpr (std::is_same_v<T, bool>) {
    return V != 0;
  } else if constexpr (std::is_enum_v<T>) {
    if (V < 0 || V >= TQnEnumTraits<T>::Info.Count) qnRaiseRangeError();
    return static_cast<T>(V);
  } else if constexpr (TIsSet<T>::value) {
    const int n = TQnEnumTraits<typename TIsSet<T>::Element>::Info.Count;
    const uint32_t mask = n >= 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1;
    return T::FromBits(static_cast<uint32_t>(V) & mask);
  } else {
    return static_cast<T>(V);
  }
}

constexpr TOrdType qnOrdTypeFor(int Count) {
  return Count <= 256 ? otUByte : Count <= 65536 ? otUWord : otULong;
}

template <class T>
consteval TPropInfo qnTypeOf() {
  TPropInfo p;
  if constexpr (std::is_same_v<T, bool>) {
    p.Kind = tkEnumeration;
    p.OrdType = otUByte;
    p.TypeName = "Boolean";
    p.EnumInfo = &qnBooleanInfo;
  } else if constexpr (std::is_same_v<T, char>) {
    p.Kind = tkChar;
    p.OrdType = otUByte;
    p.TypeName = "Char";
  } else if constexpr (std::is_enum_v<T>) {
    p.Kind = tkEnumeration;
    p.EnumInfo = &TQnEnumTraits<T>::Info;
    p.OrdType = qnOrdTypeFor(p.EnumInfo->Count);
    p.TypeName = p.EnumInfo->Name;
  } else if constexpr (TIsSet<T>::value) {
    p.Kind = tkSet;
    p.EnumInfo = &TQnEnumTraits<typename TIsSet<T>::Element>::Info;
    p.OrdType = p.EnumInfo->Count <= 8 ? otUByte : p.EnumInfo->Count <= 16 ? otUWord : otULong;
    p.TypeName = "set";
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    p.Kind = tkInt64;
    p.TypeName = "Int64";
  } else if constexpr (std::is_integral_v<T>) {
    constexpr bool s = std::is_signed_v<T>;
    p.Kind = tkInteger;
    if constexpr (sizeof(T) == 1) {
      p.OrdType = s ? otSByte : otUByte;
      p.TypeName = s ? "Shortint" : "Byte";
    } else if constexpr (sizeof(T) == 2) {
      p.OrdType = s ? otSWord : otUWord;
      p.TypeName = s ? "Smallint" : "Word";
    } else {
      p.OrdType = s ? otSLong : otULong;
      p.TypeName = s ? "Integer" : "Cardinal";
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    p.Kind = tkFloat;
    if constexpr (std::is_same_v<T, float>) {
      p.FloatType = ftSingle;
      p.TypeName = "Single";
    } else if constexpr (std::is_same_v<T, double>) {
      p.FloatType = ftDouble;
      p.TypeName = "Double";
    } else {
      p.FloatType = ftExtended;
      p.TypeName = "Extended";
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    p.Kind = tkLString;
    p.TypeName = "String";
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    p.Kind = tkWString;
    p.TypeName = "WideString";
  } else if constexpr (kIsObjectPtr<T>) {
    p.Kind = tkClass;
    p.ClassType = &std::remove_pointer_t<T>::QnClassInfo;
  } else if constexpr (std::is_base_of_v<TEventBase, T>) {
    p.Kind = tkMethod;
    p.TypeName = T::QnTypeName;
    p.MethodType = &T::TypeInfo();
  } else {
    static_assert(kAlwaysFalse<T>, "this type cannot be a published property");
  }
  if (TQnTypeName<T>::Value) p.TypeName = TQnTypeName<T>::Value;
  return p;
}

template <auto G, auto S>
struct TAccess {
  static constexpr bool HasGet = !std::is_same_v<decltype(G), std::nullptr_t>;
  static constexpr bool HasSet = !std::is_same_v<decltype(S), std::nullptr_t>;
  static_assert(HasGet || HasSet, "a property needs a getter or a setter");
  using C = typename TMemberOf<std::conditional_t<HasGet, decltype(G), decltype(S)>>::Class;
  using T = typename TValueOf<C, G, S, HasGet>::Type;

  static C* Self(TObject* O) {
    if (C* c = dynamic_cast<C*>(O)) return c;
    qnRaiseInvalidCast();
  }
  static T Read(TObject* O) {
    if constexpr (std::is_member_function_pointer_v<decltype(G)>) return (Self(O)->*G)();
    else return Self(O)->*G;
  }
  static void Write(TObject* O, T V) {
    if constexpr (std::is_member_function_pointer_v<decltype(S)>) (Self(O)->*S)(std::move(V));
    else Self(O)->*S = std::move(V);
  }

  static int64_t GetOrd(TObject* O) { return qnOrdOf(Read(O)); }
  static void SetOrd(TObject* O, int64_t V) { Write(O, qnOrdTo<T>(V)); }
  static double GetFloat(TObject* O) { return static_cast<double>(Read(O)); }
  static void SetFloat(TObject* O, double V) { Write(O, static_cast<T>(V)); }
  static std::string GetStr(TObject* O) { return Read(O); }
  static void SetStr(TObject* O, const std::string& V) { Write(O, V); }
  static std::u16string GetWStr(TObject* O) { return Read(O); }
  static void SetWStr(TObject* O, const std::u16string& V) { Write(O, V); }
  static TObject* GetObject(TObject* O) { return Read(O); }
  static void SetObject(TObject* O, TObject* V) {
    if (!V) return Write(O, nullptr);
    T v = dynamic_cast<T>(V);
    if (!v) qnRaiseInvalidCast();
    Write(O, v);
  }
  static TMethod GetMethod(TObject* O) { return Read(O).Method(); }
  static void SetMethod(TObject* O, const TMethod& V) { Write(O, T(V)); }
};

template <class C>
TObject* qnNewInstance(TComponent* AOwner) {
  if constexpr (std::is_base_of_v<TComponent, C>) return new C(AOwner);
  else return new C();
}

template <class C>
consteval TQnFactory qnFactoryOf() {
  if constexpr (std::is_abstract_v<C>) return nullptr;
  else if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*>)
    return &qnNewInstance<C>;
  else if constexpr (!std::is_base_of_v<TComponent, C> && std::is_default_constructible_v<C>)
    return &qnNewInstance<C>;
  else return nullptr;
}

// A class whose constructor takes the object that holds it names that
// object's class as TQnItemContainer (TCollectionItem: TCollection); its
// descriptor then gets an item factory.
template <class C>
TObject* qnNewItem(TObject* Container) {
  using K = typename C::TQnItemContainer;
  K* k = nullptr;
  if (Container) {
    k = dynamic_cast<K*>(Container);
    if (!k) qnRaiseInvalidCast();
  }
  return new C(k);
}

template <class C>
consteval TQnItemFactory qnItemFactoryOf() {
  if constexpr (std::is_abstract_v<C>) return nullptr;
  else if constexpr (requires { typename C::TQnItemContainer; }) {
    if constexpr (std::is_constructible_v<C, typename C::TQnItemContainer*>) return &qnNewItem<C>;
    else return nullptr;
  } else return nullptr;
}

}  // namespace qnDetail

// The descriptor entry of a published property: Getter is a member function
// without arguments or a field, Setter a member function of one argument, a
// field, or nullptr (read-only). Getter nullptr makes a write-only property.
template <auto Getter, auto Setter = nullptr>
consteval TPropInfo qnProp(const char* Name, const char* TypeName = nullptr) {
  using A = qnDetail::TAccess<Getter, Setter>;
  using T = typename A::T;
  TPropInfo p = qnDetail::qnTypeOf<T>();
  p.Name = Name;
  if (TypeName) p.TypeName = TypeName;
  if constexpr (qnDetail::kIsOrdinal<T>) {
    if constexpr (A::HasGet) p.GetOrd = &A::GetOrd;
    if constexpr (A::HasSet) p.SetOrd = &A::SetOrd;
  } else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (A::HasGet) p.GetFloat = &A::GetFloat;
    if constexpr (A::HasSet) p.SetFloat = &A::SetFloat;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if constexpr (A::HasGet) p.GetStr = &A::GetStr;
    if constexpr (A::HasSet) p.SetStr = &A::SetStr;
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    if constexpr (A::HasGet) p.GetWStr = &A::GetWStr;
    if constexpr (A::HasSet) p.SetWStr = &A::SetWStr;
  } else if constexpr (qnDetail::kIsObjectPtr<T>) {
    if constexpr (A::HasGet) p.GetObject = &A::GetObject;
    if constexpr (A::HasSet) p.SetObject = &A::SetObject;
  } else {
    if constexpr (A::HasGet) p.GetMethod = &A::GetMethod;
    if constexpr (A::HasSet) p.SetMethod = &A::SetMethod;
  }
  return p;
}

// The descriptor of a class declared with QN_CLASS, without or with published
// properties. Use in the class's namespace, in its source file.
#define QN_DEFINE_CLASS(Name)                                                          \
  constinit const ::qn::TClassInfo Name::QnClassInfo {                                 \
    #Name, &Name::inherited::QnClassInfo, ::qn::qnDetail::qnFactoryOf<Name>(), nullptr, 0, \
        ::qn::qnDetail::qnItemFactoryOf<Name>()                                        \
  }
#define QN_DEFINE_CLASS_PROPS(Name, ...)                                            \
  constinit const ::qn::TPropInfo Name::QnPublished[] = {__VA_ARGS__};              \
  constinit const ::qn::TClassInfo Name::QnClassInfo {                              \
    #Name, &Name::inherited::QnClassInfo, ::qn::qnDetail::qnFactoryOf<Name>(),      \
        Name::QnPublished, sizeof Name::QnPublished / sizeof *Name::QnPublished,    \
        ::qn::qnDetail::qnItemFactoryOf<Name>()                                     \
  }

}  // namespace qn
