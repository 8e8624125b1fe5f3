// Debugging interpreters and the debugger's value display.
#include "qn/engine/scDebugExec.h"

#include <charconv>
#include <cmath>

#include "platform/rtl/rtlClasses.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/engine/scCallBridge.h"

namespace qn {

// Runs a script under debugger control and turns its values into display text. With debugging
// enabled, StatementHook takes the running proc's entry from DebugInfoOf, looks the code position
// up in it, stores and reports the source position, settles a pending step and then loops while
// the mode is paused. The entries are pointers obtained from DebugData and kept in FInfoOfProc and
// CurrentDebugInfo, so both are dropped whenever that data is cleared or read again. ScValueToText
// works apart from this state: it needs just a cell and a property path.
TScCustomDebugExec::~TScCustomDebugExec() { FDestroying = true; }

void TScCustomDebugExec::Clear() {
  TScExec::Clear();
  if (!FDestroying) ClearDebugInfo();
}

// Calls and returns change the proc all the time: its entry is looked up by
// number once per proc.
TScProcDebugInfo* TScCustomDebugExec::DebugInfoOf(const TScProcRec* Proc) {
  // A proc without debug data is cached as null, so its failed lookup is not repeated either.
  auto known = FInfoOfProc.find(Proc);
  if (known == FInfoOfProc.end()) known = FInfoOfProc.emplace(Proc, DebugData.Find(ProcNumber(Proc))).first;
  return known->second;
}

bool TScCustomDebugExec::IsStatementStart(const TScProcRec* Proc, std::uint32_t Position) {
  const TScProcDebugInfo* info = Proc ? DebugInfoOf(Proc) : nullptr;
  return info && info->FindPosition(Position);
}

void TScCustomDebugExec::ClearDebugInfo() {
  FInfoOfProc.clear();
  StatementStartsChanged();
  LastProc = nullptr;
  CurrentDebugInfo = nullptr;
  DebugData.Clear();
  CurrentSourcePos = CurrentRow = CurrentCol = 0;
}

void TScCustomDebugExec::LoadDebugData(std::string_view Data) {
  if (Status == isNotLoaded) return;
  // A null LastProc makes the next statement hook fetch its entry anew, even if the same proc is
  // still running.
  LastProc = nullptr;
  CurrentDebugInfo = nullptr;
  FInfoOfProc.clear();
  StatementStartsChanged();
  ScReadDebugData(Data, Procs.Count(), DebugData);
}

std::int32_t TScCustomDebugExec::CurrentProcNo() const {
  return static_cast<std::int32_t>(ProcNumber(CurrentProc));
}

// CurrentDebugInfo is refreshed by the statement hook, not by a call or return, so the names
// belong to the proc of the last statement hooked with debugging enabled.
const TScStringList* TScCustomDebugExec::CurrentParamNames() const {
  return CurrentDebugInfo ? &CurrentDebugInfo->ParamNames : nullptr;
}

const TScStringList* TScCustomDebugExec::CurrentLocalNames() const {
  return CurrentDebugInfo ? &CurrentDebugInfo->LocalNames : nullptr;
}

// ---------------------------------------------------------------------------

void TScDebugExec::StatementHook() {
  TScExec::StatementHook();
  // Leaving here also skips the pause loop, so a paused mode does not hold the script while
  // debugging is disabled.
  if (!DebugEnabled) return;
  if (CurrentProc != LastProc) {
    LastProc = CurrentProc;
    CurrentDebugInfo = DebugInfoOf(CurrentProc);
  }
  if (CurrentDebugInfo) {
    // Code without a position of its own keeps the previous row and column, and a pending step
    // waits for the next position found.
    if (const TScDebugPosition* p = CurrentDebugInfo->FindPosition(Position)) {
      CurrentSourcePos = p->SourcePos;
      CurrentRow = p->Row;
      CurrentCol = p->Col;
      if (DebugMode == dmStepOver) {
        // A deeper call has a larger stack base. With StepOverBase 10, a called proc at base 14
        // runs on, while the same routine at 10 or its caller at 5 pauses.
        if (StackBase <= StepOverBase) DebugMode = dmPaused;
      } else if (DebugMode == dmStepInto) {
        DebugMode = dmPaused;
      }
      // The mode is settled before the report, so the handler already sees dmPaused and can still
      // change it before the loop below.
      if (OnSourcePosition) OnSourcePosition(this, CurrentSourcePos, CurrentRow, CurrentCol);
    }
  } else {
    // A proc without debug data leaves a step pending, but a mode that is already paused still
    // holds the script in the loop below.
    CurrentSourcePos = CurrentRow = CurrentCol = 0;
  }
  while (DebugMode == dmPaused && OnWhilePaused) OnWhilePaused(this);
}

bool TScDebugExec::LoadBytecode(std::string_view Bytecode) {
  const bool ok = TScExec::LoadBytecode(Bytecode);
  DebugMode = dmRun;
  return ok;
}

void TScDebugExec::Halt() {
  // The pause loop tests DebugMode, so this is what lets a Halt called from OnWhilePaused end it.
  DebugMode = dmRun;
  TScExec::Halt();
}

void TScDebugExec::Suspend() { DebugMode = dmPaused; }

void TScDebugExec::ClearDebugInfo() {
  TScCustomDebugExec::ClearDebugInfo();
  DebugMode = dmRun;
}

// ---------------------------------------------------------------------------
// Value display.

std::string ScQuoteString(std::string_view S) {
  if (S.empty()) return "''";
  std::string out;
  bool quoted = false;
  // The quote state lets control codes stand between quoted runs: a'b, a tab and c become
  // 'a''b'#9'c'.
  for (char ch : S) {
    // Unsigned, so that bytes from 128 up count as printable and not as negative numbers below 32.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32) {
      if (quoted) out += '\'';
      quoted = false;
      out += '#' + std::to_string(c);
      continue;
    }
    if (!quoted) out += '\'';
    quoted = true;
    out += ch;
    if (ch == '\'') out += '\'';
  }
  if (quoted) out += '\'';
  return out;
}

