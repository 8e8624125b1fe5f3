// Compiled scripts against host routines: every parameter kind crosses the
// call bridge both ways as the compiler declares it, host failures reach the
// script's exception handlers, and script procedures handed to the host as
// events run when the host fires them, also after the script ended, and
// raise once their interpreter is gone.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/rtlExceptions.h"
#include "qn/engine/scCallBridge.h"
#include "qn/engine/scClassImport.h"
#include "qn/engine/scEventThunks.h"
#include "qn/engine/scStdImports.h"
#include "tests/engine/CodeListing.h"
#include "tests/engine/ScriptFixture.h"

using namespace qn;
using namespace qn::test;

namespace {

// What the host routines saw, in call order.
std::string Log;

// Closes the entry with a semicolon, so the expected logs end in one too. Log is a global that
// outlives a run; the tests that compare it clear it first.
void Note(const std::string& S) { Log += S + ";"; }
std::string Num(std::int64_t V) { return std::to_string(V); }
// Reals are logged in thousandths, which the chosen values hit exactly.
std::string Milli(long double V) { return Num(static_cast<std::int64_t>(V * 1000)); }
// Writes the UTF-16 units as decimals joined by commas, which keeps the log plain ASCII: "x"
// followed by U+010D gives "120,269". An empty text gives nothing, as between the two bars of
// "in||97" in the strings case.
std::string WideCodes(const std::u16string& S) {
  std::string t;
  for (char16_t c : S) t += (t.empty() ? "" : ",") + Num(c);
  return t;
}

// Loggers (and a component maker) the scripts call to show the host what they hold.
void SeeCardinal(std::uint32_t V) { Note("card " + Num(V)); }
void SeeWord(std::uint16_t V) { Note("word " + Num(V)); }
void SeeInteger(std::int32_t V) { Note("int " + Num(V)); }
void SeeInt64(std::int64_t V) { Note("i64 " + Num(V)); }
void SeeExtended(long double V) { Note("ext " + Milli(V)); }
void SeeWide(const std::u16string& V) { Note("wide " + WideCodes(V)); }

// --- ordinals of every width
std::uint32_t Ordinals(bool B, char C, char16_t W, std::uint8_t U8, std::int8_t S8, std::uint16_t U16,
                       std::int16_t S16, std::uint32_t U32, std::int32_t S32, std::uint16_t& VW, std::uint32_t& VC,
                       std::int8_t& VS, bool& VB) {
  // Logged before the var parameters are written, so the entry shows what came in. The cast of C
  // keeps the script's '\xE8' at 232; where char is signed it would be logged as a negative
  // number.
  Note("ord " + Num(B) + " " + Num(static_cast<unsigned char>(C)) + " " + Num(W) + " " + Num(U8) + " " + Num(S8) +
       " " + Num(U16) + " " + Num(S16) + " " + Num(U32) + " " + Num(S32) + " " + Num(VW) + " " + Num(VC) + " " +
       Num(VS) + " " + Num(VB));
  // Every var parameter leaves with a value that differs from the one it came with, so a missed
  // write-back shows: 65000 becomes 65001, 4000000000 becomes 4000000001 (still beyond a signed
  // 32-bit range), -100 becomes 100 and False becomes True.
  VW = static_cast<std::uint16_t>(VW + 1);
  VC = VC + 1;
  VS = static_cast<std::int8_t>(-VS);
  VB = !VB;
  // Unsigned addition wraps by definition: the script passes 4294967295, gets 0 back and prints
  // "wrapped".
  return U32 + 1;
}

// --- Int64 and reals
long double Reals(std::int64_t I, float S, double D, long double E, std::int64_t& VI, float& VS, double& VD,
                  long double& VE) {
  Note("reals " + Num(I) + " " + Milli(S) + " " + Milli(D) + " " + Milli(E) + " " + Num(VI) + " " + Milli(VS) + " " +
       Milli(VD) + " " + Milli(VE));
  // The script sees these writes as 5000000000 * 2 = 10000000000, which needs more than 32 bits,
  // 0.25 * 2 = 0.5, 3 / 4 = 0.75 and -1.25 + 0.5 = -0.75. The result is 7.75 * 2 = 15.5, logged as
  // 15500.
  VI = VI * 2;
  VS = VS * 2;
  VD = VD / 4;
  VE = VE + 0.5L;
  return E * 2;
}

// --- strings and characters
std::string Strings(const std::string& S, const char* P, const std::u16string& W, char C, char16_t WC,
                    std::string& VS, std::u16string& VW, char16_t& VWC) {
  // The script never assigns vw before the call, so VW arrives empty. Byte E8 of the script's wide
  // text arrives as 269 (U+010D), the character that code page 1250 gives it.
  Note("str " + S + "|" + P + "|" + WideCodes(W) + "|" + std::string(1, C) + "|" + Num(WC) + "|" + VS + "|" + WideCodes(VW) +
       "|" + Num(VWC));
  VS += "!";
  // Both characters written back lie above 255 (269 here, 353 for VWC), so a conversion that kept
  // one byte per character would show in the script's SeeWide calls.
  VW += u"\u010D";
  VWC = u'\u0161';
  return S + P + C;
}
// A literal lives as long as the program, so the pointer is still good when the script's string is
// made from it after the return.
const char* Greeting() { return "ahoj"; }

// --- Variants
Variant VariantEcho(const Variant& V, Variant& Out) {
  // The kind of Out is logged before the next line replaces it: the script passes a Variant
  // holding 5, logged as kind 3, and finds Null there afterwards. V goes back as it came, so
  // 3000000000 has to survive both directions without turning negative.
  Note("var " + Num(V.VarType()) + " " + Num(V.AsInt64()) + " " + Num(Out.VarType()));
  Out = Variant::Null();
  return V;
}
// 40000 is above 32767, so it would turn negative if it were taken for a signed 16-bit value. The
// script checks that the kind is still vtU16.
Variant WordVariant() { return Variant::Word(40000); }
// The kind and content of a Variant, and the same Variant back.
Variant VariantSeen(const Variant& V) {
  // The kind decides which accessor is used. Whatever is not text or a real falls through to
  // AsInt64, which is how the script's True ends up as "v17 1".
  std::string t = "v" + Num(V.VarType()) + " ";
  if (V.VarType() == varString) t += V.AsString();
  else if (V.VarType() == varOleStr) t += WideCodes(V.AsOleStr());
  else if (V.VarType() == varSingle || V.VarType() == varDouble) t += Milli(V.AsDouble());
  else t += Num(V.AsInt64());
  Note(t);
  return V;
}

// --- sets and enumerations
enum class TColor : std::uint8_t { Red, Green, Blue };
// V is logged as it came and then replaced by the complement of S. With S = [Red, Blue] and V =
// [Blue] the script gets [Green] back, so neither the old V nor a copy of S would pass its check.
void FlipColors(TSet<TColor> S, TSet<TColor>& V) {
  Note(std::string("set") + (S.Contains(TColor::Red) ? " red" : "") + (S.Contains(TColor::Green) ? " green" : "") +
       (S.Contains(TColor::Blue) ? " blue" : "") + " /" + (V.Contains(TColor::Blue) ? " blue" : ""));
  TSet<TColor> flipped;
  for (TColor c : {TColor::Red, TColor::Green, TColor::Blue})
    if (!S.Contains(c)) flipped.Include(c);
  V = flipped;
}
// The modulo wraps the last value to the first: Blue is 2, and (2 + 1) % 3 is 0, which is Red.
TColor NextColor(TColor C) { return static_cast<TColor>((static_cast<int>(C) + 1) % 3); }
// Characters: a set of 32 bytes in, a var set written back, a set as result.
void SwapCase(TCharSet S, TCharSet& V) {
  std::string seen;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end. Members are found in the order of their codes, whatever order the script wrote them
  // in, hence "aq" followed by the bytes E8 and FF.
  for (int c = 0; c < 256; ++c)
    if (S.Contains(static_cast<char>(c))) seen += static_cast<char>(c);
  Note("chars " + seen + " / " + (V.Contains('z') ? "z" : "-"));
  TCharSet swapped;
  // Lower-case ASCII letters move down by 32, so 'a' (97) becomes 'A' (65). Bytes E8 and FF stay
  // as they are: as a signed char they are below 'a', as an unsigned one above 'z'.
  for (char c : seen) swapped.Include(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  V = swapped;
}
// Codes 232 and 255 lie in the upper half of the set, and 255 is its last possible member, so a
// result that was cut short would lose them.
TCharSet HighChars() {
  TCharSet s;
  s.Include('\xE8');
  s.Include('\xFF');
  return s;
}

}  // namespace

// --- records and static arrays
#pragma pack(push, 1)
struct TPointRec {
  // Packing puts X at offset 0, C at 4 and Y at 5, seven bytes in total. With natural alignment Y
  // would move to offset 6 and the size would be 8, which no longer fits the script's TPoint.
  // Field order and widths have to follow that declaration.
  std::int32_t X;
  char C;
  std::int16_t Y;
};
// C++ can neither pass nor return a bare array by value, so the struct stands for the script's
// array[0..2] of Integer.
struct TTripleRec {
  std::int32_t V[3];
};
#pragma pack(pop)
namespace qn {
QN_SC_RECORD(TPointRec);
QN_SC_RECORD(TTripleRec);
}  // namespace qn

namespace {

// With P = (6, 'p', 7) and Q = (1, unset, 2) the result is 42 and Q comes back as (7, 'q', 6). The
// script sets no q.C before the call, and the log entry carries just Q.X and Q.Y. P is a copy, so
// the script's p stays untouched.
std::int32_t MovePoint(TPointRec P, TPointRec& Q) {
  Note("rec " + Num(P.X) + " " + std::string(1, P.C) + " " + Num(P.Y) + " / " + Num(Q.X) + " " + Num(Q.Y));
  Q.X = P.X + 1;
  Q.C = 'q';
  Q.Y = static_cast<std::int16_t>(P.Y - 1);
  return P.X * P.Y;
}
// The script asks for X = 40000, which does not fit a signed 16-bit field, and Y is negative, so a
// field read at the wrong offset or width gives other numbers.
TPointRec MakePoint(std::int32_t X) { return TPointRec{X, 'm', -7}; }
// Takes the record as raw bytes, with no C++ struct to match it. For the script's TNamed the size
// is 9: one for the Byte, four for the Integer and four for the string field, without padding.
std::uint32_t NamedSize(const TScRecordImage& R) { return static_cast<std::uint32_t>(R.Bytes.size()); }
std::int32_t SumTriple(TTripleRec T) { return T.V[0] + T.V[1] + T.V[2]; }
std::string JoinOpen(std::span<const std::string> A) {
  std::string all;
  for (const std::string& s : A) all += s + ".";
  return all;
}
// The strings are changed in place through the span. The script then finds "a!" and "b!" in its
// own array, so the elements have to be written back, not just handed over.
void ShoutAll(std::span<std::string> A) {
  for (std::string& s : A) s += "!";
}
// The script passes [1, 2.5, d[0]], so integers have to become Doubles on the way. d[0] was
// doubled to 2 earlier in that script, which makes the sum 5.5 and the log entry 5500.
long double SumReals(std::span<const double> A) {
  long double s = 0;
  for (double v : A) s += v;
  return s;
}
// Turns 1, -2, 3 into 2, -4, 6. The script then adds the elements itself and also calls SumTriple;
// both give 4, once from the array written back and once from the array passed by value.
void TripleTwice(TTripleRec& T) {
  Note("triple " + Num(T.V[0]) + " " + Num(T.V[1]) + " " + Num(T.V[2]));
  for (std::int32_t& v : T.V) v *= 2;
}

// --- open arrays, array of const, dynamic arrays
std::int32_t SumOpen(std::span<const std::int32_t> A) {
  // The element count is logged beside the sum, so a wrong length shows even where the extra
  // elements are zero. The doubled dynamic array gives 3 and 12, the doubled array[1..4] gives 4
  // and 52 (10 + 12 + 14 + 16).
  std::int32_t s = 0;
  for (std::int32_t v : A) s += v;
  Note("sum " + Num(static_cast<std::int64_t>(A.size())) + " " + Num(s));
  return s;
}
void DoubleOpen(std::span<std::int32_t> A) {
  for (std::int32_t& v : A) v *= 2;
}
// Renders an item as its kind number, a colon, its value and a space, so the expected line ends in
// a space. Kinds without a case leave the part after the colon empty, and an empty array gives an
// empty text.
std::string DescribeBridgeArgs(std::span<const TVarRec> A) {
  std::string s;
  for (const TVarRec& r : A) {
    s += Num(r.VType) + ":";
    switch (r.VType) {
      case vtInteger: s += Num(r.VInteger); break;
      // Strings and reals are reached through a pointer in the record, while integers and
      // characters lie in the record itself.
      case vtAnsiString: s += *r.VAnsiString; break;
      case vtChar: s += r.VChar; break;
      case vtExtended: s += Milli(*r.VExtended); break;
      case vtBoolean: s += Num(r.VInteger & 1); break;
      default: break;
    }
    s += " ";
  }
  return s;
}
void GrowInts(std::vector<std::int32_t>& A) {
  Note("grow " + Num(static_cast<std::int64_t>(A.size())));
  // The argument is computed before the element is added, so it uses the old size. The first call
  // appends 0 to an empty array, the second appends 1 * 10, which is the 10 the script reads from
  // a[1].
  A.push_back(static_cast<std::int32_t>(A.size()) * 10);
}
std::int32_t JoinCount(std::vector<std::string> A) {
  std::string all;
  for (const std::string& s : A) all += s;
  Note("strs " + all);
  return static_cast<std::int32_t>(A.size());
}

// --- class values
std::vector<std::unique_ptr<TComponent>> Components;
// Components owns the object and the script gets a bare pointer, so scripts must not free it. The
// vector may move its unique_ptrs when it grows, but the components themselves stay put and
// earlier pointers remain valid.
TComponent* NewComponent(const std::string& Name) {
  Components.push_back(std::make_unique<TComponent>(nullptr));
  Components.back()->SetName(Name);
  return Components.back().get();
}
std::string NameOf(TComponent* C) { return C ? C->Name() : std::string("nil"); }
// Turns an object into nil and nil into the first component made, so at least one must exist by
// then. In the script b goes from Second to nil and then to First, after which it equals a.
void Swap(TComponent*& C) { C = C ? nullptr : Components.front().get(); }

// --- failures
void Fail(const std::string& Message) { throw EConvertError(Message); }
// Throws what a host may throw outside the exception classes of the runtime: a standard exception
// for 1, a plain int otherwise. The script catches both as "Exception: " plus the message, which
// is empty for the int since it carries none.
void FailPlainly(std::int32_t Kind) {
  if (Kind == 1) throw std::runtime_error("from the library");
  throw 42;
}
std::int32_t FailAfterWrite(std::int32_t& V) {
  // The write comes before the throw, and the script still finds 99 in v. Its own assignment of
  // the result plus one never happens, hence "late 99".
  V = 99;
  throw ERangeError("late");
}

// --- refusals
std::int32_t CountVariants(std::span<const Variant> A) { return static_cast<std::int32_t>(A.size()); }

// --- a Self value given at registration, calling conventions
struct TTally {
  std::int32_t Total = 0;
};
TTally Tally;
// Self is the address given at registration, not something the script passes; the script's
// declaration has just N. The total lives on between calls, so 20 and then 22 give 42.
std::int32_t AddTo(TTally* Self, std::int32_t N) { return Self->Total += N; }
char NextChar(char C) { return static_cast<char>(C + 1); }

// --- procedure values
TNotifyEvent Kept;
// The global holds the event beyond the call and beyond the run of the script, so whoever uses it
// has to empty it again at the end.
void Keep(TNotifyEvent E) { Kept = E; }
void FireKept(TComponent* Sender) { Kept(Sender); }
TNotifyEvent KeptEvent() { return Kept; }
// Texts a routine only reads are the script's own: two arguments of one
// variable are one text, and it stays as it came while a script handler
// changes that variable.
bool OneText(const std::string& A, std::string_view B) { return !A.empty() && A.data() == B.data(); }
std::string KeptThrough(const std::string& S, std::string_view V) {
  // Runs the script's handler after the arguments were passed and before they are read. With s =
  // 'abc' the handler makes s 'zbcx', yet the result is "abc|abc". In the second call S is the
  // temporary 'zbcx1' and V the variable's 'zbcx', while s moves on to 'zbcxx'.
  Kept(nullptr);
  return S + "|" + std::string(V);
}

// One row of the table: what to declare to the compiler, what to register with the interpreter,
// the script, and the two texts it must produce. Register is a plain function pointer, so the
// lambdas in the table can't capture anything.
struct TBridgeCase {
  const char* Name;
  std::vector<const char*> Types;  // name = text
  std::vector<const char*> Decls;
  void (*Register)(TScExec* Exec);
  const char* Script;
  const char* Output;
  const char* HostLog;
};

// Expects a variable called Exec in scope. Fn goes in as a template argument, so it must name a
// function known at compile time, and the name is written in capitals although the declarations
// use mixed case.
#define REG(Name, Fn) ScRegisterNativeFunction(Exec, &ScNative<&Fn>, Name, ccRegister)

// These routines pair with the declarations in DeclareCase. A logger added here needs its
// declaration there, with the same parameter kinds, since the two are compared when bytecode is
// loaded.
void RegisterLoggers(TScExec* Exec) {
  REG("SEECARDINAL", SeeCardinal);
  REG("SEEWORD", SeeWord);
  REG("SEEINTEGER", SeeInteger);
  REG("SEEINT64", SeeInt64);
  REG("SEEEXTENDED", SeeExtended);
  REG("SEEWIDE", SeeWide);
  REG("NEWCOMPONENT", NewComponent);
}

// The position of "procedure values" matters: TLoadedScript and the event test take it by index
// 10, so a row inserted before it means changing both. The names must also stay distinct once
// everything but letters and digits is dropped, as they become test names.
const TBridgeCase BridgeCases[] = {
    {"ordinals",
     {},
     {"function Ordinals(B: Boolean; C: Char; W: WideChar; U8: Byte; S8: ShortInt; U16: Word; S16: SmallInt; "
      "U32: Cardinal; S32: Integer; var VW: Word; var VC: Cardinal; var VS: ShortInt; var VB: Boolean): Cardinal;"},
     [](TScExec* Exec) { REG("ORDINALS", Ordinals); },
     "var w: Word; c, r: Cardinal; s: ShortInt; b: Boolean;\n"
     "begin\n"
     "  w := 65000; c := 4000000000; s := -100; b := False;\n"
     "  r := Ordinals(True, '\xE8', 'W', 255, -128, 65535, -32768, 4294967295, -2147483647, w, c, s, b);\n"
     "  SeeCardinal(r); SeeWord(w); SeeCardinal(c); SeeInteger(s);\n"
     "  if b then WriteLn('flipped');\n"
     "  if r = 0 then WriteLn('wrapped');\n"
     "end.",
     "flipped\nwrapped\n",
     "ord 1 232 87 255 -128 65535 -32768 4294967295 -2147483647 65000 4000000000 -100 0;card 0;word 65001;"
     "card 4000000001;int 100;"},
    {"Int64 and reals",
     {},
     {"function Reals(I: Int64; S: Single; D: Double; E: Extended; var VI: Int64; var VS: Single; var VD: Double; "
      "var VE: Extended): Extended;"},
     [](TScExec* Exec) { REG("REALS", Reals); },
     "var vi: Int64; vs: Single; vd: Double; ve, r: Extended;\n"
     "begin\n"
     "  vi := 5000000000; vs := 0.25; vd := 3; ve := -1.25;\n"
     "  r := Reals(-9000000000, 1.5, 2.125, 7.75, vi, vs, vd, ve);\n"
     "  SeeExtended(r); SeeInt64(vi); SeeExtended(vs); SeeExtended(vd); SeeExtended(ve);\n"
     "end.",
     "",
     "reals -9000000000 1500 2125 7750 5000000000 250 3000 -1250;ext 15500;i64 10000000000;ext 500;ext 750;"
     "ext -750;"},
    {"strings and characters",
     {},
     {"function Strings(S: string; P: PChar; W: WideString; C: Char; WC: WideChar; var VS: string; "
      "var VW: WideString; var VWC: WideChar): string;",
      "function Greeting: PChar;"},
     [](TScExec* Exec) {
       REG("STRINGS", Strings);
       REG("GREETING", Greeting);
     },
     "var vs, r: string; vw, w: WideString; vwc: WideChar;\n"
     "begin\n"
     "  vs := 'in'; vwc := 'a'; w := 'x' + '\xE8';\n"
     "  r := Strings('ab', 'cd', w, 'e', 'f', vs, vw, vwc);\n"
     "  WriteLn(r); WriteLn(vs); SeeWide(vw); w := vwc; SeeWide(w);\n"
     "  r := Greeting; WriteLn(r + '!');\n"
     "end.",
     "abcde\nin!\nahoj!\n",
     "str ab|cd|120,269|e|102|in||97;wide 269;wide 353;"},
    {"Variants",
     {},
     {"function VariantEcho(V: Variant; var O: Variant): Variant;", "function WordVariant: Variant;",
      "function VariantSeen(V: Variant): Variant;"},
     [](TScExec* Exec) {
       REG("VARIANTECHO", VariantEcho);
       REG("WORDVARIANT", WordVariant);
       REG("VARIANTSEEN", VariantSeen);
     },
     "var c: Cardinal; v, o, r: Variant; w: WideString; i: Int64; d: Double;\n"
     "begin\n"
     "  c := 3000000000; v := c; o := 5;\n"
     "  r := VariantEcho(v, o);\n"
     "  if VarGetType(o) = vtNull then WriteLn('null');\n"
     "  if VarGetType(r) = vtU32 then WriteLn('u32');\n"
     "  c := r; SeeCardinal(c);\n"
     "  r := WordVariant;\n"
     "  if VarGetType(r) = vtU16 then WriteLn('u16');\n"
     "  r := VariantSeen('text'); WriteLn(r);\n"
     "  w := 'x' + '\xE8'; r := VariantSeen(w); w := r; SeeWide(w);\n"
     "  i := 6000000000; r := VariantSeen(i); i := r; SeeInt64(i);\n"
     "  d := 2.75; r := VariantSeen(d); d := r; SeeExtended(d);\n"
     // A Boolean is an enumeration at run time: it arrives as a Byte.
     "  r := VariantSeen(True); if r then WriteLn('true');\n"
     "  r := VariantSeen(-5); SeeInteger(r);\n"
     "end.",
     "null\nu32\nu16\ntext\ntrue\n",
     "var 19 3000000000 3;card 3000000000;v256 text;v8 120,269;wide 120,269;v20 6000000000;i64 6000000000;v5 2750;ext 2750;"
     "v17 1;v3 -5;int -5;"},
    {"sets and enumerations",
     {"TColor = (Red, Green, Blue)", "TColors = set of TColor"},
     {"procedure FlipColors(S: TColors; var V: TColors);", "function NextColor(C: TColor): TColor;"},
     [](TScExec* Exec) {
       REG("FLIPCOLORS", FlipColors);
       REG("NEXTCOLOR", NextColor);
     },
     "var v: TColors;\n"
     "begin\n"
     "  v := [Blue];\n"
     "  FlipColors([Red, Blue], v);\n"
     "  if (Green in v) and not (Red in v) and not (Blue in v) then WriteLn('green');\n"
     "  if NextColor(Blue) = Red then WriteLn('red');\n"
     "end.",
     "green\nred\n",
     "set red blue / blue;"},
    {"records and static arrays",
     {"TPoint = record X: Integer; C: Char; Y: SmallInt; end", "TTriple = array[0..2] of Integer",
      "TNamed = record B: Byte; N: Integer; S: string; end"},
     {"function MovePoint(P: TPoint; var Q: TPoint): Integer;", "function MakePoint(X: Integer): TPoint;",
      "procedure TripleTwice(var T: TTriple);", "function NamedSize(R: TNamed): Cardinal;",
      "function SumTriple(T: TTriple): Integer;"},
     [](TScExec* Exec) {
       // MakePoint reuses q after MovePoint has written it, so the second trio of values can't be
       // left over from the first: X goes from 7 to 40000 and C from 'q' to 'm'.
       REG("SUMTRIPLE", SumTriple);
       REG("MOVEPOINT", MovePoint);
       REG("MAKEPOINT", MakePoint);
       REG("TRIPLETWICE", TripleTwice);
       REG("NAMEDSIZE", NamedSize);
     },
     "var p, q: TPoint; t: TTriple; n: TNamed;\n"
     "begin\n"
     "  p.X := 6; p.C := 'p'; p.Y := 7; q.X := 1; q.Y := 2;\n"
     "  SeeInteger(MovePoint(p, q));\n"
     "  SeeInteger(q.X); SeeInteger(q.Y); WriteLn(q.C);\n"
     "  q := MakePoint(40000);\n"
     "  SeeInteger(q.X); SeeInteger(q.Y); WriteLn(q.C);\n"
     "  t[0] := 1; t[1] := -2; t[2] := 3;\n"
     "  TripleTwice(t);\n"
     "  SeeInteger(t[0] + t[1] + t[2]);\n"
     "  SeeInteger(SumTriple(t));\n"
     "  n.S := 'name';\n"
     "  SeeCardinal(NamedSize(n));\n"
     "end.",
     "q\nm\n",
     "rec 6 p 7 / 1 2;int 42;int 7;int 6;int 40000;int -7;triple 1 -2 3;int 4;int 4;card 9;"},
    {"open arrays",
     {"TInts = array of Integer", "TFour = array[1..4] of Integer", "TStrs = array of string"},
     {"function SumOpen(const A: array of Integer): Integer;", "procedure DoubleOpen(var A: array of Integer);",
      "function JoinOpen(A: array of string): string;", "procedure ShoutAll(var A: array of string);",
      "function SumReals(const A: array of Double): Extended;"},
     [](TScExec* Exec) {
       REG("JOINOPEN", JoinOpen);
       REG("SHOUTALL", ShoutAll);
       REG("SUMREALS", SumReals);
       REG("SUMOPEN", SumOpen);
       REG("DOUBLEOPEN", DoubleOpen);
     },
     "var d: TInts; f: TFour; s: TStrs;\n"
     "begin\n"
     "  SetArrayLength(d, 3); d[0] := 1; d[1] := 2; d[2] := 3;\n"
     "  DoubleOpen(d);\n"
     "  SeeInteger(SumOpen(d));\n"
     "  f[1] := 5; f[2] := 6; f[3] := 7; f[4] := 8;\n"
     "  DoubleOpen(f);\n"
     "  SeeInteger(SumOpen(f));\n"
     "  SeeInteger(SumOpen([10, 20, 30]));\n"
     "  SeeInteger(d[2] + f[4]);\n"
     "  SetArrayLength(s, 2); s[0] := 'a'; s[1] := 'b';\n"
     "  ShoutAll(s); WriteLn(JoinOpen(s)); WriteLn(JoinOpen(['x', s[1], 'z']));\n"
     "  SeeExtended(SumReals([1, 2.5, d[0]]));\n"
     "end.",
     "a!.b!.\nx.b!.z.\n",
     "sum 3 12;int 12;sum 4 52;int 52;sum 3 60;int 60;int 22;ext 5500;"},
    {"array of const",
     {},
     {"function Describe(const A: array of const): string;"},
     [](TScExec* Exec) { REG("DESCRIBE", DescribeBridgeArgs); },
     "var i: Integer; s: string;\n"
     "begin\n"
     "  i := -3; s := 'ab';\n"
     "  WriteLn(Describe([i, s, 2.5, 7]));\n"
     "  WriteLn(Describe([]));\n"
     "end.",
     "0:-3 11:ab 3:2500 0:7 \n\n",
     ""},
    {"dynamic arrays",
     {"TInts = array of Integer", "TStrs = array of string"},
     {"procedure GrowInts(var A: TInts);", "function JoinCount(A: TStrs): Integer;"},
     [](TScExec* Exec) {
       REG("GROWINTS", GrowInts);
       REG("JOINCOUNT", JoinCount);
     },
     "var a: TInts; s: TStrs;\n"
     "begin\n"
     "  GrowInts(a); GrowInts(a);\n"
     "  SeeInteger(GetArrayLength(a)); SeeInteger(a[1]);\n"
     "  SetArrayLength(s, 2); s[0] := 'x'; s[1] := 'y';\n"
     "  SeeInteger(JoinCount(s));\n"
     "end.",
     "",
     "grow 0;grow 1;int 2;int 10;strs xy;int 2;"},
    {"class values",
     {},
     {"function NameOf(C: TComponent): string;", "procedure Swap(var C: TComponent);"},
     [](TScExec* Exec) {
       REG("NAMEOF", NameOf);
       REG("SWAP", Swap);
     },
     "var a, b: TComponent; o: TObject;\n"
     "begin\n"
     "  a := NewComponent('First');\n"
     "  b := NewComponent('Second');\n"
     "  WriteLn(NameOf(a) + ' ' + NameOf(b) + ' ' + b.Name + ' ' + NameOf(nil));\n"
     "  Swap(b); WriteLn(NameOf(b));\n"
     "  Swap(b); if b = a then WriteLn('same');\n"
     // An object of another class is refused before the routine runs.
     "  o := TObject.Create;\n"
     "  try WriteLn(NameOf(TComponent(o))); except WriteLn(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
     "  o.Free;\n"
     "end.",
     "First Second Second nil\nnil\nsame\nCould not call proc\n",
     ""},
    {"procedure values",
     {"TNotifyEvent = procedure(Sender: TObject)"},
     {"procedure Keep(E: TNotifyEvent);", "procedure FireKept(Sender: TComponent);",
      "function KeptEvent: TNotifyEvent;"},
     [](TScExec* Exec) {
       REG("KEEP", Keep);
       REG("FIREKEPT", FireKept);
       REG("KEPTEVENT", KeptEvent);
     },
     "var seen: string; e: TNotifyEvent;\n"
     "procedure Handler(Sender: TObject);\n"
     "begin\n"
     "  seen := seen + TComponent(Sender).Name + ' ';\n"
     "end;\n"
     "begin\n"
     "  Keep(@Handler);\n"
     "  FireKept(NewComponent('One'));\n"
     "  e := KeptEvent;\n"
     "  Keep(e); FireKept(NewComponent('Two'));\n"
     "  WriteLn(seen);\n"
     "end.",
     "One Two \n",
     ""},
    {"texts read where they are",
     {"TNotifyEvent = procedure(Sender: TObject)"},
     {"procedure Keep(E: TNotifyEvent);", "function OneText(const A: string; B: string): Boolean;",
      "function KeptThrough(const S: string; V: string): string;"},
     [](TScExec* Exec) {
       REG("KEEP", Keep);
       REG("ONETEXT", OneText);
       REG("KEPTTHROUGH", KeptThrough);
     },
     "var s: string;\n"
     "procedure Change(Sender: TObject);\n"
     "begin\n"
     "  s := s + 'x';\n"
     "  s[1] := 'z';\n"
     "end;\n"
     "begin\n"
     "  s := 'abc';\n"
     "  if OneText(s, s) then WriteLn('one text');\n"
     "  Keep(@Change);\n"
     "  WriteLn(KeptThrough(s, s) + ' ' + s);\n"
     "  WriteLn(KeptThrough(s + '1', s) + ' ' + s);\n"
     "end.",
     "one text\nabc|abc zbcx\nzbcx1|zbcx zbcxx\n",
     ""},
    {"Self values and conventions",
     {},
     {"function AddTo(N: Integer): Integer;", "function NextChar(C: Char): Char;"},
     [](TScExec* Exec) {
       // Tally is a global and keeps its total after a run, so without this a repeated run in the
       // same process would start at 42.
       Tally.Total = 0;
       ScRegisterNativeMethod(Exec, &Tally, &ScNativeWithSelf<&AddTo>, "ADDTO", ccStdCall);
       ScRegisterNativeFunction(Exec, &ScNative<&NextChar>, "NEXTCHAR", ccCdecl);
     },
     "var c: Char;\n"
     "begin\n"
     "  AddTo(20); SeeInteger(AddTo(22));\n"
     "  c := NextChar('a'); WriteLn(c);\n"
     "end.",
     "b\n",
     "int 42;"},
    {"host failures",
     {},
     {"procedure Fail(Message: string);", "function FailAfterWrite(var V: Integer): Integer;",
      "procedure FailPlainly(Kind: Integer);"},
     [](TScExec* Exec) {
       REG("FAILPLAINLY", FailPlainly);
       REG("FAIL", Fail);
       REG("FAILAFTERWRITE", FailAfterWrite);
     },
     "var v: Integer;\n"
     "begin\n"
     "  try\n"
     "    Fail('bad input');\n"
     "    WriteLn('not here');\n"
     "  except\n"
     "    WriteLn(ExceptionParam);\n"
     "    if ExceptionType = erException then WriteLn('host exception');\n"
     "  end;\n"
     "  v := 1;\n"
     "  try\n"
     "    v := FailAfterWrite(v) + 1;\n"
     "  except\n"
     "    WriteLn(ExceptionParam + ' ' + inttostr(v));\n"
     "  end;\n"
     "  try FailPlainly(1); except WriteLn(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
     "  try FailPlainly(2); except WriteLn(ExceptionToString(ExceptionType, ExceptionParam)); end;\n"
     "end.",
     "bad input\nhost exception\nlate 99\nException: from the library\nException: \n",
     ""},
    {"sets of characters",
     {"TChars = set of Char"},
     {"procedure SwapCase(S: TChars; var V: TChars);", "function HighChars: TChars;"},
     [](TScExec* Exec) {
       REG("SWAPCASE", SwapCase);
       REG("HIGHCHARS", HighChars);
     },
     "var v: TChars;\n"
     "begin\n"
     "  v := ['z'];\n"
     "  SwapCase(['a', 'q', '\xE8', '\xFF'], v);\n"
     "  if ('A' in v) and ('Q' in v) and not ('a' in v) and ('\xFF' in v) then WriteLn('swapped');\n"
     "  v := HighChars;\n"
     "  if ('\xE8' in v) and ('\xFF' in v) and not ('a' in v) then WriteLn('high');\n"
     "end.",
     "swapped\nhigh\n",
     "chars aq\xE8\xFF / z;"},
    // A call refused before the routine runs says which argument, what it
    // is and what the routine takes; a call on no object says why there is
    // none, and a freed object is not Assigned.
    {"refusals",
     {},
     {"function CountVariants(const A: array of Variant): Integer;", "function VariantSeen(V: Variant): Variant;",
      "function NameOf(C: TComponent): string;"},
     [](TScExec* Exec) {
       // Items are counted from 1, so c in [1, 'a', c] is item 3. "First" is printed because
       // NameOf(c) completes before VariantSeen is refused on the same line. The variable gone
       // gives one message while nil and another after Free, and the last call shows that the
       // routine refused at the start still works with proper items.
       REG("COUNTVARIANTS", CountVariants);
       REG("VARIANTSEEN", VariantSeen);
       REG("NAMEOF", NameOf);
     },
     "var c, gone: TComponent; o: TObject; n: Integer; v: Variant;\n"
     "begin\n"
     "  c := NewComponent('First');\n"
     "  try n := CountVariants([1, 'a', c]); except WriteLn(ExceptionParam); end;\n"
     "  try v := VariantSeen(c); except WriteLn(ExceptionParam); end;\n"
     "  o := TObject.Create;\n"
     "  try WriteLn(NameOf(TComponent(o))); except WriteLn(ExceptionParam); end;\n"
     "  o.Free;\n"
     "  try WriteLn(NameOf(c)); v := VariantSeen(c); except WriteLn(ExceptionParam); end;\n"
     "  try WriteLn(gone.Name); except WriteLn(ExceptionParam); end;\n"
     "  gone := TComponent.Create(nil);\n"
     "  if Assigned(gone) then WriteLn('assigned');\n"
     "  gone.Free;\n"
     "  if not Assigned(gone) then WriteLn('freed: not assigned');\n"
     "  try WriteLn(gone.Name); except WriteLn(ExceptionParam); end;\n"
     "  try WriteLn(IntToStr(gone.ComponentCount)); except WriteLn(ExceptionParam); end;\n"
     "  WriteLn(IntToStr(CountVariants([1, 'a'])));\n"
     "end.",
     "Argument 1, item 3, is an object of class TComponent; the parameter takes an array of Variant: pass an "
     "object as ObjectRef(o).\n"
     "Argument 1 is an object of class TComponent; the parameter takes a Variant: pass an object as ObjectRef(o).\n"
     "The object of class TObject is not a TComponent.\n"
     "First\nArgument 1 is an object of class TComponent; the parameter takes a Variant: pass an object as "
     "ObjectRef(o).\n"
     "The object is nil.\n"
     "assigned\nfreed: not assigned\n"
     "The object was freed.\nThe object was freed.\n"
     "2\n",
     ""},
};

#undef REG

class BridgeScripts : public ::testing::TestWithParam<TBridgeCase> {
 protected:
  // Both globals would otherwise carry over into the next case. Swap takes Components.front(),
  // which has to be the first component of its own script.
  void TearDown() override {
    Kept = TNotifyEvent();
    Components.clear();
  }
};

// Declares what every case shares and the case's own types and routines.
void DeclareCase(TScPascalCompiler* C, const TBridgeCase& Case) {
  C->AddFunctionDecl("procedure WriteLn(s: string);");
  // The standard classes come before the declarations below, because NewComponent and several
  // cases name TComponent or TObject.
  ScCompileImportStd(C);
  for (const char* decl :
       {"procedure SeeCardinal(V: Cardinal);", "procedure SeeWord(V: Word);", "procedure SeeInteger(V: Integer);",
        "procedure SeeInt64(V: Int64);", "procedure SeeExtended(V: Extended);", "procedure SeeWide(V: WideString);",
        "function NewComponent(Name: string): TComponent;"})
    C->AddNativeFunctionDecl(decl);
  for (const char* type : Case.Types) {
    const std::string t(type);
    // Every entry needs the separator " = ", whose three characters explain the + 3: "TColors =
    // set of TColor" splits into "TColors" and "set of TColor". Types are added in table order, so
    // TColor has to come before TColors.
    const std::size_t eq = t.find(" = ");
    C->AddTypeFromText(t.substr(0, eq), t.substr(eq + 3));
  }
  // Comes after the types, since the routines' parameters name them.
  for (const char* decl : Case.Decls) C->AddNativeFunctionDecl(decl);
}

TEST_P(BridgeScripts, ValuesCrossBothWays) {
  const TBridgeCase& tc = GetParam();
  TScRuntimeClassImporter importer;
  ScRuntimeImportStd(&importer);
  Log.clear();
  const TScriptRun r = RunScript(
      tc.Script,
      [&](TScPascalCompiler& C) {
        // The compiler asks for units by name. The declarations are added for SYSTEM alone; other
        // names are accepted without adding anything.
        C.OnUses = [&](TScPascalCompiler* Sender, const std::string& Unit) {
          if (Unit == "SYSTEM") DeclareCase(Sender, tc);
          return true;
        };
      },
      [&](TScExec& Exec) {
        ScInstallClassImporter(&Exec, &importer);
        RegisterLoggers(&Exec);
        tc.Register(&Exec);
      });
  // Without bytecode there is nothing left to compare, so this check stops the test. The ones
  // after it don't, so that a failing case shows its error, output and host log together.
  ASSERT_TRUE(r.Compiled) << r.Messages;
  EXPECT_TRUE(r.Ran) << r.ErrorText << "\noutput: " << r.Output << "\nlog: " << Log;
  EXPECT_TRUE(r.ErrorText.empty()) << r.ErrorText;
  EXPECT_EQ(r.Output, tc.Output);
  EXPECT_EQ(Log, tc.HostLog);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BridgeScripts, ::testing::ValuesIn(BridgeCases),
                         [](const ::testing::TestParamInfo<TBridgeCase>& I) {
                           // GoogleTest takes no spaces in the name of a parameterised test, so
                           // only letters and digits are kept: "Int64 and reals" becomes
                           // "Int64andreals".
                           std::string n;
                           for (const char* p = I.param.Name; *p; ++p)
                             if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                               n += *p;
                           return n;
                         });

// A script compiled against the shared declarations, loaded into an
// interpreter that outlives its run.
struct TLoadedScript {
  // Declared before Exec and therefore destroyed after it, as the interpreter is given this
  // importer's address.
  TScRuntimeClassImporter Importer;
  // Held by pointer so that a test can destroy the interpreter while the events taken from it are
  // still around.
  std::unique_ptr<TScExec> Exec = std::make_unique<TScExec>();
  std::string Output;

