// See rtlClasses.h.
#include "platform/rtl/rtlClasses.h"

#include <algorithm>
#include <charconv>
#include <type_traits>

#include "platform/rtl/rtlCodePage.h"

namespace qn {
namespace {

// Implements the runtime class model: class and property records searched along the parent chain,
// objects reached through handles, and components that own, name and notify one another. Property
// access takes an object and a property record, checks both and calls the record's getter or
// setter, converting between code page 1250 and UTF-16 where the string kinds differ. A component
// being destroyed marks itself and what it owns, parts from its free-notification partners, frees
// its own components and then leaves its owner. FOwner and the owner's FComponents mirror each
// other and change together in Insert and Remove.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Component names are identifiers of the script language: ASCII letters,
// digits and "_", not starting with a digit.
bool IsValidIdent(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return IsIdentStart(c) || qnIsDigitChar(c); });
}

template <class T>
void Erase(std::vector<T*>& v, T* p) {
  // A pointer that is not in the list is ignored, so callers may unlink twice.
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) v.erase(it);
}

[[noreturn]] void RaiseAccess(const TPropInfo& Prop, const char* What) {
  throw EPropertyError(std::string("Property ") + Prop.Name + " " + What);
}

void CheckObject(const TObject* Obj, const TPropInfo& Prop) {
  if (!Obj) RaiseAccess(Prop, "of a nil object");
}

[[noreturn]] void RaiseKind(const TPropInfo& Prop) {
  throw EPropertyError(std::string("Invalid property type: ") + Prop.PropTypeName());
}

// Every typed accessor checks in one order: the property's kind, that it
// has the accessor, then the object.
template <class TResult>
TResult GetProp(TObject* Obj, const TPropInfo& Prop, bool KindFits, TResult (*Get)(TObject*)) {
  if (!KindFits) RaiseKind(Prop);
  if (!Get) RaiseAccess(Prop, "is write-only");
  CheckObject(Obj, Prop);
  return Get(Obj);
}

