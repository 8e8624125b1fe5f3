// Script procedures as event handlers: thunk records, method values and the
// handler behind the platform's dynamic entries.
#include "qn/engine/scEventThunks.h"

#include "qn/engine/scCallBridge.h"
#include "qn/engine/scExec.h"

namespace qn {

namespace {

// Lets host events run script procs and brings arguments and results across. ScMakeScriptMethod
// checks that a proc fits the event type, gets its record from ScThunkData and packs the record's
// id into a method value. When the event fires, DynamicMethodHook turns the id back into the
// record and RunThunk converts the arguments, calls the proc, copies results back and raises
// errors. ScScriptMethodProcNo goes from a method value back to the proc number. The interpreter's
// cleanup list owns the records; freeing one retires its id first, so method values still held
// elsewhere no longer resolve.
void FreeThunkData(TScExec*, void* Data) {
  auto* data = static_cast<TScThunkData*>(Data);
  qnRetireHandle(data->Id);
  delete data;
}

// pkS64 is left out: it demands a btS64 cell and is moved through Data.S64 directly.
bool IsOrdinalKind(TQnParamKind K) {
  switch (K) {
    case pkU8: case pkS8: case pkU16: case pkS16: case pkU32: case pkS32:
    case pkBoolean: case pkChar: case pkWideChar:
      return true;
    default:
      return false;
  }
}

// Widths are not compared: an 8-bit event parameter fits whatever IsOrdinalBase accepts, and a
// single fits whatever IsRealBase accepts. A null type or an unlisted kind such as pkUnknown does
// not fit.
bool KindFits(TQnParamKind Kind, const TScTypeRec* Type) {
  if (!Type) return false;
  const std::uint8_t base = Type->BaseType;
  if (IsOrdinalKind(Kind)) return scDetail::IsOrdinalBase(base);
  switch (Kind) {
    case pkS64: return base == btS64;
    case pkSingle: case pkDouble: case pkExtended: return scDetail::IsRealBase(base);
    case pkString: return base == btString || base == btPChar;
    case pkWideString: return base == btWideString;
    case pkObject: return base == btResourcePointer && Type->ResourceProc == ScClassResourceProc;
    case pkVariant: return base == btVariant;
    default: return false;
  }
}

bool CheckFits(TScExec* Exec, const TScProcDecl& Decl, const TMethodTypeInfo& Type, std::string* Why) {
  auto fail = [&](std::string Text) {
    if (Why) *Why = std::move(Text);
    return false;
  };
  if (!Decl.Known) return true;
  if (static_cast<int>(Decl.Params.size()) != Type.ParamCount)
    return fail("the procedure has " + std::to_string(Decl.Params.size()) + " parameters, the event " +
                std::to_string(Type.ParamCount));
  for (std::size_t i = 0; i < Decl.Params.size(); ++i) {
    const TQnParamInfo& p = Type.Params[i];
    if (p.ByRef != Decl.Params[i].ByRef) return fail("parameter " + std::to_string(i + 1) + " differs in var");
    if (!KindFits(p.Kind, Exec->TypeAt(Decl.Params[i].TypeNo)))
      return fail("parameter " + std::to_string(i + 1) + " differs in type");
  }
  // A negative Result marks a procedure without one; type number 0 is a real result type, hence
  // the comparison with >= 0.
  if ((Decl.Result >= 0) != (Type.Result != pkNone))
    return fail(Decl.Result >= 0 ? "the procedure is a function, the event has no result"
                                 : "the event has a result, the procedure is none");
  if (Decl.Result >= 0 && !KindFits(Type.Result, Exec->TypeAt(static_cast<std::uint32_t>(Decl.Result))))
    return fail("the result differs in type");
  return true;
}

// C++ argument into a script value of a fitting type.
void FillValue(TScExec* Exec, TScValueRec* V, TQnParamKind Kind, const void* Arg) {
  // Arg is the address of the C++ variable, and Kind alone tells its type, so each cast has to
  // match its kind exactly.
  switch (Kind) {
    case pkU8: scDetail::StoreOrdinal(V, *static_cast<const std::uint8_t*>(Arg)); break;
    // Going through the signed type extends the sign: -1 becomes 64 one bits, where an unsigned
    // byte would give 255.
    case pkS8: scDetail::StoreOrdinal(V, static_cast<std::uint64_t>(*static_cast<const std::int8_t*>(Arg))); break;
    case pkU16: scDetail::StoreOrdinal(V, *static_cast<const std::uint16_t*>(Arg)); break;
    case pkS16: scDetail::StoreOrdinal(V, static_cast<std::uint64_t>(*static_cast<const std::int16_t*>(Arg))); break;
    case pkU32: scDetail::StoreOrdinal(V, *static_cast<const std::uint32_t*>(Arg)); break;
    case pkS32: scDetail::StoreOrdinal(V, static_cast<std::uint64_t>(*static_cast<const std::int32_t*>(Arg))); break;
    case pkBoolean: scDetail::StoreOrdinal(V, *static_cast<const bool*>(Arg) ? 1 : 0); break;
    // Through unsigned char a byte such as 0xE9 is stored as 233 and is not sign-extended.
    case pkChar: scDetail::StoreOrdinal(V, static_cast<unsigned char>(*static_cast<const char*>(Arg))); break;
    case pkWideChar: scDetail::StoreOrdinal(V, *static_cast<const char16_t*>(Arg)); break;
    case pkS64: V->Data.S64 = *static_cast<const std::int64_t*>(Arg); break;
    case pkSingle: scDetail::StoreReal(V, *static_cast<const float*>(Arg)); break;
    case pkDouble: scDetail::StoreReal(V, *static_cast<const double*>(Arg)); break;
    case pkExtended: scDetail::StoreReal(V, *static_cast<const long double*>(Arg)); break;
    case pkString: ScSetString(V, *static_cast<const std::string*>(Arg)); break;
    case pkWideString: ScSetWideString(V, *static_cast<const std::u16string*>(Arg)); break;
    case pkObject: ScSetObjectValue(V, *static_cast<TObject* const*>(Arg)); break;
    case pkVariant: ScVariantToValue(Exec, *static_cast<const Variant*>(Arg), V); break;
    default: break;
  }
}

// A script value back into the C++ variable.
void TakeValue(TScExec* Exec, TScValueRec* V, TQnParamKind Kind, void* Arg) {
  // Both start at zero, so a read that stores nothing yields 0 instead of an undefined value.
  std::int64_t o = 0;
  long double r = 0;
  if (IsOrdinalKind(Kind)) scDetail::ReadOrdinal(V, o);
  if (Kind == pkSingle || Kind == pkDouble || Kind == pkExtended) scDetail::ReadReal(V, r);
  switch (Kind) {
    // The script's type may be wider than the event's, and the cast then keeps the low bits: 300
    // arrives as 44.
    case pkU8: *static_cast<std::uint8_t*>(Arg) = static_cast<std::uint8_t>(o); break;
    case pkS8: *static_cast<std::int8_t*>(Arg) = static_cast<std::int8_t>(o); break;
    case pkU16: *static_cast<std::uint16_t*>(Arg) = static_cast<std::uint16_t>(o); break;
    case pkS16: *static_cast<std::int16_t*>(Arg) = static_cast<std::int16_t>(o); break;
    case pkU32: *static_cast<std::uint32_t*>(Arg) = static_cast<std::uint32_t>(o); break;
    case pkS32: *static_cast<std::int32_t*>(Arg) = static_cast<std::int32_t>(o); break;
    // Just the low byte counts: 2 gives true, 256 gives false.
    case pkBoolean: *static_cast<bool*>(Arg) = (o & 0xFF) != 0; break;
    case pkChar: *static_cast<char*>(Arg) = static_cast<char>(o); break;
    case pkWideChar: *static_cast<char16_t*>(Arg) = static_cast<char16_t>(o); break;
    case pkS64: *static_cast<std::int64_t*>(Arg) = V->Data.S64; break;
    case pkSingle: *static_cast<float*>(Arg) = static_cast<float>(r); break;
    case pkDouble: *static_cast<double*>(Arg) = static_cast<double>(r); break;
    case pkExtended: *static_cast<long double*>(Arg) = r; break;
    case pkString: *static_cast<std::string*>(Arg) = ScStringOf(V); break;
    case pkWideString: *static_cast<std::u16string*>(Arg) = ScWideStringOf(V); break;
    case pkObject: *static_cast<TObject**>(Arg) = ScObjectOfValue(V); break;
    case pkVariant: ScValueToVariant(Exec, V, *static_cast<Variant*>(Arg)); break;
    default: break;
  }
}

// Runs the proc for one event call.
void RunThunk(TScThunkData& Data, const TMethodTypeInfo& Type, void* const* Args, void* Result) {
  TScExec* exec = Data.Exec;
  // The proc is looked up by number at each call, so its state is checked again here and not taken
  // over from when the method value was made.
  TScProcRec* proc = exec->Procs.ItemAt(Data.ProcNumber);
  if (!proc || proc->External || !proc->DeclValid)
    throw EScException(ScErrorText(erCouldNotCallProc, std::string()), exec, Data.ProcNumber, 0);
  const TScProcDecl& decl = proc->Decl;
  std::string why;
  // For a known declaration this also ensures that n equals Type.ParamCount, which the indexing of
  // Type.Params and Args below relies on.
  if (!CheckFits(exec, decl, Type, &why))
    throw EScException("Event handler does not fit: " + why, exec, Data.ProcNumber, 0);
  const std::size_t n = decl.Params.size();
  // The interpreter's order: the last parameter first, then the result.
  TScValueList list;
  // Holds the same pointers as list, but in declaration order, so that index i matches Args[i].
  // The values are freed through one of the two, not both.
  std::vector<TScValueRec*> params(n, nullptr);
  TScValueRec* result = nullptr;
  auto release = [&] {
    for (std::uint32_t i = list.Count(); i-- > 0;) ScDisposeValue(exec->Pool, list.ItemAt(i));
    list.Clear();
  };
  for (std::size_t i = 0; i < n; ++i) {
    params[i] = ScCreateValue(exec->Pool, exec->TypeAt(decl.Params[i].TypeNo));
    if (!params[i]) {
      // Nothing is in list yet, so release would free nothing; the values made so far are reached
      // through params.
      for (TScValueRec* p : params) ScDisposeValue(exec->Pool, p);
      throw EScException(ScErrorText(erOutOfMemory, std::string()), exec, Data.ProcNumber, 0);
    }
    FillValue(exec, params[i], Type.Params[i].Kind, Args[i]);
  }
  // For parameters a and b and a result, list becomes b, a, result.
  for (std::size_t i = n; i-- > 0;) list.Append(params[i]);
  if (decl.Result >= 0) {
    result = ScCreateValue(exec->Pool, exec->TypeAt(static_cast<std::uint32_t>(decl.Result)));
    if (!result) {
      release();
      throw EScException(ScErrorText(erOutOfMemory, std::string()), exec, Data.ProcNumber, 0);
    }
    list.Append(result);
  }
  bool ok = false;
  try {
    ok = exec->CallProcByNumber(&list, Data.ProcNumber);
  } catch (...) {
    // An exception passing through frees the values and copies nothing back, unlike a call that
    // returns false.
    release();
    throw;
  }
  // Var arguments and the result go back also when the script failed, as the
  // script left them.
  for (std::size_t i = 0; i < n; ++i)
    if (Type.Params[i].ByRef) TakeValue(exec, params[i], Type.Params[i].Kind, Args[i]);
  if (result && Result) TakeValue(exec, result, Type.Result, Result);
  // Has to follow the copying back, which reads these values, and precede the throws below, which
  // would otherwise leak them.
  release();
  if (!ok) {
    // An exception object kept by the interpreter goes first, so the host catches the original
    // type and not an EScException built from the code.
    if (exec->ExceptionObject) std::rethrow_exception(exec->TakeExceptionObject());
    // A failed call may have left no code; without the substitute the message would read "No
    // Error".
    const std::uint8_t code = exec->ExceptionCode != ErNoError ? exec->ExceptionCode : std::uint8_t{erCouldNotCallProc};
    throw EScException(ScErrorText(code, exec->ExceptionParam), exec, exec->ExceptionProc, exec->ExceptionPos);
  }
}

// Data is the id from the method value, not an address. A word above 32 bits cannot be an id and
// is refused before the cast would cut it down to one.
void DynamicMethodHook(std::uintptr_t Data, const TMethodTypeInfo& Type, void* const* Args, void* Result) {
  TScThunkData* data =
      Data <= 0xFFFFFFFFu ? qnLookupHandleAs<TScThunkData>(static_cast<TQnHandle>(Data), TQnHandleKind::ScriptMethod)
                          : nullptr;
  if (!data) throw EScException("Script event handler no longer exists", nullptr, 0xFFFFFFFF, 0xFFFFFFFF);
  // Can be tested only after the lookup, since the thread is stored in the record.
  if (data->Thread != std::this_thread::get_id())
    throw EScException("Script event handler called from another thread", data->Exec, data->ProcNumber, 0);
  RunThunk(*data, Type, Args, Result);
}

}  // namespace

TScThunkData* ScThunkData(TScExec* Exec, std::uint32_t ProcNo) {
  // FindCleanup moves index along between calls; the search starts from the largest value and ends
  // once index is negative. Matching on FreeThunkData is what makes the cast of the found pointer
  // valid.
  std::int32_t index = 0x7FFFFFFF;
  while (void* found = Exec->FindCleanup(&FreeThunkData, index)) {
    auto* data = static_cast<TScThunkData*>(found);
    if (data->ProcNumber == ProcNo) return data;
    if (index < 0) break;
  }
  auto* data = new TScThunkData;
  data->Exec = Exec;
  data->ProcNumber = ProcNo;
  data->Thread = std::this_thread::get_id();
  data->Id = qnRegisterHandle(data, TQnHandleKind::ScriptMethod);
  // From here on the interpreter's cleanup owns the record; callers must not delete it.
  Exec->AddCleanup(&FreeThunkData, data);
  return data;
}

bool ScMakeScriptMethod(TScExec* Exec, std::uint32_t ProcNo, const TMethodTypeInfo& Type, TMethod& Out,
                        std::string* Why) {
  // Comes before the test of Exec, so an event can be emptied without an interpreter.
  if (ProcNo == 0) {
    Out = TMethod();
    return true;
  }
  if (!Exec) return false;
  TScProcRec* proc = Exec->Procs.ItemAt(ProcNo);
  if (!proc || proc->External || !proc->DeclValid) {
    if (Why) *Why = "no such script procedure";
    return false;
  }
  if (!CheckFits(Exec, proc->Decl, Type, Why)) return false;
  // Needed for procs with an unknown declaration: CheckFits accepts those without looking at the
  // event's parameters, whereas for known ones KindFits has already refused pkUnknown.
  for (const TQnParamInfo* p = Type.Params; p < Type.Params + Type.ParamCount; ++p)
    if (p->Kind == pkUnknown) {
      if (Why) *Why = "the event has a parameter a script cannot take";
      return false;
    }
  qnSetDynamicMethodHook(&DynamicMethodHook);
  TScThunkData* data = ScThunkData(Exec, ProcNo);
  bool known = false;
  for (TMethodCode code : data->Codes) known = known || code == Type.DynamicCode();
  // A proc can serve several event types with one record, so each entry is noted once for
  // ScScriptMethodProcNo to compare with.
  if (!known) data->Codes.push_back(Type.DynamicCode());
  Out.Code = Type.DynamicCode();
  Out.Data = reinterpret_cast<void*>(static_cast<std::uintptr_t>(data->Id));
  return true;
}

std::uint32_t ScScriptMethodProcNo(const TMethod& Method) {
  const auto word = reinterpret_cast<std::uintptr_t>(Method.Data);
  if (!Method.Code || word == 0 || word > 0xFFFFFFFFu) return 0;
  auto* data = qnLookupHandleAs<TScThunkData>(static_cast<TQnHandle>(word), TQnHandleKind::ScriptMethod);
  if (!data) return 0;
  // A host method's Data word could happen to equal a live id, so the code must also be one this
  // record was handed out with.
  for (TMethodCode code : data->Codes)
    if (code == Method.Code) return data->ProcNumber;
  return 0;
}

}  // namespace qn
