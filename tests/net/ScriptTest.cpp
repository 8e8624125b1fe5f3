// The datobot connection as scripts see it: its registered members, and a
// script that drives a live connection to the python3 peer through them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/host/qnEngineScripts.h"
#include "qn/host/qnScripts.h"
#include "tests/net/DatobotFixture.h"
#include "tests/support/ScriptUnits.h"

namespace qn {
namespace {

// Tests the script side of the connection in two ways: by compiling small programs against the
// registered units, and by running one script that talks to a live peer. The compile checks rest
// on Compile giving an empty string for an accepted program and some other text for a refused one;
// those programs are not run. The live test runs the script's main block once, then calls its
// exported functions from C++ to read what the handlers gathered and to close the connection.
// Those calls work on the script's global variables, so the script must outlive the last of them.
std::string Compile(const std::string& Source) { return test::qnCompileScript(Source); }

// Body as the statements of a program with a connection and a variable of
// each property type.
std::string CompileBody(const std::string& Body) {
  // The program is only compiled, so d needs no object behind it. The variable names are a
  // contract with the property table below, which picks one of them by name to match a property's
  // type.
  return Compile(
      "uses Classes, QnDatobot;\r\nvar d: TQnDatobot; b: Boolean; i: Integer; s: String; st: TQnDatobotStatus;\r\n"
      "p: TQnOnPacket; e: TNotifyEvent;\r\nbegin\r\n" + Body + "\r\nend.");
}

TEST(DatobotScriptClass, RegistersItsMethodsInOrderBesideThePublishedProperties) {
  // One row per registration, with fields closed by "|": the owning class (empty for types and
  // free functions), the kind, the name and the declaration. Properties have no rows here; the
  // next test covers them.
  const std::vector<std::string> expected = {
      "TQnDatobot|class|TQnDatobot|TQnObject|",
      "|type|TAsyncMethod|procedure of object|",
      "TQnDatobot|method|Breakpoint|procedure Breakpoint;|",
      "|type|TQnDatobotStatus|(qneResolving,qneConnecting,qneConnected,qneDisconnecting,qneDisconnected,"
      "qneStatusText,qneError,qneRead,qneWrite,qneTimeout)|",
      "|type|TQnOnPacket|procedure (Sender: TObject; Id: Integer; Last: Boolean; Binary: Boolean; "
      "ResultValue: String; ErrorValue: String)|",
      "TQnDatobot|method|SendData|procedure SendData(const S: String);|",
      "TQnDatobot|method|SendPacket|procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; "
      "Flags: Byte);|",
      "TQnDatobot|method|ResetTimeout|procedure ResetTimeout;|",
      "|function|qnDatobotRequest|function qnDatobotRequest(Request,Data: TQnDocument): String;|",
      "|function|qnDatobotRequest2|function qnDatobotRequest2(const Affinity,Caption: String; "
      "Request,Data: TQnDocument; Timeout: Integer): String;|",
      "|function|qnDatobotRequestC|function qnDatobotRequestC(Request,Data: TQnDocument; "
      "const Handler,ContextString: String): String;|",
      "|function|qnDatobotRequest2C|function qnDatobotRequest2C(const Affinity,Caption: String; "
      "Request,Data: TQnDocument; Timeout: Integer; const Handler,ContextString: String): String;|",
      "|function|qnDatobotRequestBinary|function qnDatobotRequestBinary(const Affinity,Caption: String; "
      "Request: TQnDocument; Timeout: Integer; var Data: String): String;|",
      "|function|qnTcpRequestStr|function qnTcpRequestStr(const Caption,Server,Port: String; "
      "Timeout: Integer; var Value: String): String;|",
      "|function|qnDatobotOldRequestStr|function qnDatobotOldRequestStr(const Caption,Server,Port,Service: "
      "String; Timeout: Integer; var Value: String): String;|",
      // qnDatobotOldRequestStrings takes a TStrings: declared only after
      // "Classes".
      "|function|DefaultDatobotTimeout|function DefaultDatobotTimeout: Cardinal;|",
  };
  // Compares whole vectors, so an added, missing, moved or reworded registration fails. A new
  // script member needs its row at the same position.
  EXPECT_EQ(test::qnRegisteredMembers("QnDatobot"), expected);
}

TEST(DatobotScriptClass, PublishesEveryPropertyWithItsAccess) {
  // Variable names one of the variables CompileBody declares. The row {"TimeDelta", "i", false}
  // makes "i := d.TimeDelta;", which must compile, and "d.TimeDelta := i;", which must not.
  const struct {
    const char* Name;
    const char* Variable;
    bool Writable;
  } properties[] = {
      {"Active", "b", true},     {"RxBytes", "i", true},       {"RxRealBytes", "i", true},
      {"TxBytes", "i", true},    {"Connected", "b", true},     {"Address", "s", true},
      {"Port", "s", true},       {"CertPath", "s", true},      {"CertPassword", "s", true},
      {"Simple", "b", true},     {"Trace", "i", true},         {"TimeDelta", "i", false},
      {"NewId", "i", false},     {"Timeout", "i", true},       {"OnEvent", "e", true},
      {"OnPacket", "p", true},   {"Status", "st", false},      {"StatusText", "s", false},
  };
  for (const auto& p : properties) {
    const std::string name = p.Name;
    const std::string variable = p.Variable;
    EXPECT_EQ(CompileBody(variable + " := d." + name + ";"), "") << name;
    // The same pair turned round. The read above has already shown that the name exists and the
    // variable suits it, so a refusal here points to the access and not to a misspelt row.
    const std::string write = CompileBody("d." + name + " := " + variable + ";");
    if (p.Writable) EXPECT_EQ(write, "") << name;
    else EXPECT_NE(write, "") << name;
  }
}

// Adds nothing to the fixture; it gives the live test a suite name of its own.
class DatobotScript : public DatobotTest {};

// Text of a packet as the writer makes it: uncompressed, id 9, "echo raw".
const char* const RawPacket =
    "#50#0#0#0 + #0#0#0#0#0#0#0#9 + #0#0#0#0#0#0#0#8 + #0#0#0#0#0#0#0#8 + #0#0#0#0#0#0#0#0 + 'echo raw'";

TEST_F(DatobotScript, AScriptConnectsSendsAndReceivesThroughTheRegisteredMembers) {
  // The peer has to be up before the script runs, because the script connects in its main block.
  StartPeer();
  // Held by pointer so that the test can free the script before its own end and then count the
  // connections left.
  auto owner = std::make_unique<TQnEngineScript>(qnNoOwner);
  TQnEngineScript& script = *owner;
  TStringStream output;
  script.StdOut = &output;
  script.SetSource(
      "// Datobot\r\n"
      "uses Classes, QnScript, QnDatobot;\r\n"
      "var d: TQnDatobot; log: String; events: Integer;\r\n"
      "procedure Packet(Sender: TObject; Id: Integer; Last: Boolean; Binary: Boolean; ResultValue: String;\r\n"
      "  ErrorValue: String);\r\n"
      "begin\r\n"
      "  log := log + IntToStr(Id) + '=' + ResultValue + ';';\r\n"
      "end;\r\n"
      "procedure Changed(Sender: TObject); begin events := events + 1; end;\r\n"
      "function Conn: TQnDatobot; export; begin Result := d; end;\r\n"
      "function Report: String; export;\r\n"
      "begin\r\n"
      "  Result := log + ' ' + IntToStr(d.RxBytes) + ' ' + IntToStr(d.TxBytes) + ' ' + IntToStr(d.RxRealBytes);\r\n"
      "  if d.Status = qneRead then Result := Result + ' read';\r\n"
      "  if events > 0 then Result := Result + ' events';\r\n"
      "end;\r\n"
      "procedure Close; export; begin d.Active := False; end;\r\n"
      "begin\r\n"
      "  d := TQnDatobot.Create(ThisScript);\r\n"
      "  d.Timeout := 50;\r\n"
      "  WriteLn(IntToStr(d.Timeout));\r\n"
      // The connect below is bounded by the time-out: 100 ms is too short a
      // bound on a loaded machine under the sanitizers.
      "  d.Timeout := 20000;\r\n"
      "  d.Address := '127.0.0.1';\r\n"
      "  d.Port := '" + FPort + "';\r\n"
      "  d.CertPath := 'nowhere/cert';\r\n"
      "  d.CertPassword := 'secret';\r\n"
      "  d.Trace := 1;\r\n"
      "  d.Simple := False;\r\n"
      "  WriteLn(d.Address + ' ' + d.CertPath + ' ' + d.CertPassword + ' ' + IntToStr(d.Trace));\r\n"
      "  if d.TimeDelta = 2147483647 then WriteLn('no clock');\r\n"
      "  WriteLn(IntToStr(d.NewId));\r\n"
      "  WriteLn(IntToStr(d.NewId));\r\n"
      "  d.OnPacket := @Packet;\r\n"
      "  d.OnEvent := @Changed;\r\n"
      "  if not d.Active and not d.Connected then WriteLn('idle');\r\n"
      "  d.Active := True;\r\n"
      "  if d.Active and d.Connected then WriteLn('connected');\r\n"
      "  d.SendPacket(d.NewId, 1, 'echo from script', 0);\r\n"
      "  d.SendData(" + std::string(RawPacket) + ");\r\n"
      "  d.ResetTimeout;\r\n"
      "end.");
  // Runs the main block, which sends both packets but does not wait for the replies. These may
  // arrive later, hence the polling below.
  script.RunToEnd();
  // The first line shows the lower bound of the time-out: 50 was set and 100 is read back. The two
  // NewId lines use up ids 1 and 2, so the packet sent afterwards carries 3.
  EXPECT_EQ(output.DataString(), "100\r\n127.0.0.1 nowhere/cert secret 1\r\nno clock\r\n1\r\n2\r\nidle\r\nconnected\r\n");

  // Fetches the script's own object, not a copy, so its state can be checked from C++. The pointer
  // is borrowed and dangles once the script is freed.
  auto* d = dynamic_cast<TQnDatobot*>(ObjectRefToObject(script.Execute("Conn", ObjectRef(&script), {})));
  ASSERT_NE(d, nullptr);
  // Both replies reach the script's handler: "from script" in a payload of
  // 19 bytes and "raw" in one of 11, each counted one more.
  const auto report = [&] { return script.Execute("Report", Variant::String(""), {}).AsString(); };
  // Waits for the reply to the packet sent last. Report is executed again on each poll, and its
  // last text is shown if the wait fails.
  ASSERT_TRUE(WaitUntil([&] { return report().find("9=raw") != std::string::npos; })) << report();
  // Received bytes are (19 + 1) + (11 + 1) = 32. The 17 sent equal the 16 characters of "echo from
  // script" plus one, which leaves nothing for the packet passed to SendData. Events are tested
  // only for having occurred, as their number is not fixed here.
  EXPECT_EQ(report(), "3=from script;9=raw; 32 17 0 read events");
  script.Execute("Close", Variant::Null(), {});
  EXPECT_FALSE(d->Active());
  // The script owns the connection.
  owner.reset();
  // From here on d must not be used.
  EXPECT_EQ(qnDatobotCount(), 0);
}

// Functions that take a TStrings are declared only when "Classes" comes
// before the unit; the others always.
TEST(NetScriptClasses, DeclareTheirFunctionsWhereTheirTypesAreKnown) {
  // Programs that are compiled but not run, so nil and unassigned variables will do as arguments.
  // NeedsClasses marks the rows that must be refused without "Classes".
  const struct {
    const char* Statement;
    bool NeedsClasses;
  } cases[] = {
      {"s := qnHttpRequest('http://x/', nil, 0);", true},
      {"s := qnHttpRequestC('http://x/', nil, 0, 'On_Reply', 'ctx');", true},
      {"s := qnNetDiscoverAuthority('kw', 100);", false},
      {"qnNetDiscoverAuthorities('kw', True, nil, 100);", true},
      {"s := qnNetTcpRequestStr('c', 'h', '1', 100, s);", false},
      {"s := qnNetDatobotRequestStr('c', 'h', '1', 'svc', 100, s);", false},
      {"s := qnNetDatobotRequest(nil, nil);", false},
      {"n.Mode := nmTcpClient; s := n.ModeStr; n.SendData(s); if n.PacketEvent = neError then s := '';",
       false},
      {"v := sv.AddService(nil, 'a', '', ''); sv.Port := 1; if sv.Listening then s := v.Processor; "
       "c := sv.Connections[0]; c.NeedRange('f', 'r'); c := qnDatobotFindConnection(1); sv := c.Server;",
       false},
      {"if sv.AuthenticateLogin('jan', 'heslo', nil) then s := '';", true},
  };
  for (const auto& c : cases) {
    const std::string body = std::string("var s: String; n: TQnNet; sv: TQnDatobotServer; v: TQnDatobotService; "
                                         "c: TQnDatobotConnection;\r\nbegin\r\n") +
                             c.Statement + "\r\nend.";
    const std::string units = "QnDatobot, QnNet, QnDatobotServer";
    // Every row must compile with "Classes" in front. This rules out a slip in the statement as
    // the reason for a refusal below.
    EXPECT_EQ(Compile("uses Classes, " + units + ";\r\n" + body), "") << c.Statement;
    const std::string without = Compile("uses " + units + ";\r\n" + body);
    // The rows marked false also show that the units and the four variable types can be used
    // without "Classes".
    if (c.NeedsClasses) EXPECT_NE(without, "") << c.Statement;
    else EXPECT_EQ(without, "") << c.Statement;
  }
}

}  // namespace
}  // namespace qn
