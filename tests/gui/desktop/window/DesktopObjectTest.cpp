// The desktop object: its script registration, desktop documents loaded
// into a real desktop window (status panels, trace file, caption and hint,
// about information, volumes served by the content server, child modules and
// timers running, gadgets landing in the main menu), and scripts that read
// and write the desktop through "uses QnDesktop".
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Desktop.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Switches.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnImageServers.h"
#include "qn/documents/qnVolumes.h"
#include "qn/gui/desktop/qnDesktopForms.h"
#include "qn/gui/desktop/qnDesktopServices.h"
#include "qn/gui/desktop/qnDesktops.h"
#include "qn/gui/desktop/qnViewFrames.h"
#include "qn/host/qnModules.h"
#include "qn/net/qnAffinities.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/ScriptUnits.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QN_FIXTURES) / "gui" / "desktop";

// What the desktop handed to the trace sink.
struct TTraceCall {
  int Calls = 0;
  std::string Path;
  bool Temporary = false;
};
// The record outlives the cases, so SetUp clears it, and TraceFilePath clears it again before each
// of its rows.
TTraceCall& TraceCall() {
  static TTraceCall call;
  return call;
}
void RecordTracePath(const std::string& Path, bool Temporary) {
  TraceCall().Calls++;
  TraceCall().Path = Path;
  TraceCall().Temporary = Temporary;
}

std::string Text(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search resumes behind the inserted text, so a To that contains From is not expanded again:
// "aa" with "a" to "ab" gives "abab". From must not be empty, since an empty string is found at
// every position and the loop would not end.
std::string Replace(std::string S, const std::string& From, const std::string& To) {
  for (size_t at = S.find(From); at != std::string::npos; at = S.find(From, at + To.size())) S.replace(at, From.size(), To);
  return S;
}

// The command line of the test program with Switches.
void CommandLine(std::vector<std::string> Switches = {}) {
  static const std::string program = qnProcessArguments()[0];
  Switches.insert(Switches.begin(), program);
  qnParseCommandLine(Switches);
}

// Each case works in a folder, window and desktop of its own. SetUp builds them without loading a
// document; a case that needs one calls LoadXml or LoadApplication, and TearDown destroys the
// window and puts the process-wide settings back.
class DesktopObject : public testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    Dir = qnTestRoot() / ("desktop" + std::to_string(++n));
    fs::create_directories(Dir / "files");
    for (const char* name : {"desktop.xml", "desktop.qns", "child.xml", "files/served.xml"}) {
      std::ofstream out(Dir / name, std::ios::binary);
      out << Replace(Text(kFixtures / name), "@DIR@", Dir.string());
    }
    // Loading a document changes the application title, so every case starts from a known one;
    // DefaultsOfAnEmptyDocument expects exactly this text as the default caption.
    qnSetApplicationTitle("qnClient");
    CommandLine();
    // The cases of the suite share the process and the services its units
    // filled: each gets them back as it found them.
    SavedServices = DesktopServices;
    Window = std::make_unique<TQnDesktopForm>(nullptr);
    // The documents come from the tests, not from a start-up sequence.
    Window->SkipStartup();
    TraceCall() = {};
    DesktopServices.SetTraceFilePath = &RecordTracePath;
    Desktop = Window->Desktop();
    ASSERT_NE(Desktop, nullptr);
  }
  void TearDown() override {
    // The window goes first, while the services of the test and the content server are still there
    // for whatever its destruction calls. After IsTheProcessDesktopAndOwnsNewLogins the pointer is
    // already empty and the reset does nothing.
    Window.reset();
    DesktopServices = SavedServices;
    StopInternalWs();
    // Drops a "-X" switch left by TraceFilePath, which would otherwise decide the trace path of
    // later loads.
    CommandLine();
    qnSetApplicationTitle("qnClient");
    qnSetApplicationVersion("?");
  }

  // Loads Xml as the desktop document.
  void LoadXml(const std::string& Xml) {
    // The document ends with this call, yet RefreshInfoRereadsTheParameters reads and changes
    // Desktop->Params() afterwards, so the desktop's parameters must not depend on d.
    TQnDocument d(qnNoOwner);
    d.SetXmlString(Xml);
    d.DocAccessRoot();
    Desktop->SetParams(&d);
  }
  // Loads the fixture application from the test's folder, with the content
  // server running for its volume.
  void LoadApplication() {
    // The server has to run before SetParams, because a document with volumes throws without it. A
    // result above zero means that a start in the given range succeeded.
    ASSERT_GT(StartInternalWs(10900, 10999), 0);
    TQnDocument d(qnNoOwner);
    d.LoadFromURL("file:" + (Dir / "desktop.xml").string(), false);
    d.DocAccessRoot();
    Desktop->SetParams(&d);
  }
  // Calls a procedure of the desktop script (a null default: no result).
  void Call(const std::string& Name, std::vector<Variant> Params) { Desktop->Execute(Name, Variant::Null(), Params); }
  // The default "none" differs from the texts the tests expect, including the empty one, so a
  // result that is merely the default fails the comparison.
  std::string TextOf(const std::string& Name, std::vector<Variant> Params = {}) {
    return Desktop->Execute(Name, Variant::String("none"), Params).AsString();
  }
  int64_t Number(const std::string& Name) { return Desktop->Execute(Name, Variant::Integer(-1), {}).AsInt64(); }
  std::vector<std::string> PanelIds() {
    std::vector<std::string> ids;
    for (int i = 0; i < Desktop->StatusPanelCount(); ++i) ids.push_back(Desktop->StatusPanelIds(i));
    return ids;
  }

  fs::path Dir;
  std::unique_ptr<TQnDesktopForm> Window;
  TQnDesktop* Desktop = nullptr;
  TQnDesktopServices SavedServices;
};

