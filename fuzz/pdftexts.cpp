// Texts over the pages of a PDF: the input is the PDF as the engine might
// write it. A file that is taken gets its update appended, the former bytes
// unchanged; the page sizes read agree with the pages updated.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/qnFuzzSupport.h"
#include "qn/gui/browser/qnPdfTexts.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  const std::string_view pdf = input.Whole();
  std::vector<std::pair<double, double>> sizes;
  const bool read = qn::qnPdfPageSizes(pdf, sizes);
  qn::TQnPdfWidths widths{};
  widths.fill(500);
  std::vector<std::vector<qn::TQnPdfText>> texts(read ? sizes.size() : 1);
  for (auto& page : texts) page.push_back({10, 10, 9, "Strana (1) \\ \x9E\x01"});
  std::string out;
  if (qn::qnPdfAddTexts(pdf, texts, widths, out)) {
    if (!read || out.size() <= pdf.size() || out.compare(0, pdf.size(), pdf) != 0) __builtin_trap();
  } else if (!out.empty()) {
    __builtin_trap();
  }
  return 0;
}