  // Compiles, registers and loads, but leaves running the script to the test. The checks are
  // EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
  // The interpreter keeps addresses of Importer and Output, so the object must stay where it was
  // built.
  explicit TLoadedScript(const char* Text) {
    const TBridgeCase& events = BridgeCases[10];  // procedure values
    TScPascalCompiler c;
    ScriptHost(c);
    c.OnUses = [&](TScPascalCompiler* Sender, const std::string& Unit) {
      if (Unit == "SYSTEM") DeclareCase(Sender, events);
      return true;
    };
    EXPECT_TRUE(c.CompileSource(Text)) << AllMessages(c);
    std::string bytecode;
    c.GetBytecode(bytecode);
    ScRuntimeImportStd(&Importer);
    ScInstallClassImporter(Exec.get(), &Importer);
    Exec->HostData = &Output;
    // WriteLn is registered by hand instead of through an ScNative wrapper. HostData, set just
    // before, carries the address of Output, where the tests look for the lines.
    Exec->RegisterNativeProc("WRITELN", ScWriteLnNative, 0, 0);
    RegisterLoggers(Exec.get());
    events.Register(Exec.get());
    // Must follow the registrations: loading binds the script's external routines by name and
    // fails when one can't be matched.
    EXPECT_TRUE(Exec->LoadBytecode(bytecode));
  }
};

}  // namespace

TEST(BridgeScriptEvents, TheHostFiresScriptHandlersAfterTheRunAndNotAfterTheInterpreter) {
  // The fixture takes its types and routines from this row by number. If the table is reordered,
  // the test stops here with a clear message.
  ASSERT_STREQ(BridgeCases[10].Name, "procedure values");
  Log.clear();
  TLoadedScript s(
      "var count: Integer;\n"
      "procedure Clicked(Sender: TObject);\n"
      "begin\n"
      "  count := count + 1;\n"
      "  WriteLn(TComponent(Sender).Name + ' ' + inttostr(count));\n"
      "  if count = 3 then RaiseException(erCustomError, 'third click refused');\n"
      "end;\n"
      "begin\n"
      "  Keep(@Clicked);\n"
      "end.");
  // The main block does no more than hand over the handler, so the output is still empty after the
  // run. What appears later comes from the host's own calls.
  ASSERT_TRUE(s.Exec->RunLoop()) << ScErrorText(s.Exec->ExceptionCode, s.Exec->ExceptionParam);
  ASSERT_TRUE(Kept.Assigned());
  EXPECT_EQ(s.Output, "");
  TComponent button(nullptr);
  button.SetName("Button");
  Kept(&button);
  Kept(&button);
  EXPECT_EQ(s.Output, "Button 1\nButton 2\n");
  try {
    // The third call brings count to 3. WriteLn stands before RaiseException in the handler, so
    // "Button 3" is printed although the call throws, and the next call carries on with 4.
    Kept(&button);
    ADD_FAILURE() << "a script error reaches the host";
  } catch (const EScException& e) {
    EXPECT_EQ(std::string(e.Message()), "third click refused");
    EXPECT_EQ(e.Exec, s.Exec.get());
  }
  Kept(&button);
  EXPECT_EQ(s.Output, "Button 1\nButton 2\nButton 3\nButton 4\n") << "the handler still runs after an error";

  // Destroys the interpreter while Kept still refers to its script procedure. The event notices
  // this and raises EScException instead of running.
  s.Exec.reset();
  EXPECT_THROW(Kept(&button), EScException) << "the interpreter is gone";
  // A plain TEST has no TearDown of the fixture, so the globals are emptied by hand.
  Kept = TNotifyEvent();
  Components.clear();
}

namespace qn {
// The C++ signatures have to agree with the texts given to AddTypeFromText in the test below: a
// non-const reference stands for a var parameter, and const std::string& for a string passed by
// value.
QN_EVENT_TYPE(TScriptCloseEvent, void(TObject* Sender, bool& CanClose));
QN_EVENT_TYPE(TScriptTextEvent, std::string(const std::string& S, std::int32_t& N, double F));
}  // namespace qn

namespace {

TScriptCloseEvent KeptClose;
TScriptTextEvent KeptText;
void KeepClose(TScriptCloseEvent E) { KeptClose = E; }
void KeepText(TScriptTextEvent E) { KeptText = E; }

}  // namespace

// Handlers with var parameters and a result: what the script writes comes
// back to the host code that fired the event.
TEST(BridgeScriptEvents, VarParametersAndResultsReturnToTheHost) {
  // Lives outside the inner block, so it is still there when the interpreter that uses it is
  // destroyed.
  TScRuntimeClassImporter importer;
  ScRuntimeImportStd(&importer);
  const char* text =
      "var closes: Integer;\n"
      "function Texts(S: string; var N: Integer; F: Double): string;\n"
      "begin\n"
      "  N := N + Round(F * 4);\n"
      "  Result := S + S;\n"
      "end;\n"
      "procedure CloseQuery(Sender: TObject; var CanClose: Boolean);\n"
      "begin\n"
      "  closes := closes + 1;\n"
      "  CanClose := closes > 1;\n"
      "end;\n"
      "begin\n"
      "  KeepClose(@CloseQuery);\n"
      "  KeepText(@Texts);\n"
      "end.";
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit != "SYSTEM") return true;
    ScCompileImportStd(Sender);
    Sender->AddTypeFromText("TScriptCloseEvent", "procedure(Sender: TObject; var CanClose: Boolean)");
    Sender->AddTypeFromText("TScriptTextEvent", "function(S: string; var N: Integer; F: Double): string");
    Sender->AddNativeFunctionDecl("procedure KeepClose(E: TScriptCloseEvent);");
    Sender->AddNativeFunctionDecl("procedure KeepText(E: TScriptTextEvent);");
    return true;
  };
  ASSERT_TRUE(c.CompileSource(text)) << AllMessages(c);
  std::string bytecode;
  c.GetBytecode(bytecode);
  {
    // The block ends the interpreter's life before the last checks, while KeptClose and KeptText
    // keep the events.
    TScExec exec;
    ScInstallClassImporter(&exec, &importer);
    ASSERT_TRUE(ScRegisterNativeFunction(&exec, &ScNative<&KeepClose>, "KEEPCLOSE", ccRegister));
    ASSERT_TRUE(ScRegisterNativeFunction(&exec, &ScNative<&KeepText>, "KEEPTEXT", ccRegister));
    ASSERT_TRUE(exec.LoadBytecode(bytecode)) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
    ASSERT_TRUE(exec.RunLoop()) << ScErrorText(exec.ExceptionCode, exec.ExceptionParam);
    ASSERT_TRUE(KeptClose.Assigned());
    ASSERT_TRUE(KeptText.Assigned());
    bool canClose = true;
    // The handler answers closes > 1. The first call turns true into false and the second, with
    // closes at 2, turns false into true, so in both the value seen afterwards must have come from
    // the script.
    KeptClose(nullptr, canClose);
    EXPECT_FALSE(canClose);
    KeptClose(nullptr, canClose);
    EXPECT_TRUE(canClose);
    // N becomes 40 + Round(0.5 * 4) = 42 and the result is the text doubled, so one call covers a
    // string, a var Integer, a Double and a function result.
    std::int32_t n = 40;
    EXPECT_EQ(KeptText("ab", n, 0.5), "abab");
    EXPECT_EQ(n, 42);
  }
  // Starts as false on purpose of the check below: a handler that still ran would be at its third
  // call and would set it to true.
  bool canClose = false;
  EXPECT_THROW(KeptClose(nullptr, canClose), EScException);
  EXPECT_FALSE(canClose) << "nothing is touched once the interpreter is gone";
  KeptClose = TScriptCloseEvent();
  KeptText = TScriptTextEvent();
}