// --- registration

TEST(DesktopRegistration, AddsItsMembersAfterTheInterfacesInOrder) {
  // Entries read class, kind, member, declaration and access, parted by "|"; the class is empty
  // for a unit-level function such as Desktop.
  const std::vector<std::string> seen = test::qnRegisteredMembers("QnDesktop");
  const std::vector<std::string> own = {
      "|function|Desktop|function Desktop: TQnDesktop;|",
      "TQnDesktop|method|RefreshInfo|procedure RefreshInfo;|",
      "TQnDesktop|method|Close|procedure Close;|",
      "TQnDesktop|method|Maximize|procedure Maximize;|",
      "TQnDesktop|method|Minimize|procedure Minimize;|",
      "TQnDesktop|method|Minimized|function Minimized: Boolean;|",
      "TQnDesktop|method|Restore|procedure Restore;|",
      "TQnDesktop|method|DdeServerInit|procedure DdeServerInit(const Service: String);|",
      "TQnDesktop|method|BringToFront|procedure BringToFront;|",
      "TQnDesktop|method|ExpandGadget|procedure ExpandGadget(d: TQnDocument; const GadgetPath,ActionName, "
      "Terminals, Nonterminals: String; ClearBefore: Boolean);|",
      "TQnDesktop|property|StatusBars|String String|RW",
  };
  ASSERT_GE(seen.size(), own.size());
  // Compares the last 11 entries in order, so a member registered after StatusBars must be added
  // to own as well. The check above keeps the start of that range inside the vector.
  EXPECT_EQ(std::vector<std::string>(seen.end() - own.size(), seen.end()), own);
  // The interface's members come first.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "TQnDesktop|method|ExecuteAction|function ExecuteAction(const S: "
                                                  "String): Boolean;|"),
            seen.end());
  EXPECT_EQ(TQnDesktop::RequiredScriptClasses(), "QnProxy,QnDocument");
  EXPECT_EQ(test::qnCompileScript("uses QnDesktop;\r\nbegin\r\n  if Desktop.ModalCount > 0 then Desktop.Caption := "
                                  "Desktop.ApplicationVersion + Desktop.EngineVersion + Desktop.Barcode;\r\n  "
                                  "if Desktop.LastTraffic > 0 then Desktop.Restore;\r\nend."),
            "");
  // Read-only properties refuse writes.
  EXPECT_NE(test::qnCompileScript("uses QnDesktop;\r\nbegin\r\n  Desktop.ApplicationVersion := 'x';\r\nend."), "");
  EXPECT_NE(test::qnCompileScript("uses QnDesktop;\r\nbegin\r\n  Desktop.ModalCount := 1;\r\nend."), "");
}

