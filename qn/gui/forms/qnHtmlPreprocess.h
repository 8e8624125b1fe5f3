// The scanner of "PREPROCESS" elements in a form's transformed page, and the
// rule that tells what such an element is replaced by. Both are pure: the
// form frame (qnHtmlFormFrames) parses each element, runs the form script or
// the inline graph and joins the page; the fuzz target drives them alone.
//
// The page text is outside data (a style sheet's output over a document a
// server wrote), so the scanner reads it in one pass, bounded by its length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn {

// A piece of a page: plain text, or one whole element from "<PREPROCESS"
// (letter case as written) up to and including the first "</PREPROCESS>"
// after it. The pieces view the scanned text.
struct TQnPreprocessPiece {
  std::string_view Text;
  bool Element = false;
};

// The page in order; joined, the pieces give Html back. An opening without
// its closing tag, and all that follows it, is plain text.
std::vector<TQnPreprocessPiece> qnSplitPreprocess(std::string_view Html);

// What an element whose "name" attribute is Name (trimmed) is replaced by.
enum class TQnPreprocessKind {
  Nothing,      // no name: the element vanishes
  InlineGraph,  // "inlinegraph", any letter case: the graph's image tag
  Script,       // the form script's "On_Form_Preprocess" with Id
};

struct TQnPreprocessCall {
  TQnPreprocessKind Kind = TQnPreprocessKind::Nothing;
  std::string Id;  // for Script: Name without "SELF." (any letter case), or Name + ".qns"
};

TQnPreprocessCall qnPreprocessCallOf(const std::string& Name);

}  // namespace qn
