// The page mirror and the readers of the shim's messages and questions; see
// qnHtmlMirror.h.
#include "qn/gui/browser/qnHtmlMirror.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include "platform/rtl/rtlCodePage.h"

namespace qn {

namespace {

// Page text arrives as UTF-16, while the mirror and the frame's code work in code page 1250. This
// and Utf are the only crossings between the two in this code, so every string taken from JSON
// goes through here.
std::string Cp(const QString& S) {
  return qnUtf16ToCp1250(std::u16string_view(reinterpret_cast<const char16_t*>(S.utf16()), S.size()));
}

QString Utf(const std::string& S) { return QString::fromStdU16String(qnCp1250ToUtf16(S)); }

std::string Lower(std::string S) {
  for (char& c : S) c = qnLowerChar(c);
  return S;
}

std::string Upper(std::string S) {
  for (char& c : S) c = qnUpperChar(c);
  return S;
}

// An integer that fits 32 bits, else Default.
int Int(const QJsonValue& V, int Default) {
  if (!V.isDouble()) return Default;
  const double D = V.toDouble();
  // Written as a negated range so that NaN, which fails every comparison, also ends in Default;
  // the cast below is undefined for a value outside int.
  if (!(D >= -2147483648.0 && D <= 2147483647.0)) return Default;
  return static_cast<int>(D);
}

// Reads sequence numbers, acknowledgements and call ids. JSON numbers are doubles, exact for whole
// numbers up to 2^53, and the limit of 9.0e15 lies just under that. A missing, negative or larger
// value reads as 0.
int64_t Int64(const QJsonValue& V) {
  if (!V.isDouble()) return 0;
  const double D = V.toDouble();
  if (!(D >= 0 && D <= 9.0e15)) return 0;
  return static_cast<int64_t>(D);
}

// Reads a whole-page snapshot into Elements; false when it does not hold
// together.
bool ReadElements(const QJsonObject& S, std::vector<TQnMirrorElement>& Elements) {
  const QJsonArray Tags = S.value("e").toArray();
  const QJsonArray Parents = S.value("pa").toArray();
  const QJsonArray Attrs = S.value("at").toArray();
  const int N = static_cast<int>(Tags.size());
  // The three arrays run in parallel, one entry per element, so they must agree in length. Three
  // missing arrays give N = 0, which is accepted as a page without elements.
  if (N > kQnMirrorMaxElements || Parents.size() != N || Attrs.size() != N) return false;
  Elements.assign(N, {});
  for (int i = 0; i < N; ++i) {
    TQnMirrorElement& E = Elements[i];
    if (!Tags[i].isString()) return false;
    E.Tag = Upper(Cp(Tags[i].toString()));
    // The default -2 makes a parent that is not a number fail the check below, whereas -1 is
    // accepted as "no parent".
    E.Parent = Int(Parents[i], -2);
    // Parents stand before their children: a page that says otherwise is
    // not believed.
    if (E.Parent < -1 || E.Parent >= i) return false;
    const QJsonArray A = Attrs[i].toArray();
    // Attributes come as a flat list of name, value, name, value: six entries are three
    // attributes, and an odd count is refused.
    if (A.size() % 2 != 0 || A.size() / 2 > kQnMirrorMaxAttributes) return false;
    E.Attrs.reserve(A.size() / 2);
    for (qsizetype k = 0; k + 1 < A.size(); k += 2) {
      if (!A[k].isString() || !A[k + 1].isString()) return false;
      E.Attrs.emplace_back(Lower(Cp(A[k].toString())), Cp(A[k + 1].toString()));
    }
  }
  // Control values come sparsely as [index, value, checked], so elements not listed keep HasValue
  // false. The checked mark may be a boolean or a non-zero number.
  for (const QJsonValue& V : S.value("v").toArray()) {
    const QJsonArray A = V.toArray();
    const int I = Int(A.at(0), -1);
    if (I < 0 || I >= N || !A.at(1).isString()) return false;
    Elements[I].HasValue = true;
    Elements[I].Value = Cp(A.at(1).toString());
    Elements[I].Checked = A.at(2).toBool() || Int(A.at(2), 0) != 0;
  }
  for (const QJsonValue& V : S.value("t").toArray()) {
    const QJsonArray A = V.toArray();
    const int I = Int(A.at(0), -1);
    if (I < 0 || I >= N || !A.at(1).isString()) return false;
    Elements[I].HasText = true;
    Elements[I].Text = Cp(A.at(1).toString());
  }
  return true;
}

// Names are compared and stored in lower case, as ReadElements stores them, which lets the lookups
// use plain equality. At the attribute limit a new name is dropped, but an existing one can still
// be changed.
void SetAttr(TQnMirrorElement& E, const std::string& Name, const std::string& Value) {
  const std::string L = Lower(Name);
  for (auto& [N, V] : E.Attrs)
    if (N == L) {
      V = Value;
      return;
    }
  if (E.Attrs.size() < static_cast<size_t>(kQnMirrorMaxAttributes)) E.Attrs.emplace_back(L, Value);
}

void RemoveAttr(TQnMirrorElement& E, const std::string& Name) {
  const std::string L = Lower(Name);
  std::erase_if(E.Attrs, [&](const auto& A) { return A.first == L; });
}

}  // namespace

void TQnPageMirror::Clear() {
  FElements.clear();
  FDoc.clear();
  FReadyState.clear();
  FBodyBackground.clear();
  FActive = -1;
  FScrollX = FScrollY = 0;
  FPageSeq = 0;
  FActiveSeq = 0;
}

// Info.Kind is set only at the end of each accepted branch, so an early return leaves it at its
// initial value while Doc, PageSeq and Ack may already be filled in for the caller.
TQnPageMirror::TMessageInfo TQnPageMirror::ApplyMessage(std::string_view Json, const std::string& RefusedDoc) {
  TMessageInfo Info;
  QJsonParseError Error{};
  const QJsonDocument D = QJsonDocument::fromJson(QByteArray(Json.data(), static_cast<qsizetype>(Json.size())), &Error);
  if (Error.error != QJsonParseError::NoError || !D.isObject()) return Info;
  const QJsonObject M = D.object();
  const QString K = M.value("k").toString();
  Info.Doc = Cp(M.value("doc").toString());
  Info.PageSeq = Int64(M.value("p"));
  Info.Ack = Int64(M.value("a"));
  // A message without a document name, or from the document the caller refuses, must not touch the
  // mirror; its header fields are still reported.
  if (Info.Doc.empty() || Info.Doc == RefusedDoc) return Info;

  // The snapshot: of its own, or inside the result of a call.
  QJsonObject S;
  if (K == "s") S = M;
  else if (K == "r" && M.value("s").isObject()) S = M.value("s").toObject();
  if (!S.isEmpty()) {
    // Read into a local list first: a snapshot that fails halfway leaves the previous page whole.
    std::vector<TQnMirrorElement> Elements;
    if (!ReadElements(S, Elements)) return Info;
    FElements = std::move(Elements);
    FDoc = Info.Doc;
    FReadyState = Cp(S.value("rs").toString());
    // Checked after FElements was replaced, because the index refers to the new page's elements.
    FActive = Int(S.value("act"), -1);
    if (!Valid(FActive)) FActive = -1;
    FActiveSeq = Info.PageSeq;
    FScrollX = Int(S.value("sx"), 0);
    FScrollY = Int(S.value("sy"), 0);
    FBodyBackground = Cp(S.value("bg").toString());
    Info.HasSnapshot = true;
  }
  // Only ever raised here, so a message with a lower number does not turn the counter back; Clear
  // resets it.
  if (Info.PageSeq > FPageSeq) FPageSeq = Info.PageSeq;

  if (K == "s") {
    Info.Kind = pmSnapshot;
  } else if (K == "r") {
    Info.Kind = pmResult;
    Info.CallId = Int64(M.value("id"));
    const QJsonValue V = M.value("v");
    // A JSON document holds an array or an object at its top, not a bare value, so the value is
    // wrapped: 5 becomes "[5]" and is cut back to "5". A missing value turns into null inside the
    // array.
    const QJsonArray Wrapped{V};
    const QByteArray Text = QJsonDocument(Wrapped).toJson(QJsonDocument::Compact);
    // "[" + value + "]" without the brackets.
    Info.ResultJson = Text.size() >= 2 ? Text.mid(1, Text.size() - 2).toStdString() : "null";
  } else if (K == "d") {
    if (Info.Doc != FDoc) return Info;  // a delta of a document gone meanwhile
    // Check every op first, so that a bad one changes nothing.
    const QJsonArray Ops = M.value("o").toArray();
    for (const QJsonValue& OV : Ops) {
      const QJsonArray O = OV.toArray();
      const QString T = O.at(0).toString();
      if (T == "a" || T == "v" || T == "t") {
        // These three write to an element in the second pass without another check, so the index
        // has to be good here. An "act" with a bad index is let through, as it simply means no
        // active element.
        if (!Valid(Int(O.at(1), -1))) return Info;
      } else if (T != "act" && T != "sc" && T != "rs" && T != "bg") {
        return Info;
      }
    }
    // No delta op adds or removes elements, so the indexes checked above stay valid throughout
    // this pass.
    for (const QJsonValue& OV : Ops) {
      const QJsonArray O = OV.toArray();
      const QString T = O.at(0).toString();
      const int I = Int(O.at(1), -1);
      if (T == "a") {
        // A string sets the attribute, also an empty one; anything else in its place, such as
        // null, removes it.
        if (O.at(3).isString()) SetAttr(FElements[I], Cp(O.at(2).toString()), Cp(O.at(3).toString()));
        else RemoveAttr(FElements[I], Cp(O.at(2).toString()));
      } else if (T == "v") {
        FElements[I].HasValue = true;
        FElements[I].Value = Cp(O.at(2).toString());
        FElements[I].Checked = O.at(3).toBool() || Int(O.at(3), 0) != 0;
      } else if (T == "t") {
        FElements[I].HasText = true;
        FElements[I].Text = Cp(O.at(2).toString());
      } else if (T == "act") {
        FActive = Valid(I) ? I : -1;
        FActiveSeq = Info.PageSeq;
      } else if (T == "sc") {
        FScrollX = Int(O.at(1), 0);
        FScrollY = Int(O.at(2), 0);
      } else if (T == "rs") {
        FReadyState = Cp(O.at(1).toString());
      } else if (T == "bg") {
        FBodyBackground = Cp(O.at(1).toString());
      }
    }
    Info.Kind = pmDelta;
  }
  return Info;
}

// Makes the program's own write visible in the mirror without waiting for the page to report it.
// Calls are skipped, since they carry no element state to mirror.
void TQnPageMirror::Apply(const TQnPageOp& Op) {
  if (Op.Kind == TQnPageOp::opCall || !Valid(Op.Index)) return;
  TQnMirrorElement& E = FElements[Op.Index];
  switch (Op.Kind) {
    case TQnPageOp::opSetAttr: SetAttr(E, Op.Name, Op.Value); break;
    case TQnPageOp::opRemoveAttr: RemoveAttr(E, Op.Name); break;
    case TQnPageOp::opSetText:
      // New text replaces everything inside the element, so its descendants leave the mirror
      // first. Only elements behind Op.Index are erased, which keeps that index valid.
      RemoveDescendants(Op.Index);
      FElements[Op.Index].HasText = true;
      FElements[Op.Index].Text = Op.Value;
      break;
    case TQnPageOp::opSetValue:
      E.HasValue = true;
      E.Value = Op.Value;
      break;
    case TQnPageOp::opSetChecked:
      E.HasValue = true;
      E.Checked = Op.Value == "1";
      break;
    case TQnPageOp::opSetStyle:
      // The body's background is the one style the mirror keeps; other style writes leave it
      // unchanged.
      if (Op.Index == BodyIndex() && Lower(Op.Name) == "backgroundcolor") FBodyBackground = Op.Value;
      break;
    case TQnPageOp::opCall: break;
  }
}

// Descendants stand directly behind their element, so they form one block up to End. Example: with
// 3 and 4 inside element 2 and 5 outside it, End is 5 and Removed is 2; the old 6, a child of 5,
// becomes 4 and its parent becomes 3. Indexes held from before the call are stale if they lay
// behind Index.
void TQnPageMirror::RemoveDescendants(int Index) {
  int End = Index + 1;
  while (End < Count() && IsInside(End, Index)) ++End;
  const int Removed = End - Index - 1;
  if (Removed == 0) return;
  FElements.erase(FElements.begin() + Index + 1, FElements.begin() + End);
  for (int i = Index + 1; i < Count(); ++i)
    if (FElements[i].Parent >= End) FElements[i].Parent -= Removed;
  // An active element that was removed hands its place to the element that contained it; one
  // behind the block shifts with its element.
  if (FActive > Index && FActive < End) FActive = Index;
  else if (FActive >= End) FActive -= Removed;
}

// Found tells a missing attribute from an empty one, as both return an empty string.
std::string TQnPageMirror::Attr(int Index, std::string_view Name, bool* Found) const {
  if (Found) *Found = false;
  if (!Valid(Index)) return {};
  const std::string L = Lower(std::string(Name));
  for (const auto& [N, V] : FElements[Index].Attrs)
    if (N == L) {
      if (Found) *Found = true;
      return V;
    }
  return {};
}

int TQnPageMirror::BodyIndex() const {
  for (int i = 0; i < Count(); ++i)
    if (FElements[i].Tag == "BODY") return i;
  return -1;
}

// An element counts as inside itself. The climb ends because each parent index is lower than its
// child's, and a root's -1 is below any valid Ancestor.
bool TQnPageMirror::IsInside(int Index, int Ancestor) const {
  if (!Valid(Index) || !Valid(Ancestor)) return false;
  while (Index > Ancestor) Index = FElements[Index].Parent;
  return Index == Ancestor;
}

// ---------------------------------------------------------------------------

bool qnParseHtmlQuestion(std::string_view Url, TQnHtmlQuestion& Q) {
  // Reset first, so nothing of an earlier question remains. A refusal further down can still leave
  // some fields filled: Q counts only when the result is true.
  Q = {};
  const std::string Scheme = std::string(kQnQuestionScheme) + ":";
  if (Url.substr(0, Scheme.size()) != Scheme) return false;
  const size_t Mark = Url.find('?');
  if (Mark == std::string_view::npos) return false;
  // Everything after the first question mark is percent-encoded JSON.
  const std::string_view Encoded = Url.substr(Mark + 1);
  const QByteArray Json = QByteArray::fromPercentEncoding(QByteArray(Encoded.data(), static_cast<qsizetype>(Encoded.size())));
  QJsonParseError Error{};
  const QJsonDocument D = QJsonDocument::fromJson(Json, &Error);
  if (Error.error != QJsonParseError::NoError || !D.isObject()) return false;
  const QJsonObject O = D.object();
  Q.Token = Cp(O.value("tk").toString());
  Q.Type = Cp(O.value("ty").toString());
  if (Q.Token.empty() || Q.Type.empty()) return false;
  // Absent element indexes read as -1, which is never a valid element, while absent coordinates
  // and key codes read as 0.
  Q.Target = Int(O.value("i"), -1);
  Q.Related = Int(O.value("rel"), -1);
  Q.PageSeq = Int64(O.value("p"));
  Q.Ack = Int64(O.value("a"));
  Q.KeyCode = Int(O.value("kc"), 0);
  Q.AltKey = O.value("al").toBool();
  Q.CtrlKey = O.value("ct").toBool();
  Q.ShiftKey = O.value("sh").toBool();
  Q.OffsetX = Int(O.value("ox"), 0);
  Q.OffsetY = Int(O.value("oy"), 0);
  Q.ClientX = Int(O.value("cx"), 0);
  Q.ClientY = Int(O.value("cy"), 0);
  Q.Link = Cp(O.value("u").toString());
  Q.Pointer = Int(O.value("pt"), -1);
  Q.Active = Int(O.value("act"), -1);
  const QJsonArray Off = O.value("off").toArray();
  if (Off.size() > kQnMaxOffsetChain) return false;
  for (const QJsonValue& V : Off) {
    const QJsonArray A = V.toArray();
    // Each entry of the chain must have exactly five parts, and one bad entry refuses the whole
    // question.
    if (A.size() != 5) return false;
    Q.Offsets.push_back({Int(A[0], -1), Int(A[1], 0), Int(A[2], 0), Int(A[3], 0), Int(A[4], 0)});
  }
  return true;
}

std::string qnPageOpsJson(int64_t Seq, const std::vector<TQnPageOp>& Ops) {
  // Indexed by Op.Kind, so the order here must follow the enum's; a new kind needs its code at the
  // matching place.
  static const char* const Codes[] = {"a", "r", "t", "v", "k", "st", "c"};
  QJsonArray List;
  for (const TQnPageOp& Op : Ops) {
    QJsonArray O{QString::fromLatin1(Codes[Op.Kind]), Op.Index};
    // A call carries its name and then its arguments, all as strings: attaching the events gives
    // ["c",0,"attach","-1","1"].
    if (Op.Kind == TQnPageOp::opCall) {
      O.append(Utf(Op.Name));
      for (const std::string& A : Op.Args) O.append(Utf(A));
    } else {
      // The page reads the parts by position: attribute and style writes send name and value, a
      // removal only the name, and text, value and checked writes only the value.
      if (Op.Kind == TQnPageOp::opSetAttr || Op.Kind == TQnPageOp::opRemoveAttr || Op.Kind == TQnPageOp::opSetStyle)
        O.append(Utf(Op.Name));
      if (Op.Kind != TQnPageOp::opRemoveAttr) O.append(Utf(Op.Value));
    }
    List.append(O);
  }
  QJsonObject Batch{{"s", static_cast<double>(Seq)}, {"o", List}};
  return QJsonDocument(Batch).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace qn