// --- the desktop document

TEST_F(DesktopObject, LoadsTheApplicationDocument) {
  LoadApplication();

  // The second "statusbar" wins; widths default to 80, also for text;
  // unknown alignments are left justified; "Progress" in any case.
  EXPECT_EQ(PanelIds(), (std::vector<std::string>{"state", "load", "user"}));
  TQnStatusBar* bar = Window->StatusBar();
  // Three panels come from the document and two are the window's own. The loop below checks
  // indexes 0 to 2, so the document's panels have to stand in front.
  ASSERT_EQ(bar->PanelCount(), 5);
  struct {
    int Width;
    TAlignment Alignment;
    bool OwnerDraw;
  } const panels[] = {{120, taCenter, false}, {80, taLeftJustify, true}, {80, taRightJustify, false}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bar->Panel(i).Width, panels[i].Width);
    EXPECT_EQ(bar->Panel(i).Alignment, panels[i].Alignment);
    EXPECT_EQ(bar->Panel(i).OwnerDraw, panels[i].OwnerDraw);
    EXPECT_TRUE(bar->Panel(i).Bevel);
  }

  EXPECT_EQ(TraceCall().Calls, 1);
  EXPECT_EQ(TraceCall().Path, Dir.string());
  EXPECT_FALSE(TraceCall().Temporary);

  EXPECT_EQ(Window->Caption(), "Test desktop");
  EXPECT_EQ(qnApplicationTitle(), "Test desktop");
  EXPECT_EQ(Window->Hint(), "Desktop hint");
  EXPECT_EQ(qnApplicationVersion(), "2.5.1");
  EXPECT_FALSE(Desktop->Visible());

  TStringList* about = Desktop->AboutInfo();
  EXPECT_EQ(about->Values("project"), "Sample");
  // The expected text carries the current year. The cast drops the time of day from qnNow and
  // leaves the whole day for qnYearOf.
  EXPECT_EQ(about->Values("copyright"), "(c) " + std::to_string(qnYearOf(static_cast<int32_t>(qnNow()))) + " Nobody");
  EXPECT_EQ(about->Values("user"), "by " + qnUserName());
  EXPECT_EQ(about->Values("licence"), "");

  // The volume is served by the content server, to an outside client.
  QProcess curl;
  // With -f curl prints no body for an HTTP error, so an error page cannot pass for the file.
  // waitForFinished does not run this thread's event loop, so the server has to answer without it.
  curl.start("curl", {"-s", "-f", QString::fromStdString(qnInternalWs() + "/desk/served.xml")});
  ASSERT_TRUE(curl.waitForFinished(30000));
  EXPECT_NE(curl.readAllStandardOutput().toStdString().find("<served>volume</served>"), std::string::npos);

  // The child module runs its timer, the desktop script its own.
  ASSERT_NE(Module("child"), nullptr);
  // The timers need events to be processed while the test waits, so the condition is polled rather
  // than checked once.
  EXPECT_TRUE(PumpUntil([&] { return Desktop->StatusBars("user") == "child ticked"; }));
  EXPECT_TRUE(PumpUntil([&] { return Number("GetTicks") > 1; }));

  // Gadgets with path "menu" land in the window's main menu; the
  // placeholder item is hidden; the stock icons go to the window's actions.
  ASSERT_NE(Window->MainMenu, nullptr);
  QMenu* work = nullptr;
  for (QAction* a : Window->MainMenu->actions())
    if (a->text() == "Work") work = a->menu();
  ASSERT_NE(work, nullptr);
  ASSERT_EQ(work->actions().size(), 3);
  EXPECT_EQ(work->actions()[0]->text(), "Greeting");
  EXPECT_TRUE(work->actions()[1]->isSeparator());
  EXPECT_FALSE(Window->MainMenuItem->isVisible());
  EXPECT_EQ(Window->WindowHideAction->ImageIndex(), ImageServer()->ImageIndex("hideapp"));
  EXPECT_EQ(Window->FileShowRangesAction->ImageIndex(), ImageServer()->ImageIndex("password"));
  work->actions()[0]->trigger();
  EXPECT_EQ(Number("GetGreetings"), 1);

  // Access names "desktop." of any interface ask the desktop object.
  TQnInterface other(qnNoOwner);
  EXPECT_TRUE(other.GetAccess("desktop.debug"));
  EXPECT_FALSE(other.GetAccess("desktop.edit"));
}

