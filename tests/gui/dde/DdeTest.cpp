// DDE over the private session bus of the test process: bus names made from
// service names, the server driven by gdbus and dbus-send (and refused
// methods), the client against itself, a python3-dbus server, a program it
// starts, and nobody at all.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnWaits.h"
#include "qn/gui/dde/qnDdes.h"
#include "qn/host/qnStds.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/qnTestHeap.h"
#include "tests/support/qnTestQtProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

const std::string kDdeServerScript = std::string(QN_FIXTURES) + "/dde/dde_server.py";

bool DdeBusThere() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

struct TDdeRun {
  bool Ended = false;
  int Code = -1;
  std::string Out, Err;
};

// Runs a program to its end while our event loop serves the bus. The
// bounds (here and the tools' own reply time-outs) allow for a loaded
// machine: a sanitized process answers slowly there.
TDdeRun DdeRunTool(const QString& Program, const QStringList& Args) {
  TDdeRun r;
  QProcess p;
  p.start(Program, Args);
  if (!p.waitForStarted()) return r;
  if (!qnTestPumpUntilFinished(p, std::chrono::seconds(90))) return r;
  r.Ended = p.exitStatus() == QProcess::NormalExit;
  r.Code = p.exitCode();
  r.Out = p.readAllStandardOutput().toStdString();
  r.Err = p.readAllStandardError().toStdString();
  return r;
}

std::string DdeReadFile(const std::filesystem::path& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The python3-dbus server of another program, ended with the test.
class TDdePeer {
 public:
  TDdePeer(const std::string& Service, const std::filesystem::path& Log) {
    FProcess.start("/usr/bin/python3", {QString::fromStdString(kDdeServerScript),
                                        QString::fromStdString(qnCp1250ToUtf8(Service)),
                                        QString::fromStdString(Log.string())});
    // python3 with its D-Bus modules starts slowly on a loaded machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    Ready = FProcess.waitForStarted();
    while (Ready && FOut.find("ready") == std::string::npos) {
      FProcess.waitForReadyRead(10);
      FOut += FProcess.readAllStandardOutput().toStdString();
      QCoreApplication::processEvents();
      if (std::chrono::steady_clock::now() > end || FProcess.state() == QProcess::NotRunning) Ready = false;
    }
  }
  ~TDdePeer() {
    FProcess.kill();
    FProcess.waitForFinished();
  }
  bool Ready = false;

 private:
  QProcess FProcess;
  std::string FOut;
};

class Dde : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DdeBusThere()) GTEST_SKIP() << "no private session bus";
  }
  // The server is one per process: the unit's end takes it down, so that
  // the next test (in the same process) starts without one.
  void TearDown() override {
    qnDdesUnit.Finalize();
    qnDdesUnit.Initialize();
  }
  // The macros the server received.
  std::vector<std::string> Macros;
  TQnDdeMacroHandler Collect() {
    return [this](const std::string& M) {
      // Macros arrive where the scripts run.
      EXPECT_TRUE(qnIsMainThread());
      Macros.push_back(M);
    };
  }
};