// The declaration the compiler wrote is checked against the routine when the
// bytecode is loaded: a by-value parameter where the routine takes var is
// refused by name, before anything runs.
TEST(BridgeScriptDeclarations, ADeclarationThatDisagreesWithTheRoutineIsNotBound) {
  TScPascalCompiler c;
  ScriptHost(c);
  c.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
    if (Unit == "SYSTEM") Sender->AddNativeFunctionDecl("procedure GrowInts(A: array of Integer);");
    return true;
  };
  ASSERT_TRUE(c.CompileSource("var a: array of Integer;\nbegin GrowInts(a); end.")) << AllMessages(c);
  std::string bytecode;
  c.GetBytecode(bytecode);
  TScExec exec;
  // Registration succeeds, as the routine is not compared with any declaration yet. The
  // disagreement comes to light in LoadBytecode.
  ASSERT_TRUE(ScRegisterNativeFunction(&exec, &ScNative<&GrowInts>, "GROWINTS", ccRegister));
  Log.clear();
  EXPECT_FALSE(exec.LoadBytecode(bytecode));
  EXPECT_EQ(exec.ExceptionCode, erCannotImport);
  EXPECT_EQ(exec.ExceptionParam, "GROWINTS");
  // GrowInts writes its log entry before it does anything else, so an empty log shows that it was
  // not entered.
  EXPECT_EQ(Log, "");
}