TEST_F(DesktopObject, ScriptsReadAndWriteTheDesktop) {
  LoadApplication();

  Call("SetPanel", {Variant::String("state"), Variant::String("Ready")});
  EXPECT_EQ(Window->StatusPanelText("state"), "Ready");
  EXPECT_EQ(TextOf("Panel", {Variant::String("state")}), "Ready");
  // An unknown id reads empty and ignores writes.
  Call("SetPanel", {Variant::String("nothing"), Variant::String("lost")});
  EXPECT_EQ(TextOf("Panel", {Variant::String("nothing")}), "");
  for (int i = 0; i < Window->StatusBar()->PanelCount(); ++i) EXPECT_NE(Window->StatusBar()->Panel(i).Text, "lost");

  qnSetEngineVersion("9.8.7.6");
  // The first two parts come from the loaded document, the third from the line above. The renaming
  // comes after this check, since the first part is still expected to be the document's caption.
  EXPECT_EQ(TextOf("Facts"), "Test desktop|2.5.1|9.8.7.6");
  Call("SetCaption", {Variant::String("Renamed")});
  EXPECT_EQ(Window->Caption(), "Renamed");

  EXPECT_EQ(Number("Modals"), 0);
  // Two increases and one decrease leave 0 + 2 - 1 = 1, so nested calls are counted rather than
  // flagged.
  Desktop->IncreaseModalCount();
  Desktop->IncreaseModalCount();
  Desktop->DecreaseModalCount();
  EXPECT_EQ(Number("Modals"), 1);
}

TEST_F(DesktopObject, StatusBarsOfOneDocument) {
  struct Case {
    const char* Name;
    const char* Bars;
    std::vector<std::string> Ids;
  } const cases[] = {
      {"none", "", {}},
      {"empty bar", "<statusbar/>", {}},
      {"one", "<statusbar><panel id='a'/><panel id='b'/></statusbar>", {"a", "b"}},
      {"last wins", "<statusbar><panel id='a'/></statusbar><statusbar><panel id='c'/></statusbar>", {"c"}},
      {"last empty", "<statusbar><panel id='a'/></statusbar><statusbar/>", {}},
  };
  // All rows load into the same desktop, so the later ones also check that earlier panels are
  // gone: "last empty" follows a row that left panel "c" and expects none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoadXml(std::string("<desktop>") + c.Bars + "</desktop>");
    EXPECT_EQ(PanelIds(), c.Ids);
    // The 2 stands for the window's own panels: "one" gives 2 + 2 = 4, "last empty" gives 0 + 2 =
    // 2.
    EXPECT_EQ(Window->StatusBar()->PanelCount(), static_cast<int>(c.Ids.size()) + 2);
  }
}

