// The "PREPROCESS" scanner and its replacement rule; see qnHtmlPreprocess.h.
#include "qn/gui/forms/qnHtmlPreprocess.h"

#include "qn/common/qnCommon_Texts.h"

namespace qn {

// Cuts a page into plain text and whole elements in one forward pass, without copying, so the
// pieces are valid just as long as the scanned text; a second function maps an element's name to
// its replacement.
std::vector<TQnPreprocessPiece> qnSplitPreprocess(std::string_view Html) {
  static constexpr std::string_view kOpen = "<PREPROCESS";
  static constexpr std::string_view kClose = "</PREPROCESS>";
  std::vector<TQnPreprocessPiece> Pieces;
  size_t From = 0;
  for (;;) {
    const size_t Open = Html.find(kOpen, From);
    if (Open == std::string_view::npos) break;
    const size_t Close = Html.find(kClose, Open);
    if (Close == std::string_view::npos) break;
    // Adjacent elements leave no empty text piece between them.
    if (Open > From) Pieces.push_back({Html.substr(From, Open - From), false});
    const size_t End = Close + kClose.size();
    Pieces.push_back({Html.substr(Open, End - Open), true});
    From = End;
  }
  if (From < Html.size()) Pieces.push_back({Html.substr(From), false});
  return Pieces;
}

TQnPreprocessCall qnPreprocessCallOf(const std::string& Name) {
  const std::string N = qnTrim(Name);
  if (N.empty()) return {};
  if (qnSameText(N, "inlinegraph")) return {TQnPreprocessKind::InlineGraph, {}};
  // "self.total" becomes Id "total", while plain "total" becomes "total.qns".
  if (N.size() >= 5 && qnSameText(N.substr(0, 5), "SELF.")) return {TQnPreprocessKind::Script, N.substr(5)};
  return {TQnPreprocessKind::Script, N + ".qns"};
}

}  // namespace qn