// type_identity_t keeps Value out of the deduction: the setter alone fixes TValue, and the
// argument converts to it.
template <class TValue>
void SetProp(TObject* Obj, const TPropInfo& Prop, bool KindFits, void (*Set)(TObject*, TValue),
             std::type_identity_t<TValue> Value) {
  if (!KindFits) RaiseKind(Prop);
  if (!Set) RaiseAccess(Prop, "is read-only");
  CheckObject(Obj, Prop);
  Set(Obj, Value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

void qnRaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

void qnRaiseRangeError() { throw ERangeError("Range check error"); }

void qnRaiseListIndexError(int64_t Index) {
  // The longest int64_t takes 20 characters with its sign, so to_chars has room. It writes no
  // terminator, hence the use of r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Index);
  throw EListError("List index out of bounds (" + std::string(buf, r.ptr) + ")");
}

// ---------------------------------------------------------------------------
// Type information

const char* TEnumInfo::NameOf(int64_t Value) const {
  // An unknown value gives an empty string and not null, so the result can be used as text
  // directly.
  return Value >= 0 && Value < Count ? Names[Value] : "";
}

int TEnumInfo::ValueOf(std::string_view S) const {
  for (int i = 0; i < Count; ++i)
    if (qnAnsiSameText(Names[i], S)) return i;
  return -1;
}

const char* TPropInfo::PropTypeName() const {
  if (Kind == tkClass && ClassType) return ClassType->ClassName;
  return TypeName ? TypeName : "";
}

int TPropInfo::OrdSize() const {
  // Int64 is decided by Kind before OrdType is looked at; ordinal types not listed below count as
  // four bytes.
  if (Kind == tkInt64) return 8;
  switch (OrdType) {
    case otSByte:
    case otUByte:
      return 1;
    case otSWord:
    case otUWord:
      return 2;
    default:
      return 4;
  }
}

bool TClassInfo::InheritsFrom(TClass C) const {
  // The walk starts at the class itself, so a class inherits from itself.
  for (TClass c = this; c; c = c->Parent)
    if (c == C) return true;
  return false;
}

TObject* TClassInfo::Create(TComponent* AOwner) const {
  if (!Factory) throw EComponentError(std::string("Cannot create an instance of ") + ClassName);
  return Factory(AOwner);
}

TObject* TClassInfo::CreateItem(TObject* Container) const {
  if (!ItemFactory) throw EComponentError(std::string("Cannot create an instance of ") + ClassName);
  return ItemFactory(Container);
}

// The nearest class is searched first, so a property declared again in a descendant hides the
// ancestor's.
const TPropInfo* TClassInfo::FindProp(std::string_view Name) const {
  for (TClass c = this; c; c = c->Parent)
    for (size_t i = 0; i < c->PropCount; ++i)
      if (qnAnsiSameText(c->Props[i].Name, Name)) return &c->Props[i];
  return nullptr;
}

// Ancestors come first. With A and B in the parent, and A again and C in the child, the list is
// the child's A, B, C: the newer record takes the older one's place.
std::vector<const TPropInfo*> TClassInfo::PropList() const {
  std::vector<TClass> chain;
  for (TClass c = this; c; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (size_t i = 0; i < (*it)->PropCount; ++i) {
      const TPropInfo* p = &(*it)->Props[i];
      auto same = std::find_if(list.begin(), list.end(),
                               [&](const TPropInfo* q) { return qnAnsiSameText(q->Name, p->Name); });
      if (same != list.end()) *same = p;
      else list.push_back(p);
    }
  }
  return list;
}

// ---------------------------------------------------------------------------
// TObject

constinit const TClassInfo TObject::QnClassInfo{"TObject", nullptr,
                                                qnDetail::qnFactoryOf<TObject>(), nullptr, 0,
                                                nullptr};

// Needed for objects that are not deleted, such as those on the stack, which never pass through
// BeforeDestruction.
TObject::~TObject() { RetireHandle(); }

// A handle is registered at the first request only, so objects nobody asks about cost no entry.
// Threads may race here: each registers one, and the exchange lets a single one stay.
TQnHandle TObject::Handle() const {
  TQnHandle h = FHandle.load(std::memory_order_acquire);
  if (h) return h;
  const TQnHandle fresh = qnRegisterHandle(const_cast<TObject*>(this), TQnHandleKind::Object);
  // On failure the exchange loads the winner's handle into h, which is returned below.
  if (FHandle.compare_exchange_strong(h, fresh, std::memory_order_acq_rel)) return fresh;
  qnRetireHandle(fresh);  // another thread was first
  return h;
}

void TObject::RetireHandle() {
  // The exchange hands the value to one caller only, so a handle is retired once however often
  // this runs.
  if (TQnHandle h = FHandle.exchange(0, std::memory_order_acq_rel)) qnRetireHandle(h);
}

void TObject::BeforeDestruction() { RetireHandle(); }

// A destroying delete gets the object before any destructor has run, so BeforeDestruction still
// works on the whole object. The destructor call and the release of the memory are then up to this
// operator.
void TObject::operator delete(TObject* Obj, std::destroying_delete_t) {
  Obj->BeforeDestruction();
  // Gives the start of the complete object, which may differ from Obj. It has to be taken before
  // the destructor, after which the object's type can no longer be asked.
  void* whole = dynamic_cast<void*>(Obj);
  Obj->~TObject();
  ::operator delete(whole);
}

TObject* qnObjectFromHandle(TQnHandle Id) {
  return qnLookupHandleAs<TObject>(Id, TQnHandleKind::Object);
}

// ---------------------------------------------------------------------------
// TPersistent

QN_DEFINE_CLASS(TPersistent);

void TPersistent::Assign(TPersistent* Source) {
  // The source is asked to do the copying. If it ends in the AssignTo below, that turns back to
  // the destination, so the error can name both classes.
  if (Source) Source->AssignTo(this);
  else AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  throw EConvertError(std::string("Cannot assign a ") + (Source ? Source->ClassName() : "nil") +
                      " to a " + ClassName());
}

// ---------------------------------------------------------------------------
// TComponent

QN_DEFINE_CLASS_PROPS(TComponent,
                      qnProp<&TComponent::Name, &TComponent::SetName>("Name", "TComponentName"),
                      qnProp<&TComponent::Tag, &TComponent::SetTag>("Tag", "Integer"));

TComponent::TComponent(TComponent* AOwner) {
  // The object is still a plain TComponent here, so whoever hears of the insertion must not count
  // on its derived parts. Its name is still empty and cannot clash.
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Deleted objects arrive here with the first two steps done by
  // BeforeDestruction; objects on the stack or held by value do them now.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  // Skipped when the owner is the one freeing, because DestroyComponents has already cleared
  // FOwner.
  if (FOwner) FOwner->RemoveComponent(this);
}

// Runs before the destructors, so partners are told while the derived parts still exist.
void TComponent::BeforeDestruction() {
  TPersistent::BeforeDestruction();
  Destroying();
  RemoveFreeNotifications();
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) qnRaiseListIndexError(Index);
  return FComponents[Index];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::SetComponentIndex(int Index) {
  if (!FOwner) return;
  auto& list = FOwner->FComponents;
  const int current = ComponentIndex();
  // With A, B, C and A sent to 5, the index becomes 2; erasing leaves B, C and inserting at 2
  // gives B, C, A.
  Index = std::clamp(Index, 0, static_cast<int>(list.size()) - 1);
  if (Index == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + Index, this);
}

void TComponent::SetName(const std::string& NewName) {
  // The comparison is exact, so a change of case alone goes through. The new name is stored only
  // after all checks, and a refusal keeps the old one.
  if (FName == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  // The owner checks, because names have to be unique among the components of one owner.
  if (FOwner) FOwner->ValidateRename(this, FName, NewName);
  else ValidateRename(nullptr, FName, NewName);
  FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, std::string_view CurName,
                                std::string_view NewName) {
  if (!AComponent || NewName.empty() || qnAnsiSameText(CurName, NewName)) return;
  TComponent* other = FindComponent(NewName);
  if (other && other != AComponent)
    throw EComponentError("A component named " + std::string(NewName) + " already exists");
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  // Unnamed components share the empty name, so it finds none of them.
  if (AName.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (qnAnsiSameText(c->FName, AName)) return c;
  return nullptr;
}

// Everything here that checks and may raise comes before the old owner is left, so a refused
// component stays where it was.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner == this) return;
  // An owner cycle would free a component twice.
  for (TComponent* o = this; o; o = o->FOwner)
    if (o == AComponent) throw EComponentError("A component cannot own itself");
  // The current name is passed as empty; passing the real one would look like no change and skip
  // the search for a clash.
  ValidateRename(AComponent, "", AComponent->FName);
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  // Sent after Insert, so the new component is in the list and hears of it as well.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Sent while the component is still in the list, so it hears of its own removal too.
  Notification(AComponent, opRemove);
  // Asked again because a notified component may already have changed the ownership.
  if (AComponent->FOwner == this) Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  Erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  // The list is read afresh each round, from the back, because a destructor may change it; the
  // last component added goes first.
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Only a component that others watch needs the notification round; the
    // rest leave quietly, which keeps freeing a large owner linear.
    if (c->FComponentState.Contains(csFreeNotification)) RemoveComponent(c);
    // Clears FOwner before the delete, so the component's destructor does not call back into this
    // owner. A component that was watched has usually left already.
    if (c->FOwner == this) Remove(c);
    delete c;
  }
}

void TComponent::Destroying() {
  // A marked component has marked its subtree already, so the second call, from the destructor,
  // ends here.
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Components with the same owner need no link: the owner's notification round reaches them. The
  // flag set at the end makes DestroyComponents run that round.
  if (!FOwner || AComponent->FOwner != FOwner) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      // Stored before the partner is called: the partner calls back, finds itself in the list, and
      // the mutual calls end.
      FFreeNotifies.push_back(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  // The link is held on both sides, so both have to go, or one would keep a pointer to a freed
  // component. The csFreeNotification flag stays set.
  UnlinkFreeNotification(AComponent);
  AComponent->UnlinkFreeNotification(this);
}

void TComponent::UnlinkFreeNotification(TComponent* AComponent) { Erase(FFreeNotifies, AComponent); }

void TComponent::RemoveFreeNotifications() {
  // Both links go before the partner hears of it, so an override that does
  // not call the inherited Notification cannot keep this loop going.
  while (!FFreeNotifies.empty()) {
    TComponent* partner = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    partner->UnlinkFreeNotification(this);
    partner->Notification(this, opRemove);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // The leaving component is unlinked first, so neither side tells the other again later.
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A component may leave the list while it is being told.
  int i = ComponentCount() - 1;
  // Walks from the back. If the call at index 4 of five components removes three, i drops to 3 and
  // is then set to 1, the last one left.
  while (i >= 0) {
    FComponents[i]->Notification(AComponent, Operation);
    --i;
    if (i >= ComponentCount()) i = ComponentCount() - 1;
  }
}

// ---------------------------------------------------------------------------
// Published-property access

const TPropInfo* qnGetPropInfo(const TObject* Obj, std::string_view Name) {
  // A nil object gives null here, so the raising variant below reports the property as not
  // existing.
  return Obj ? Obj->ClassType()->FindProp(Name) : nullptr;
}

const TPropInfo& qnGetPropInfoOrRaise(const TObject* Obj, std::string_view Name) {
  if (const TPropInfo* p = qnGetPropInfo(Obj, Name)) return *p;
  throw EPropertyError("Property " + std::string(Name) + " does not exist");
}

int64_t qnGetOrdProp(TObject* Obj, const TPropInfo& Prop) {
  // Passing a getter that may be null is fine: GetProp turns it into the write-only error.
  return GetProp(Obj, Prop, Prop.IsOrdinal(), Prop.GetOrd);
}

void qnSetOrdProp(TObject* Obj, const TPropInfo& Prop, int64_t Value) {
  SetProp(Obj, Prop, Prop.IsOrdinal(), Prop.SetOrd, Value);
}

double qnGetFloatProp(TObject* Obj, const TPropInfo& Prop) {
  return GetProp(Obj, Prop, Prop.Kind == tkFloat, Prop.GetFloat);
}

void qnSetFloatProp(TObject* Obj, const TPropInfo& Prop, double Value) {
  SetProp(Obj, Prop, Prop.Kind == tkFloat, Prop.SetFloat, Value);
}

std::string qnGetStrProp(TObject* Obj, const TPropInfo& Prop) {
  // The kind is already known in this branch, hence the plain true.
  if (Prop.Kind == tkWString) return qnUtf16ToCp1250(GetProp(Obj, Prop, true, Prop.GetWStr));
  return GetProp(Obj, Prop, Prop.Kind == tkLString, Prop.GetStr);
}

void qnSetStrProp(TObject* Obj, const TPropInfo& Prop, const std::string& Value) {
  // The converted string is a temporary that lives until SetProp returns, long enough for the
  // setter call.
  if (Prop.Kind == tkWString) return SetProp(Obj, Prop, true, Prop.SetWStr, qnCp1250ToUtf16(Value));
  SetProp(Obj, Prop, Prop.Kind == tkLString, Prop.SetStr, Value);
}

std::u16string qnGetWideStrProp(TObject* Obj, const TPropInfo& Prop) {
  // The mirror of qnGetStrProp: here the narrow property is the one converted.
  if (Prop.Kind == tkLString) return qnCp1250ToUtf16(GetProp(Obj, Prop, true, Prop.GetStr));
  return GetProp(Obj, Prop, Prop.Kind == tkWString, Prop.GetWStr);
}

void qnSetWideStrProp(TObject* Obj, const TPropInfo& Prop, const std::u16string& Value) {
  if (Prop.Kind == tkLString) return SetProp(Obj, Prop, true, Prop.SetStr, qnUtf16ToCp1250(Value));
  SetProp(Obj, Prop, Prop.Kind == tkWString, Prop.SetWStr, Value);
}

TObject* qnGetObjectProp(TObject* Obj, const TPropInfo& Prop) {
  return GetProp(Obj, Prop, Prop.Kind == tkClass, Prop.GetObject);
}

void qnSetObjectProp(TObject* Obj, const TPropInfo& Prop, TObject* Value) {
  SetProp(Obj, Prop, Prop.Kind == tkClass, Prop.SetObject, Value);
}

TMethod qnGetMethodProp(TObject* Obj, const TPropInfo& Prop) {
  return GetProp(Obj, Prop, Prop.Kind == tkMethod, Prop.GetMethod);
}

void qnSetMethodProp(TObject* Obj, const TPropInfo& Prop, const TMethod& Value) {
  SetProp(Obj, Prop, Prop.Kind == tkMethod, Prop.SetMethod, Value);
}

}  // namespace qn