TEST_F(DesktopObject, TraceFilePath) {
  const std::string folder = Dir.string();
  struct Case {
    const char* Name;
    std::string Switch;  // value of "-X"; empty for none
    std::string Element, TemporaryElement;
    std::string Path;  // "temp" for a temporary file name
  } const cases[] = {
      {"none", "", "", "", ""},
      {"folder", "", folder, "", folder},
      {"dollar", "", "$", "", "temp"},
      {"switch wins", folder, "$", "", folder},
      {"switch dollar", "$", folder, "", "temp"},
      {"empty with temporary flag", "", "", "1", "temp"},
      {"missing folder with temporary flag", "", folder + "/none", "7", "temp"},
      {"folder keeps it despite the flag", "", folder, "1", folder},
      {"flag zero", "", folder + "/none", "0", folder + "/none"},
      {"flag not a number", "", "", "yes", ""},
  };
  // What the rows spell out: a switch beats the element, and "$" from either asks for a temporary
  // file. The flag matters when the path is no existing folder: "1" or "7" then gives a temporary
  // file, while "0" and "yes" count as off and the path is passed on as written, even if it is
  // missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The value is joined to "-X" as one argument. A row without a switch parses a bare command
    // line, which removes the switch of the row before.
    CommandLine(c.Switch.empty() ? std::vector<std::string>{} : std::vector<std::string>{"-X" + c.Switch});
    TraceCall() = {};
    std::string xml = "<desktop>";
    if (!c.Element.empty()) xml += "<trace-file-path>" + c.Element + "</trace-file-path>";
    if (!c.TemporaryElement.empty()) xml += "<temporary-trace-file>" + c.TemporaryElement + "</temporary-trace-file>";
    LoadXml(xml + "</desktop>");
    // The sink is called once even when no path is given; row "none" expects an empty path that is
    // not temporary.
    EXPECT_EQ(TraceCall().Calls, 1);
    if (c.Path == "temp") {
      EXPECT_TRUE(TraceCall().Temporary);
      EXPECT_EQ(qnExtractFilePath(TraceCall().Path), qnTemporary());
      EXPECT_EQ(qnExtractFileExt(TraceCall().Path), "txt");
    } else {
      EXPECT_FALSE(TraceCall().Temporary);
      EXPECT_EQ(TraceCall().Path, c.Path);
    }
  }
}

TEST_F(DesktopObject, DefaultsOfAnEmptyDocument) {
  qnSetApplicationVersion("1.0");
  // A caption of blanks counts as none, and a visible value that cannot be read as a boolean
  // leaves the desktop visible.
  LoadXml("<desktop><caption>   </caption><visible>nonsense</visible></desktop>");
  EXPECT_EQ(Window->Caption(), "qnClient");
  EXPECT_EQ(qnApplicationTitle(), "qnClient");
  // The window's text is in windows-1250 while this literal is in UTF-8, hence the conversion.
  EXPECT_EQ(Window->Hint(), qnUtf8ToCp1250("Hlavní okno aplikace"));
  EXPECT_TRUE(Desktop->Visible());
  // No version in the document: the mark of an unknown one, whatever was
  // there before.
  EXPECT_EQ(qnApplicationVersion(), "?");
  EXPECT_EQ(Desktop->AboutInfo()->Count(), 0);

  LoadXml("<desktop><visible>0</visible></desktop>");
  EXPECT_FALSE(Desktop->Visible());
}

// What the desktop asked of the DDE server and the connection pool.
std::vector<std::string>& ServiceCalls() {
  // The hooks below capture nothing and write here. The list also outlives the case, so a hook
  // that runs while TearDown destroys the window still has a target.
  static std::vector<std::string> calls;
  return calls;
}

TEST_F(DesktopObject, HandsTheDdeServiceAndTheConnectionsToTheirServices) {
  DesktopServices.DdeServerInit = [](const std::string& Service) { ServiceCalls().push_back("dde " + Service); };
  // Runs for each connections element with the document positioned on it, so reading "name" yields
  // "a", then "b".
  DesktopServices.DbLoadConnections = [](TQnDocument* D) {
    ServiceCalls().push_back("connections " + D->Attrs("", "name"));
  };
  DesktopServices.DbResetConnections = [] { ServiceCalls().push_back("reset"); };
  ServiceCalls().clear();
  LoadXml("<desktop><dde-server>Service1</dde-server><connections name='a'/><connections name='b'/></desktop>");
  // Loading clears the object first, which drops the pooled connections.
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"reset", "dde Service1", "connections a", "connections b"}));
  ServiceCalls().clear();
  // An empty service name is not passed on, but the reset still comes, because loading clears
  // first.
  LoadXml("<desktop><dde-server></dde-server></desktop>");
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"reset"}));
  ServiceCalls().clear();
  Desktop->DdeServerInit("Other");
  Desktop->Clear();
  EXPECT_EQ(ServiceCalls(), (std::vector<std::string>{"dde Other", "reset"}));
}

