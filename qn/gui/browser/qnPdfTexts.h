// Texts drawn over the pages of a PDF file, as text: printing to a PDF file
// keeps the engine's own PDF of the page (whose text stays text to search
// and copy) and writes header and footer over it.
//
// The texts go in an incremental update appended to the file: each page
// gets a new version of its page object whose contents are its former
// contents wrapped in a saved graphics state, followed by the texts in the
// standard Helvetica font (not embedded) with the code page 1250 as its
// encoding. Nothing of the former file changes.
//
// The PDF is read as outside data: a file this cannot update (no classic
// cross-reference table, an earlier update, encryption, a page tree that does
// not hold together, more than kQnPdfMaxPages pages) is refused, never
// guessed at.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

constexpr int kQnPdfMaxPages = 10000;

// A text on a page: its baseline starts at X, Y (points from the page's
// bottom left corner), Size points high, Text in code page 1250.
struct TQnPdfText {
  double X = 0, Y = 0, Size = 9;
  std::string Text;
};

// The advance widths of the font's characters of code page 1250 (32 to 255),
// in thousandths of the text size; written into the PDF, so that a reader
// lays the text out as the writer measured it.
using TQnPdfWidths = std::array<int, 224>;

// The width of Text at Size points with the widths Widths.
double qnPdfTextWidth(const std::string& Text, double Size, const TQnPdfWidths& Widths);

// The number of pages of Pdf and each page's size in points (its MediaBox,
// inherited or its own, as width and height); false when Pdf is refused.
bool qnPdfPageSizes(std::string_view Pdf, std::vector<std::pair<double, double>>& Sizes);

// Pdf with Texts[i] drawn over its page i, into Out. False (and Out empty)
// when Pdf is refused or Texts does not have one entry per page.
bool qnPdfAddTexts(std::string_view Pdf, const std::vector<std::vector<TQnPdfText>>& Texts,
                   const TQnPdfWidths& Widths, std::string& Out);

}  // namespace qn
