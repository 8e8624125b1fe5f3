// The browser frame's copy of its page, and the readers of what the page's
// shim sends.
//
// The page lives in another process and answers only asynchronously, while
// the frame's users read it synchronously: so the frame keeps this mirror of
// the page's elements, in source order (the position of each element in the
// document's list of all elements). Per element it holds the tag, the
// parent, the attributes, the value and checked state of controls and the
// text of leaf elements and of elements that carry a field mark. Page-wide it
// holds the document's identity and ready state, the active element, the
// scroll position and the body's background colour.
//
// The mirror changes in three ways: a snapshot of the whole page replaces it,
// a delta from the page changes single values, and the frame's own writes
// change it at once (before they reach the page). Texts are code-page-1250
// here; the readers convert from the page's UTF-8 JSON.
//
// Every message from the page is outside data: the readers bound sizes and
// indexes, and refuse (answer false, mirror unchanged) a message that does
// not hold together. Parents always stand before their children, so the
// descendants of an element are the run of elements right after it.
//
// No Qt WebEngine here: the fuzz target drives these readers alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn {

// The most elements and attributes a snapshot may bring.
constexpr int kQnMirrorMaxElements = 2'000'000;
constexpr int kQnMirrorMaxAttributes = 4096;

struct TQnMirrorElement {
  std::string Tag;  // upper case
  int Parent = -1;
  // Attribute names in lower case, in the page's order.
  std::vector<std::pair<std::string, std::string>> Attrs;
  bool HasValue = false;  // a control: Value and Checked are its state
  std::string Value;
  bool Checked = false;
  bool HasText = false;  // Text is the element's text
  std::string Text;
};

// One write of the frame to its page, or a question to it (a call).
struct TQnPageOp {
  enum TKind : uint8_t {
    opSetAttr,     // Name := Value
    opRemoveAttr,  // Name
    opSetText,     // the element's text := Value (its child elements go)
    opSetValue,    // a control's value
    opSetChecked,  // a check box: Value "1" or "0"
    opSetStyle,    // style property Name := Value
    opCall,        // a call: Name says what, Args its arguments; Index its number
  };
  TKind Kind = opSetAttr;
  int Index = -1;
  std::string Name;
  std::string Value;
  std::vector<std::string> Args;
};

class TQnPageMirror {
 public:
  // --- readers of the page's messages (JSON, UTF-8)

  // What a message from the page was.
  enum TMessageKind { pmInvalid, pmSnapshot, pmDelta, pmResult };
  struct TMessageInfo {
    TMessageKind Kind = pmInvalid;
    std::string Doc;        // the document's identity
    int64_t PageSeq = 0;    // the page's message counter
    int64_t Ack = 0;        // the last batch of writes the page applied
    int64_t CallId = 0;     // pmResult: the call answered
    std::string ResultJson; // pmResult: the result value as JSON
    bool HasSnapshot = false;
  };
  // Reads one message; a snapshot (also one inside a result) replaces the
  // mirror and a delta changes it, both only when the whole message holds
  // together. Info.Kind is pmInvalid for a refused message.
  // A message of RefusedDoc (a document being replaced) is refused.
  TMessageInfo ApplyMessage(std::string_view Json, const std::string& RefusedDoc = {});

  // --- the frame's own changes
  void Apply(const TQnPageOp& Op);
  // Forgets the page (a new document is coming).
  void Clear();

  // --- reads
  int Count() const { return static_cast<int>(FElements.size()); }
  bool Valid(int Index) const { return Index >= 0 && Index < Count(); }
  const TQnMirrorElement* Element(int Index) const { return Valid(Index) ? &FElements[Index] : nullptr; }
  // Found is false when the element or the attribute is missing; Name in
  // any case.
  std::string Attr(int Index, std::string_view Name, bool* Found = nullptr) const;
  int Parent(int Index) const { return Valid(Index) ? FElements[Index].Parent : -1; }
  // The first BODY element; -1 when none.
  int BodyIndex() const;
  // Index is Ancestor or lies below it.
  bool IsInside(int Index, int Ancestor) const;

  const std::string& Doc() const { return FDoc; }
  const std::string& ReadyState() const { return FReadyState; }
  int ActiveIndex() const { return FActive; }
  int ScrollX() const { return FScrollX; }
  int ScrollY() const { return FScrollY; }
  const std::string& BodyBackground() const { return FBodyBackground; }
  int64_t PageSeq() const { return FPageSeq; }
  bool HasDocument() const { return !FDoc.empty(); }

  // Changes of the page-wide values made by the frame itself.
  void SetActiveIndex(int Index) { FActive = Index; }
  // The active element as the answer of a page call reported it, the
  // answer being the page's message Seq: taken unless a later message of
  // the page has reported the active element since (a call made while this
  // one waited may have moved the focus again, and its report came first).
  void TakeActiveAnswer(int Index, int64_t Seq) {
    if (Seq < FActiveSeq) return;
    FActive = Index;
    FActiveSeq = Seq;
  }
  void SetBodyBackground(const std::string& Color) { FBodyBackground = Color; }
  void SetScroll(int X, int Y) { FScrollX = X; FScrollY = Y; }

 private:
  void RemoveDescendants(int Index);
  std::vector<TQnMirrorElement> FElements;
  std::string FDoc, FReadyState, FBodyBackground;
  int FActive = -1, FScrollX = 0, FScrollY = 0;
  int64_t FPageSeq = 0;
  // The page's message that last reported the active element.
  int64_t FActiveSeq = 0;
};

// A question of the page (an event whose answer the page waits for), read
// from the URL the shim asks.
struct TQnHtmlQuestion {
  std::string Token;
  std::string Type;   // "click", "dblclick", "mouseup", "keypress", "focus", "jump", "res"
  int Target = -1;    // source index of the event's element
  int Related = -1;   // "focus": the element that loses the focus
  int64_t PageSeq = 0, Ack = 0;
  int KeyCode = 0;
  bool AltKey = false, CtrlKey = false, ShiftKey = false;
  int OffsetX = 0, OffsetY = 0;
  int ClientX = 0, ClientY = 0;  // the mouse in the page's window
  int Pointer = -1;   // the element under the mouse pointer
  std::string Link;   // "jump": the address of the link followed
  int Active = -1;    // the active element
  // The target and each element up its offsetParent chain: index, offsetLeft,
  // offsetTop, offsetWidth, offsetHeight.
  struct TOffsets {
    int Index = -1, Left = 0, Top = 0, Width = 0, Height = 0;
  };
  std::vector<TOffsets> Offsets;
};

// The scheme of the questions.
constexpr const char* kQnQuestionScheme = "qnq";
constexpr int kQnMaxOffsetChain = 256;

// Reads a question URL ("qnq:" ... "?" + the percent-encoded JSON); false
// when it is not one.
bool qnParseHtmlQuestion(std::string_view Url, TQnHtmlQuestion& Question);

// The JSON text (UTF-8) of a batch of ops for the shim: {"s":Seq,"o":[...]}.
std::string qnPageOpsJson(int64_t Seq, const std::vector<TQnPageOp>& Ops);

}  // namespace qn
