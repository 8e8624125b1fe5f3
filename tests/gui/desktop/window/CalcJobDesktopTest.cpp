// Calculation jobs on the desktop: the idle pump and the desktop's timer
// give every job its slices, so a long run ends while the window goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qn/calc/qnCalcs.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "tests/gui/desktop/window/DesktopFixture.h"

namespace qn {
namespace {

using CalcJobsOnTheDesktop = DesktopTest;

const char kCountingJob[] =
    "uses QnScript, QnDocument, QnCalc;\r\nvar Self: TQnCalc; DocIn, DocOut: TQnDocument; i, n: Integer;\r\n"
    "begin\r\n  n := 0;\r\n  for i := 1 to StrToInt(DocIn.Values['count']) do n := n + 1;\r\n"
    "  DocOut.Values['counted'] := IntToStr(n);\r\nend.";

// A job gets a slice from each idle pass and each tick of the desktop's
// timer, and a slice is wall time: on a loaded machine a slice of 2 ms may
// hold a fraction of that in processor time and passes come late. So the
// long job's work is small enough to end well inside the bound even then,
// and the short job's slice is long enough that no preemption splits it.
TEST_F(CalcJobsOnTheDesktop, TheIdlePumpRunsEveryJobToItsEnd) {
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  DesktopServices.IdleCalcs = &IdleCalcs;
  TQnCalc a(qnNoOwner), b(qnNoOwner);
  const struct {
    TQnCalc* Job;
    const char* Count;
    uint32_t Slice;
  } jobs[] = {{&a, "30000", 2}, {&b, "7", 60000}};
  for (const auto& j : jobs) {
    j.Job->InputDocument()->SetXmlString(std::string("<in><count>") + j.Count + "</count></in>");
    j.Job->SetSlice(j.Slice);
    j.Job->SetSource(kCountingJob);
    j.Job->Process();
  }
  ASSERT_TRUE(RunUntil([&] { return a.Done() && b.Done(); }));
  EXPECT_EQ(a.OutputDocument()->Values("counted"), "30000");
  EXPECT_EQ(b.OutputDocument()->Values("counted"), "7");
  EXPECT_GE(a.Steps(), 1);
  EXPECT_EQ(b.Steps(), 1);
  EXPECT_EQ(a.Progress(), 100);
}

}  // namespace
}  // namespace qn
