// Calculation jobs on the desktop: the idle pump and the desktop's timer
// give every job its slices, so a long run ends while the window goes on.
#include <gtest/gtest.h>

#include <string>

#include "qn/calc/qnCalcs.h"
#include "qn/gui/qnDesktopServices.h"
#include "tests/gui/desktop/DesktopFixture.h"

namespace qn {
namespace {

using CalcJobsOnTheDesktop = DesktopTest;

const char kCountingJob[] =
    "uses QnScript, QnDocument, QnCalc;\r\nvar Self: TQnCalc; DocIn, DocOut: TQnDocument; i, n: Integer;\r\n"
    "begin\r\n  n := 0;\r\n  for i := 1 to StrToInt(DocIn.Values['count']) do n := n + 1;\r\n"
    "  DocOut.Values['counted'] := IntToStr(n);\r\nend.";

TEST_F(CalcJobsOnTheDesktop, TheIdlePumpRunsEveryJobToItsEnd) {
  Create({"-D" + Desktop("")});
  ASSERT_EQ(StartUp(), "");
  DesktopServices.IdleCalcs = &IdleCalcs;
  TQnCalc a(qnNoOwner), b(qnNoOwner);
  const struct {
    TQnCalc* Job;
    const char* Count;
  } jobs[] = {{&a, "300000"}, {&b, "7"}};
  for (const auto& j : jobs) {
    j.Job->InputDocument()->SetXmlString(std::string("<in><count>") + j.Count + "</count></in>");
    j.Job->SetSlice(2);
    j.Job->SetSource(kCountingJob);
    j.Job->Process();
  }
  ASSERT_TRUE(RunUntil([&] { return a.Done() && b.Done(); }));
  EXPECT_EQ(a.OutputDocument()->Values("counted"), "300000");
  EXPECT_EQ(b.OutputDocument()->Values("counted"), "7");
  EXPECT_GE(a.Steps(), 1);
  EXPECT_EQ(b.Steps(), 1);
  EXPECT_EQ(a.Progress(), 100);
}

}  // namespace
}  // namespace qn
