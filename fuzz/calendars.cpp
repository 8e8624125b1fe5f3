// Calculation documents and texts from outside. The first piece of the input
// (pieces are cut at zero bytes) is a calendar document: loaded into a
// calendar, walked for a bounded number of dates, saved and loaded again,
// after which the walk must visit the same dates. The second piece is a
// name=value text: read into a dictionary, copied into a document and back.
// The third is a contributions text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/calc/qnCalendars.h"
#include "qn/calc/qnContributions.h"
#include "qn/calc/qnMultiEqus.h"
#include "qn/documents/qnDocuments.h"

namespace {

using qn::fuzz::qnFuzzCheck;
using qn::fuzz::qnFuzzTry;

constexpr std::size_t kMaxDates = 2000;

std::vector<std::int32_t> Walk(qn::TQnCalendar& C) {
  std::vector<std::int32_t> dates;
  for (bool more = C.Reset(); more && dates.size() < kMaxDates; more = C.Step()) dates.push_back(C.CurrentDate());
  return dates;
}

void Calendar(const std::string& Text) {
  qn::TQnDocument source(qn::qnNoOwner);
  qn::TQnCalendar calendar(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] {
    source.SetXmlString(Text);
    calendar.LoadFromDoc(&source);
  });
  std::vector<std::int32_t> first;
  qnFuzzTry<qn::Exception>([&] { first = Walk(calendar); });
  qn::TQnDocument saved(qn::qnNoOwner);
  qn::TQnCalendar again(qn::qnNoOwner);
  bool reloaded = false;
  qnFuzzTry<qn::Exception>([&] {
    saved.SetXmlString("<calendar/>");
    calendar.SaveToDoc(&saved);
    again.LoadFromDoc(&saved);
    reloaded = true;
  });
  if (!reloaded) return;
  std::vector<std::int32_t> second;
  bool walked = false;
  qnFuzzTry<qn::Exception>([&] {
    second = Walk(again);
    walked = true;
  });
  // Dates that do not fit the written form ("yyyymmdd") cannot come back
  // as they were; only walks of calendars within the years 1 to 9999 are
  // compared.
  const bool writable = calendar.GlobalStart() >= 0 && calendar.GlobalEnd() <= 2958465 &&
                        calendar.GlobalStart() > -693594;
  if (walked && writable && first.size() < kMaxDates && second.size() < kMaxDates)
    qnFuzzCheck(first == second, "a saved calendar walks the same dates", qn::qnIntToStr(second.size()),
                qn::qnIntToStr(first.size()));
}

void Dictionary(const std::string& Text) {
  qn::TQnMultiEqu m(qn::qnNoOwner);
  m.SetText(Text);
  qnFuzzTry<qn::Exception>([&] {
    for (int i = 0; i < m.Count() && i < 50; ++i) {
      const std::string name = m.Names(i);
      m.ValueI(name, 0);
      m.ValueF(name, 0);
      m.ValueD(name, 0);
      m.SetValueF(name + "f", m.ValueF(name, 0), 0.01);
    }
  });
  qn::TQnDocument d(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] {
    d.SetXmlString("<values/>");
    m.SetUnifyNumbers(true);
    m.CloneToX(&d);
    qn::TQnMultiEqu back(qn::qnNoOwner);
    back.CloneFromX(&d);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  Calendar(input.Part(0));
  Dictionary(input.Part(1));
  qn::TQnContributions contributions(qn::qnNoOwner);
  qnFuzzTry<qn::Exception>([&] { contributions.Add(input.Part(2)); });
  return 0;
}
