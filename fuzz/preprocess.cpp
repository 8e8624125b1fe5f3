// The "PREPROCESS" elements of a form's page: the whole input is the page
// text a style sheet wrote. The scanner must give the text back piece by
// piece, each element whole from its opening to its first closing tag; each
// element is then read as the form frame reads it (an XML document of its
// own) and its "name" turned into the replacement's kind.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/qnFuzzSupport.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/forms/qnHtmlPreprocess.h"

namespace {

using qn::fuzz::qnFuzzCheck;

constexpr std::string_view kPreprocessFuzzOpen = "<PREPROCESS";
constexpr std::string_view kPreprocessFuzzClose = "</PREPROCESS>";

void PreprocessFuzzCheckCall(const std::string& Name) {
  const qn::TQnPreprocessCall call = qn::qnPreprocessCallOf(Name);
  const std::string trimmed = qn::qnTrim(Name);
  switch (call.Kind) {
    case qn::TQnPreprocessKind::Nothing:
      qnFuzzCheck(trimmed.empty(), "only an empty name replaces by nothing", trimmed);
      break;
    case qn::TQnPreprocessKind::InlineGraph:
      qnFuzzCheck(qn::qnSameText(trimmed, "inlinegraph"), "only inlinegraph is a graph", trimmed);
      break;
    case qn::TQnPreprocessKind::Script:
      qnFuzzCheck(!trimmed.empty(), "a script call has a name", trimmed);
      qnFuzzCheck(call.Id == trimmed + ".qns" || (trimmed.size() >= 5 && call.Id == trimmed.substr(5)),
                  "the id is the name after SELF. or the name with .qns", call.Id, trimmed);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view html(reinterpret_cast<const char*>(Data), Size);
  const auto pieces = qn::qnSplitPreprocess(html);
  std::string joined;
  bool lastPlain = false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const qn::TQnPreprocessPiece& piece = pieces[i];
    qnFuzzCheck(!piece.Text.empty(), "no piece is empty");
    qnFuzzCheck(piece.Text.data() == html.data() + joined.size(), "the pieces view the text in order");
    joined += piece.Text;
    if (!piece.Element) {
      qnFuzzCheck(!lastPlain, "plain text comes in one piece");
      lastPlain = true;
      // Plain text before an element holds no opening; the last piece may
      // hold one only without a closing tag after it.
      const size_t open = piece.Text.find(kPreprocessFuzzOpen);
      if (i + 1 < pieces.size()) qnFuzzCheck(open == std::string_view::npos, "an opening before an element", piece.Text);
      else if (open != std::string_view::npos)
        qnFuzzCheck(piece.Text.find(kPreprocessFuzzClose, open) == std::string_view::npos,
                    "an opening with its closing tag left as text", piece.Text);
      continue;
    }
    lastPlain = false;
    const std::string_view e = piece.Text;
    qnFuzzCheck(e.substr(0, kPreprocessFuzzOpen.size()) == kPreprocessFuzzOpen, "an element starts with its opening", e);
    qnFuzzCheck(e.size() >= kPreprocessFuzzClose.size() + 1 &&
                    e.find(kPreprocessFuzzClose) == e.size() - kPreprocessFuzzClose.size(),
                "an element ends at its first closing tag", e);
    // Read as the form frame reads it.
    try {
      qn::TQnDocument d(qn::qnNoOwner);
      d.SetXmlString("<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>" + std::string(e));
      d.DocAccessRoot();
      PreprocessFuzzCheckCall(d.Attrs("", "name"));
      d.DocRelease();
    } catch (const std::exception&) {
      // The frame shows the message in the element's place.
    }
  }
  qnFuzzCheck(joined == html, "the pieces give the text back", joined, html);
  return 0;
}