namespace {

std::string Trimmed(std::string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && static_cast<unsigned char>(S[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(S[e - 1]) <= 32) --e;
  return std::string(S.substr(b, e - b));
}

// Resolves one name per call and recurses for class properties: "A.B" reads A here, then B on the
// object A holds. When the path is used up the class name is shown. For other kinds the rest of
// the path is ignored. Object must not be null.
std::string ObjectText(TObject* Object, std::string_view Path) {
  if (Path.empty()) return Object->ClassName();
  const std::size_t dot = Path.find('.');
  const std::string name = Trimmed(Path.substr(0, dot));
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : Path.substr(dot + 1);
  const TPropInfo* prop = Object->ClassType()->FindProp(name);
  if (!prop || !prop->Readable()) return "Unknown Identifier";
  switch (prop->Kind) {
    case tkInteger:
    case tkInt64: return std::to_string(qnGetOrdProp(Object, *prop));
    case tkChar:
    case tkWChar: return "#" + std::to_string(qnGetOrdProp(Object, *prop));
    case tkEnumeration: return prop->EnumInfo ? prop->EnumInfo->NameOf(qnGetOrdProp(Object, *prop)) : "";
    case tkFloat: return qnFloatToText(qnGetFloatProp(Object, *prop), TQnFloatFormat::Fixed, 18, 12);
    case tkString:
    case tkLString:
    case tkWString: return "'" + qnGetStrProp(Object, *prop) + "'";
    case tkSet: return "[Set]";
    case tkClass: {
      TObject* inner = qnGetObjectProp(Object, *prop);
      return inner ? ObjectText(inner, rest) : "nil";
    }
    case tkMethod: return "[Method]";
    case tkVariant: return "[Variant]";
    default: return "[Unknown]";
  }
}

// The runtime's default real form, width 23: one digit, 14 decimals and a
// four-digit exponent, correctly rounded once (half away from zero) from the
// value's own digits. The platform's float texts round twice through 18
// digits, which turns 9.999999999999995 (stored just below) into 1E+0001.
std::string RealText(long double V) {
  if (std::isnan(V) || std::isinf(V)) {
    const std::string special = std::isnan(V) ? "Nan" : V < 0 ? "-Inf" : "+Inf";
    return std::string(23 - special.size(), ' ') + special;
  }
  // 40 digits hold every digit a tie at the 15th can depend on.
  char buf[96];
  // At most 48 characters are written (digit, point, 40 decimals, e, sign, four exponent digits),
  // so the buffer suffices.
  const auto res = std::to_chars(buf, buf + sizeof buf, fabsl(V), std::chars_format::scientific, 40);
  const std::string_view text(buf, res.ptr - buf);
  const std::size_t e = text.find('e');
  std::string digits(1, text[0]);
  digits.append(text.substr(2, e - 2));
  int exp10 = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exp10);
  // The 16th digit alone decides. Digits 9.99999999999999 followed by 4 stay; followed by 8 they
  // carry through every nine and become 1.00000000000000 with the exponent raised by one.
  const bool up = digits[15] >= '5';
  digits.resize(15);
  if (up) {
    int i = 14;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      digits.resize(15);
      ++exp10;
    }
  }
  // signbit also catches negative zero, which a comparison with 0 would show without its minus.
  std::string out(1, std::signbit(V) ? '-' : ' ');
  out += digits[0];
  out += '.';
  out.append(digits, 1, 14);
  out += 'E';
  out += exp10 < 0 ? '-' : '+';
  const std::string expText = std::to_string(exp10 < 0 ? -exp10 : exp10);
  out.append(expText.size() < 4 ? 4 - expText.size() : 0, '0');
  return out + expText;
}

}  // namespace

