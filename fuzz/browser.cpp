// What a browser page sends its frame: the parts of the input (cut at zero
// bytes) are two messages of the page's script (snapshots, deltas, call
// results) applied one after the other to a mirror that already holds a
// small page, and a question URL. The mirror must stay whole: every parent
// before its child, every read inside its elements.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "qn/gui/browser/qnHtmlMirror.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  qn::TQnPageMirror mirror;
  mirror.ApplyMessage(
      R"({"k":"s","doc":"D","p":1,"a":0,"rs":"complete","act":2,"e":["html","head","body","div","span"],)"
      R"("pa":[-1,0,0,2,3],"at":[[],[],[],["id","d"],["qnfield","f"]],"t":[[4,"x"]]})");
  for (std::size_t part = 0; part < 2; ++part) {
    const std::string message = input.Part(part);
    const qn::TQnPageMirror::TMessageInfo info = mirror.ApplyMessage(message, "OLD");
    (void)info;
    for (int i = 0; i < mirror.Count(); ++i) {
      const qn::TQnMirrorElement* e = mirror.Element(i);
      if (e->Parent >= i || e->Parent < -1) __builtin_trap();
      mirror.Attr(i, "qnfield");
      mirror.IsInside(i, mirror.BodyIndex());
    }
  }
  // The frame's own writes on whatever the page made of the mirror.
  if (mirror.Count() > 1) {
    const int target = static_cast<int>(Size % static_cast<std::size_t>(mirror.Count()));
    mirror.Apply({qn::TQnPageOp::opSetAttr, target, "Class", "c", {}});
    mirror.Apply({qn::TQnPageOp::opSetText, target, {}, "t", {}});
    for (int i = 0; i < mirror.Count(); ++i)
      if (mirror.Parent(i) >= i) __builtin_trap();
    if (mirror.ActiveIndex() >= mirror.Count()) __builtin_trap();
  }
  qn::TQnHtmlQuestion question;
  qn::qnParseHtmlQuestion(input.Part(2), question);
  std::string ops = qn::qnPageOpsJson(1, {{qn::TQnPageOp::opSetAttr, 1, input.Part(0), input.Part(1), {}}});
  (void)ops;
  return 0;
}