// The code of array arguments to natives: a static array given by value goes
// by its address (the interpreter copies no static array); a dynamic array
// is still copied into a temporary of the parameter's type.
TEST(BridgeScriptDeclarations, ArrayArgumentsOfNativesByteForByte) {
  // Declares one routine with an open array parameter and one with a static array type, so the
  // same variable can be passed to both.
  const auto natives = [](TScPascalCompiler& C) {
    C.OnUses = [](TScPascalCompiler* Sender, const std::string& Unit) {
      if (Unit != "SYSTEM") return true;
      Sender->AddTypeFromText("TTriple", "array[0..2] of Integer");
      Sender->AddNativeFunctionDecl("procedure SumOpen(const A: array of Integer);");
      Sender->AddNativeFunctionDecl("procedure SumTriple(T: TTriple);");
      return true;
    };
  };
  // The number at the start of a listing line is the byte offset of the instruction. PUSHTYPE and
  // CALL take 5 bytes, SETPTR and ASSIGN 11 and POP 1, so a change in the length of one
  // instruction shifts the lines after it.
  struct TShape {
    const char* Script;
    const char* Listing;
  };
  // t17 is the pointer type, t16 the open array type.
  const TShape shapes[] = {
      {"var t: TTriple; begin SumOpen(t); SumTriple(t); end.",
       "  0: PUSHTYPE t17\n"
       "  5: SETPTR L0, G0\n"
       "  16: CALL 1\n"
       "  21: POP\n"
       "  22: PUSHTYPE t17\n"
       "  27: SETPTR L0, G0\n"
       "  38: CALL 2\n"
       "  43: POP\n"
       "  44: RET\n"},
      {"var d: array of Integer; begin SumOpen(d); end.",
       "  0: PUSHTYPE t16\n"
       "  5: ASSIGN L0, G0\n"
       "  16: CALL 1\n"
       "  21: POP\n"
       "  22: RET\n"},
  };
  for (const TShape& s : shapes) EXPECT_EQ(CodeListing(s.Script, 0, natives), s.Listing) << s.Script;
}
