// Texts from outside through the foundation's readers of numbers, dates,
// times, booleans, colours, shortcuts and texts. A reader that never raises
// is called without a handler: any exception out of it is a fault. The
// pieces of the input (cut at zero bytes) are the texts; the first also
// serves as a picture for the formatters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"

namespace {

using qn::fuzz::qnFuzzTry;

void Read(const std::string& S) {
  // Readers that never raise.
  qn::qnToDate(S, -1);
  qn::qnToTime(S, -1);
  for (int mode = 0; mode <= 5; ++mode) qn::qnStrToDateTimeEx(S, mode, -1);
  double value = 0;
  qn::qnTryStrToDateTime(S, value);
  qn::qnToInteger(S, -1);
  qn::qnToDouble(S, -1);
  qn::qnExtractDouble(S, -1);
  qn::qnToCurrency(S, -1);
  qn::qnNormalizeDecimal(S);
  qn::qnHexToInt(S);
  qn::qnToBoolean(S, false);
  // Text helpers.
  qn::qnUnCzech(S);
  qn::qnUnTag(S);
  qn::qnNormalizeSpaces(S);
  qn::qnAdjustSpaces(S);
  qn::qnStringPreview(S, 20);
  qn::qnStringPreview(S, -20);
  qn::qnMakeIdentifier(S);
  qn::qnSemicolonValue("a", S);
  qn::qnUtf8ToAnsi(S);
  qn::qnSlashPath(S);
  qn::qnBackslashPath(S);
  qn::qnUrlDecode(S);
  std::string rest = S;
  for (int i = 0; i < 100 && !rest.empty(); ++i) qn::qnNextToken(rest, ';');
  qn::TStringList list;
  qn::qnSemicolonListToStrings(S, list);
  qn::qnSplitQuery(S, list);
  qn::qnExpandMacros(S, list, S.size() % 2 == 0);
  const int size = static_cast<int>(S.size());
  qn::qnOffsetToPoint(S, size / 2);
  qn::qnPointToOffset(S, qn::qnOffsetToPoint(S, size));
  // Readers that raise on some texts.
  qnFuzzTry<qn::Exception>([&] { qn::qnToColor(S, 0); });
  qnFuzzTry<qn::Exception>([&] { qn::qnToShortCut(S); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string piece = input.Part(i);
    if (i > 0 && piece.empty()) break;
    Read(piece);
  }
  const std::string picture = input.Part(0);
  qnFuzzTry<qn::Exception>([&] { qn::qnFormatDateTime(46090.35, picture); });
  qnFuzzTry<qn::Exception>([&] { qn::qnFormatNumber(-1234.5678, picture); });
  return 0;
}
