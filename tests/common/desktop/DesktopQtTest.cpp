// Clipboard (checked with xclip), modifier keys and mouse buttons (driven by
// xdotool), screen size, sound and power (against a stand-in logind on a
// private D-Bus daemon).
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QSoundEffect>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/rtl/rtlCodePage.h"
#include "qn/common/qnCommon.h"
#include "tests/common/TestProcesses.h"
#include "tests/support/qnTestQtProcess.h"
#include "tests/support/qnTestSupport.h"

namespace qn {
namespace {

namespace fs = std::filesystem;

bool HasDisplay() { return getenv("DISPLAY") != nullptr; }

// Runs a tool while the event loop keeps answering the X server (we may own
// the selection it asks for); returns its standard output.
std::string RunPumping(const QString& Program, const QStringList& Args,
                       const QByteArray& Input = {}) {
  QProcess p;
  p.start(Program, Args);
  if (!p.waitForStarted()) return "(not started)";
  if (!Input.isNull()) {
    p.write(Input);
    p.closeWriteChannel();
  }
  qnTestPumpUntilFinished(p, std::chrono::seconds(30));
  return p.readAllStandardOutput().toStdString();
}

std::string XclipOut() {
  return RunPumping("xclip", {"-selection", "clipboard", "-o"});
}

// Pumps events until Cond holds (bounded).
bool PumpUntil(const std::function<bool()>& Cond) {
  for (int i = 0; i < 3000; ++i) {
    if (Cond()) return true;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Cond();
}

const char* const Czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";

TEST(DesktopQt, ClipboardTextAgainstXclip) {
  if (!HasDisplay()) GTEST_SKIP() << "no X server";
  qnClipboardSetText(qnUtf8ToCp1250(Czech));
  EXPECT_EQ(XclipOut(), Czech);
  EXPECT_EQ(qnClipboardGetText(), qnUtf8ToCp1250(Czech));

  // An empty wide text leaves the clipboard as it was.
  qnClipboardSetTextW(u"");
  EXPECT_EQ(XclipOut(), Czech);
  qnClipboardSetTextW(u"Ωmega ł");
  EXPECT_EQ(XclipOut(), "Ωmega ł");

  // Another program's text, read as code page text and widened again.
  RunPumping("xclip", {"-selection", "clipboard", "-i"}, QByteArray("Ωmega č"));
  EXPECT_TRUE(PumpUntil([] { return qnClipboardGetText() == qnUtf8ToCp1250("?mega č"); }));
  EXPECT_EQ(qnClipboardGetTextW(), u"?mega č");

  // The X server gives the clipboard only to a claim stamped no earlier than
  // the current owner's, and Qt stamps a claim with the time of the last
  // event it saw, which a user's input keeps current. Nothing came since
  // xclip took the clipboard: a title set on a window of ours brings an
  // event with the server's time now (until it is seen, the claim is
  // refused and xclip keeps the clipboard).
  QWidget stamp;
  stamp.show();
  stamp.setWindowTitle("stamp");
  EXPECT_TRUE(PumpUntil([] {
    qnClipboardSetText("x");
    return XclipOut() == "x";
  }));
  qnClipboardClear();
  EXPECT_EQ(XclipOut(), "");
  EXPECT_EQ(qnClipboardGetText(), "");
}

TEST(DesktopQt, ScreenSize) {
  int w = -1, h = -1;
  qnGetScreenSize(w, h);
  if (HasDisplay()) {
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 1024);
  } else {
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
  }
}

TEST(DesktopQt, ModifierKeysFollowTheXServer) {
  if (!HasDisplay()) GTEST_SKIP() << "no X server";
  struct {
    const char* Key;
    bool (*Query)();
  } keys[] = {{"shift", qnKeyShift}, {"ctrl", qnKeyControl}, {"alt", qnKeyAlt}};
  for (auto& k : keys) {
    EXPECT_FALSE(k.Query()) << k.Key;
    RunPumping("xdotool", {"keydown", k.Key});
    EXPECT_TRUE(k.Query()) << k.Key;
    for (auto& other : keys) {
      if (&other != &k) {
        EXPECT_FALSE(other.Query()) << k.Key << " " << other.Key;
      }
    }
    RunPumping("xdotool", {"keyup", k.Key});
    EXPECT_FALSE(k.Query()) << k.Key;
  }
}

TEST(DesktopQt, EscapeIsSeenWhileAWindowHasTheKeyboard) {
  QWidget w;
  w.show();
  EXPECT_FALSE(qnKeyEscape());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &press);
  EXPECT_TRUE(qnKeyEscape());
  QKeyEvent other(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &other);
  EXPECT_TRUE(qnKeyEscape());
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &release);
  EXPECT_FALSE(qnKeyEscape());
}