TEST(DdeNames, BusNamesFromServiceNames) {
  const struct {
    std::string Service, Expected;
  } cases[] = {
      {"Test Svc", "org.qnclient.dde.test_20svc"},
      {"ABC", "org.qnclient.dde.abc"},
      {"abc9", "org.qnclient.dde.abc9"},
      {"9lives", "org.qnclient.dde._39lives"},
      {"a.b-c_d", "org.qnclient.dde.a_2eb_2dc_5fd"},
      {qnUtf8ToCp1250("Čaj"), "org.qnclient.dde._e8aj"},
      {std::string(238, 'x'), "org.qnclient.dde." + std::string(238, 'x')},
      {std::string(239, 'x'), ""},
      {std::string(80, ' '), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qnDdeBusName(c.Service), c.Expected) << c.Service;
}

TEST_F(Dde, GdbusAndDbusSendReachTheServer) {
  ASSERT_TRUE(DdeServerInit("Test Svc", Collect()));
  EXPECT_EQ(qnDdeServiceName(), "Test Svc");
  // The first name wins; an empty one changes nothing.
  EXPECT_TRUE(DdeServerInit("Other", Collect()));
  EXPECT_TRUE(DdeServerInit("", Collect()));
  EXPECT_EQ(qnDdeServiceName(), "Test Svc");
  EXPECT_EQ(StdHooks.DdeClientCall, &qnDdeClientCall);

  const QString dest = "org.qnclient.dde.test_20svc";
  TDdeRun r = DdeRunTool("gdbus", {"call", "--session", "--timeout", "60", "--dest", dest, "--object-path",
                                   "/ClientCall", "--method", "org.qnclient.Dde.Execute",
                                   QString::fromUtf8("  první\nřádek\r\ntřetí\r ")});
  ASSERT_TRUE(r.Ended);
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_EQ(r.Out, "()\n");
  r = DdeRunTool("dbus-send", {"--session", "--print-reply", "--reply-timeout=60000", "--dest=" + dest, "/ClientCall",
                               "org.qnclient.Dde.Execute", "string:from dbus-send"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  ASSERT_EQ(Macros.size(), 2u);
  // Line breaks arrive as CR LF; the handler gets the text untrimmed.
  EXPECT_EQ(Macros[0], qnUtf8ToCp1250("  první\r\nřádek\r\ntřetí\r\n "));
  EXPECT_EQ(Macros[1], "from dbus-send");

  // Refused calls, sent by dbus-send, which sends exactly the arguments it
  // is given (gdbus adapts them to what introspection shows).
  const struct {
    QString Method;
    QStringList Args;
  } refused[] = {
      {"org.qnclient.Dde.Run", {"string:x"}},
      {"org.qnclient.Dde.Execute", {"string:1", "string:2"}},
      {"org.qnclient.Dde.Execute", {"int32:7"}},
      {"org.other.Iface.Execute", {"string:x"}},
  };
  for (const auto& c : refused) {
    QStringList args = {"--session", "--print-reply", "--reply-timeout=60000", "--dest=" + dest, "/ClientCall",
                        c.Method};
    args += c.Args;
    r = DdeRunTool("dbus-send", args);
    EXPECT_NE(r.Code, 0) << c.Method.toStdString();
    EXPECT_NE(r.Err.find("UnknownMethod"), std::string::npos) << c.Method.toStdString() << ": " << r.Err;
  }
  EXPECT_EQ(Macros.size(), 2u);
  // Qt answers introspection itself, with the interface. Asked by dbus-send
  // with the bound of the other calls: "gdbus introspect" gives up after a
  // fixed 3 s, which a sanitized process on a loaded machine may need.
  r = DdeRunTool("dbus-send", {"--session", "--print-reply", "--reply-timeout=60000", "--dest=" + dest,
                               "/ClientCall", "org.freedesktop.DBus.Introspectable.Introspect"});
  EXPECT_EQ(r.Code, 0) << r.Err;
  EXPECT_NE(r.Out.find("org.qnclient.Dde"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Execute"), std::string::npos) << r.Out;
}

TEST_F(Dde, AScriptCallsItsOwnService) {
  ASSERT_TRUE(DdeServerInit("Self", Collect()));
  EXPECT_TRUE(qnDdeClientCall("SELF", "", "", qnUtf8ToCp1250("Zpráva\nčíslo 1"), true));
  ASSERT_EQ(Macros.size(), 1u);
  EXPECT_EQ(Macros[0], qnUtf8ToCp1250("Zpráva\r\nčíslo 1"));
  // Without waiting: sent, and received once the loop runs.
  EXPECT_TRUE(qnDdeClientCall("self", "", "", "no wait", false));
  EXPECT_TRUE(PumpUntil([&] { return Macros.size() == 2; }));
  EXPECT_EQ(Macros.back(), "no wait");
  // Over 1 MiB: the server answers an error, the call is False.
  EXPECT_FALSE(qnDdeClientCall("self", "", "", std::string(kQnDdeMacroLimit + 1, 'm'), true));
  EXPECT_TRUE(qnDdeClientCall("self", "", "", std::string(kQnDdeMacroLimit, 'm'), true));
  EXPECT_EQ(Macros.size(), 3u);
}

// An oversized macro is refused before it is converted: the client sends
// none, and the server measures what arrives before it makes UTF-8 and code
// page 1250 of it on the main thread.
TEST_F(Dde, OversizedMacrosAreRefusedBeforeDecoding) {
  ASSERT_TRUE(DdeServerInit("Big", Collect()));
  const std::string big(2 * kQnDdeMacroLimit, 'm');
  {
    test::TQnHeapWatch heap;
    EXPECT_FALSE(qnDdeClientCall("big", "", "", big, true));
    EXPECT_LT(heap.Largest(), kQnDdeMacroLimit) << "the client converted the macro";
  }
  // From another sender: the text arrives whole (the bus reader makes it),
  // and the server's own work stays small.
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromStdString(qnDdeBusName("big")), "/ClientCall",
                                                     "org.qnclient.Dde", "Execute");
  call << QString::fromLatin1(big.data(), static_cast<qsizetype>(big.size()));
  // A connection of its own, so that the call goes through the bus as
  // another program's would.
  QDBusConnection sender = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "dde-big-sender");
  ASSERT_TRUE(sender.isConnected());
  QDBusPendingCall pending = sender.asyncCall(call, 60000);
  {
    test::TQnHeapWatch heap(true);
    // A loaded machine may take a while to carry megabytes over the bus.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pending.isFinished() && std::chrono::steady_clock::now() < end)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(pending.isFinished());
    EXPECT_LT(heap.Largest(), kQnDdeMacroLimit) << "the server converted the macro on the main thread";
  }
  EXPECT_EQ(pending.reply().type(), QDBusMessage::ErrorMessage);
  EXPECT_TRUE(Macros.empty());
  QDBusConnection::disconnectFromBus("dde-big-sender");
}

TEST_F(Dde, ClientReachesAnotherProgramsServer) {
  const auto log = qnTestRoot() / "peer.log";
  TDdePeer peer("Py Svc", log);
  ASSERT_TRUE(peer.Ready);
  EXPECT_TRUE(qnDdeClientCall("py svc", "", "", qnUtf8ToCp1250("Dobrý den"), true));
  EXPECT_EQ(DdeReadFile(log), "Dobrý den\n");
  EXPECT_TRUE(qnDdeClientCall("Py Svc", "", "", "second", false));
  EXPECT_TRUE(PumpUntil([&] { return DdeReadFile(log) == "Dobrý den\nsecond\n"; })) << DdeReadFile(log);
  // A name held by that program: no server here.
  EXPECT_FALSE(DdeServerInit("PY SVC", Collect()));
  EXPECT_EQ(qnDdeServiceName(), "");
}

TEST_F(Dde, ClientStartsTheProgramOfPath) {
  const auto log = qnTestRoot() / "started.log";
  EXPECT_TRUE(qnDdeClientCall("Started Svc", kDdeServerScript, "\"Started Svc\" " + log.string() + " --once",
                              "hello", true));
  EXPECT_EQ(DdeReadFile(log), "hello\n");
}

TEST_F(Dde, NoServerWithoutAName) {
  EXPECT_FALSE(DdeServerInit("", Collect()));
  EXPECT_FALSE(DdeServerInit(std::string(300, 's'), Collect()));
  EXPECT_EQ(qnDdeServiceName(), "");
}

TEST_F(Dde, NobodyAnswers) {
  EXPECT_FALSE(qnDdeClientCall("Nobody Home", "", "", "x", true));
  EXPECT_FALSE(qnDdeClientCall("Nobody Home", "", "", "x", false));
  EXPECT_FALSE(qnDdeClientCall("Nobody Home", qnTestRoot().string() + "/no-such-program", "", "x", true));
  EXPECT_FALSE(qnDdeClientCall(std::string(300, 'n'), "", "", "x", true));
}

}  // namespace
}  // namespace qn