// Pointers are followed to their target first; one without a target stays a pointer and shows as
// "Nil". A null Cell is allowed, so the result of an out-of-range value accessor can be passed
// directly.
void ScValueToText(TScValueRec* Cell, std::string_view Path, std::string& Text) {
  while (Cell && ScBaseOf(Cell) == btPointer && Cell->Data.Target) Cell = Cell->Data.Target;
  if (!Cell) {
    Text = "[Invalid]";
    return;
  }
  if (ScBaseOf(Cell) == btVariant) {
    Cell = Cell->Data.Nested;
    if (!Cell || !Cell->FType) {
      Text = "Null";
      return;
    }
  }
  switch (ScBaseOf(Cell)) {
    case btU8: Text = std::to_string(Cell->Data.U8); break;
    case btU16: Text = std::to_string(Cell->Data.U16); break;
    case btU32: Text = std::to_string(Cell->Data.U32); break;
    case btS8: Text = std::to_string(Cell->Data.S8); break;
    case btS16: Text = std::to_string(Cell->Data.S16); break;
    case btS32: Text = std::to_string(Cell->Data.S32); break;
    case btS64: Text = std::to_string(Cell->Data.S64); break;
    case btSingle: Text = RealText(Cell->Data.Single); break;
    case btDouble: Text = RealText(Cell->Data.Double); break;
    case btExtended: Text = RealText(ScGetExtended(Cell)); break;
    case btString:
    case btPChar: Text = ScQuoteString(ScStringOf(Cell)); break;
    case btChar: Text = ScQuoteString(std::string(1, Cell->Data.Char)); break;
    case btWideChar: Text = ScQuoteString(qnUtf16ToCp1250(std::u16string(1, Cell->Data.WideChar))); break;
    case btWideString: Text = ScQuoteString(qnUtf16ToCp1250(ScWideStringOf(Cell))); break;
    case btPointer: Text = "Nil"; break;
    case btResourcePointer:
      if (Cell->FType->ResourceProc != ScClassResourceProc) {
        Text = "Interface";
      } else if (TObject* object = qnObjectFromHandle(Cell->Data.Words[0])) {
        Text = ObjectText(object, Path);
      } else {
        Text = "nil";
      }
      break;
    case btProcPtr: Text = "Proc: " + std::to_string(Cell->Data.U32); break;
    case btRecord:
    case btArray:
    case btStaticArray: {
      if (!Cell->Data.Block) {
        Text = "[]";
        break;
      }
      std::string out = "[";
      bool first = true;
      for (TScValueRec* element : *Cell->Data.Block) {
        std::string part;
        // Nested blocks recurse, giving texts like [1, [2, 3]]. The path is not passed on, so an
        // object element shows its class name.
        ScValueToText(element, std::string_view(), part);
        if (!first) out += ", ";
        first = false;
        out += part;
      }
      Text = out + "]";
      break;
    }
    default: Text = "[Invalid]"; break;
  }
}

}  // namespace qn