TEST(DesktopQt, MouseButtonsOverAWindow) {
  if (!HasDisplay()) GTEST_SKIP() << "no X server";
  QWidget w;
  w.setGeometry(0, 0, 400, 400);
  w.show();
  ASSERT_TRUE(PumpUntil([&] { return w.isVisible() && w.windowHandle()->isExposed(); }));
  RunPumping("xdotool", {"mousemove", "100", "100"});
  EXPECT_FALSE(qnButtonLeft());
  struct {
    const char* Button;
    bool (*Query)();
  } buttons[] = {{"1", qnButtonLeft}, {"3", qnButtonRight}};
  for (auto& b : buttons) {
    RunPumping("xdotool", {"mousedown", b.Button});
    EXPECT_TRUE(PumpUntil(b.Query)) << b.Button;
    RunPumping("xdotool", {"mouseup", b.Button});
    EXPECT_TRUE(PumpUntil([&] { return !b.Query(); })) << b.Button;
  }
}

std::string& SoundTrace() {
  static std::string trace;
  return trace;
}

TEST(DesktopQt, SoundNeverFails) {
  // A short silent WAV file.
  const fs::path wav = qnTestRoot() / "tmp" / "ding.wav";
  {
    std::ofstream f(wav, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t samples = 800;
    f << "RIFF";
    u32(36 + samples * 2);
    f << "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    f << "data";
    u32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) u16(0);
  }
  // Without its player module, or with one of another build, a sound is a
  // beep and a trace line says why (the first sounds of the process: the
  // module is loaded with them).
  const std::string missing = (qnTestRoot() / "tmp" / "no-such-module.so").string();
  const struct {
    std::string Module;
    std::string Trace;
  } modules[] = {
      {missing, "qnPlaySound: Cannot load the sound player " + missing + ": " + missing +
                    ": cannot open shared object file"},
      {QN_FOREIGN_MODULE,
       std::string("qnPlaySound: Cannot load the sound player ") + QN_FOREIGN_MODULE + ": built for another version"},
  };
  for (const auto& m : modules) {
    TraceHook = [](const std::string& Msg, int) { SoundTrace() += Msg + "\n"; };
    SoundTrace().clear();
    setenv("QN_SOUND_MODULE", m.Module.c_str(), 1);
    qnPlaySound(wav.string());
    TraceHook = nullptr;
    EXPECT_EQ(qApp->findChild<QSoundEffect*>(), nullptr) << m.Module;
    EXPECT_NE(SoundTrace().find(m.Trace), std::string::npos) << SoundTrace();
  }
  // The module beside the program plays.
  unsetenv("QN_SOUND_MODULE");
  qnPlaySound(wav.string());
  qnPlaySound(wav.string());
  qnPlaySound("SystemAsterisk");
  qnPlaySound("");
  // The sample loads on a worker of its own: let it finish before the end.
  auto* effect = qApp->findChild<QSoundEffect*>();
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(PumpUntil([&] {
    return effect->status() == QSoundEffect::Ready || effect->status() == QSoundEffect::Error;
  }));
}

// A private bus standing in for the system bus, with the stand-in logind.
class FakeSystemBus {
 public:
  explicit FakeSystemBus(bool Refuse)
      : FBus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
              "--address=unix:path=" + (qnTestRoot() / "tmp" / "bus").string()}),
        FLog(qnTestRoot() / "tmp" / "logind.log") {
    FAddress = FBus.ReadLine();
    FLogind = std::make_unique<TQnTestPeer>(std::vector<std::string>{
        "/usr/bin/python3", std::string(QN_FIXTURES) + "/desktop/fake_logind.py", FAddress,
        FLog.string(), Refuse ? "refuse" : "accept"});
    FReady = FLogind->ReadLine() == "ready";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str(), 1);
  }
  ~FakeSystemBus() {
    FLogind.reset();
    FBus.Terminate();
  }
  bool Ready() const { return FReady; }
  std::string Log() const {
    std::ifstream f(FLog);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

 private:
  TQnTestPeer FBus;
  fs::path FLog;
  std::string FAddress;
  std::unique_ptr<TQnTestPeer> FLogind;
  bool FReady = false;
};

std::string gTrace;
void RecordTrace(const std::string& Msg, int) { gTrace += Msg + "\n"; }

TEST(DesktopQt, PowerGoesToLogind) {
  FakeSystemBus bus(false);
  ASSERT_TRUE(bus.Ready());
  EXPECT_TRUE(qnPowerSave(true, false));
  EXPECT_TRUE(qnPowerSave(false, true));
  EXPECT_EQ(bus.Log(), "Suspend True\nHibernate True\n");
}

TEST(DesktopQt, PowerRefusedIsFalseWithATrace) {
  FakeSystemBus bus(true);
  ASSERT_TRUE(bus.Ready());
  gTrace.clear();
  TraceHook = RecordTrace;
  EXPECT_FALSE(qnPowerSave(true, false));
  TraceHook = nullptr;
  EXPECT_NE(gTrace.find("qnPowerSave: org.freedesktop.DBus.Error.AccessDenied"),
            std::string::npos)
      << gTrace;
}

TEST(DesktopQt, PowerWithoutASystemBusIsFalseWithATrace) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS",
         ("unix:path=" + (qnTestRoot() / "tmp" / "no-bus").string()).c_str(), 1);
  gTrace.clear();
  TraceHook = RecordTrace;
  EXPECT_FALSE(qnPowerSave(true, false));
  TraceHook = nullptr;
  EXPECT_NE(gTrace.find("qnPowerSave: no system bus"), std::string::npos) << gTrace;
}

}  // namespace
}  // namespace qn