TEST_F(DesktopObject, RefreshInfoRereadsTheParameters) {
  LoadXml("<desktop><info><project>One</project></info></desktop>");
  EXPECT_EQ(Desktop->AboutInfo()->Values("project"), "One");
  // No document is loaded again: the value is changed in the desktop's own parameters and
  // RefreshInfo has to carry it over. With the info element switched off further down, the refresh
  // must also leave no entry from the earlier fill.
  Desktop->Params()->SetValues("/*/info/project", "Two");
  Desktop->RefreshInfo();
  EXPECT_EQ(Desktop->AboutInfo()->Values("project"), "Two");
  Desktop->Params()->SetIsSpecified("/*/info", false);
  Desktop->RefreshInfo();
  EXPECT_EQ(Desktop->AboutInfo()->Count(), 0);
}

TEST_F(DesktopObject, ClearLeavesTheWindowWithoutPanelsOrActions) {
  LoadApplication();
  // These two checks make sure there is something to clear; otherwise the zero and null results
  // below would prove nothing.
  ASSERT_EQ(Desktop->StatusPanelCount(), 3);
  ASSERT_NE(Desktop->FindAction("Greet"), nullptr);
  Desktop->Clear();
  EXPECT_EQ(Desktop->StatusPanelCount(), 0);
  EXPECT_EQ(Window->StatusBar()->PanelCount(), 2);
  EXPECT_EQ(Desktop->FindAction("Greet"), nullptr);
  EXPECT_EQ(Desktop->Script(), nullptr);
  EXPECT_EQ(Desktop->StatusBars("state"), "");
}

TEST_F(DesktopObject, FailuresOfTheDocumentReachTheCaller) {
  try {
    // The gadget names no path, so its parent is looked up under the empty name, which the message
    // quotes.
    LoadXml("<desktop><gui><gadget caption='lost'/></gui></desktop>");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot find parent gadget \"\"");
  }
  // Volumes without a running content server.
  EXPECT_THROW(LoadXml("<desktop><volumes><volume><alias>/a</alias><path>file:/</path></volume></volumes></desktop>"),
               Exception);
}

TEST_F(DesktopObject, IsTheProcessDesktopAndOwnsNewLogins) {
  // Three process-wide pointers refer to the desktop before any document is loaded. Destroying the
  // window has to clear all three; a pointer left behind would dangle into the next case.
  EXPECT_EQ(qnDesktop(), Desktop);
  EXPECT_EQ(AffinityOwner, Desktop);
  EXPECT_EQ(DesktopInterfaceHook(), Desktop);
  Window.reset();
  EXPECT_EQ(qnDesktop(), nullptr);
  EXPECT_EQ(AffinityOwner, nullptr);
  EXPECT_EQ(DesktopInterfaceHook(), nullptr);
}

TEST_F(DesktopObject, ExpandGadgetBuildsMenusFromADocument) {
  LoadApplication();
  TQnDocument tree(qnNoOwner);
  tree.SetXmlString("<tree><item name='First'/><item name='Second'/></tree>");
  tree.DocAccessPath("/tree/item");
  // ClearBefore is false, so the two new entries follow the three of the application document: 3 +
  // 2 = 5, with "First" at index 3 and "Second" at index 4. The caption is taken from each item,
  // while the quoted action is the same for both.
  Desktop->ExpandGadget(&tree, "menu/Work", "caption=@name;action='Greet'", "", "true()", false);
  QMenu* work = nullptr;
  for (QAction* a : Window->MainMenu->actions())
    if (a->text() == "Work") work = a->menu();
  ASSERT_NE(work, nullptr);
  std::vector<std::string> texts;
  for (QAction* a : work->actions()) texts.push_back(a->text().toStdString());
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], "Greeting");
  EXPECT_EQ(texts[3], "First");
  EXPECT_EQ(texts[4], "Second");
  work->actions()[4]->trigger();
  EXPECT_EQ(Number("GetGreetings"), 1);
  // A path that leads to no gadget raises an error instead of being ignored.
  EXPECT_THROW(Desktop->ExpandGadget(&tree, "nowhere", "", "", "true()", false), Exception);
}

}  // namespace
}  // namespace qn
