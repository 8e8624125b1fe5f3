// Shared pieces of the script host's tests: program classes whose members
// cover every registration operation (registered by a test unit), and
// helpers that run script texts through TQnEngineScript.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnObjects.h"
#include "qn/host/qnEngineScripts.h"

namespace qn {

class TQnDocument;

enum TQnTestMode : std::uint8_t { tmAlpha, tmBeta, tmGamma, tmDelta };

// A class with a method, a virtual method, properties and a function.
class TQnTestWidget : public TQnObject {
  QN_CLASS(TQnTestWidget, TQnObject)

 public:
  explicit TQnTestWidget(TComponent* AOwner) : TQnTestWidget(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string RequiredScriptClasses() { return "QnDocument"; }

  std::string Describe(std::int32_t N) { return Caption + ":" + std::to_string(N); }
  virtual std::string Kind() { return "widget"; }

  std::string Caption;
  std::int32_t Count = 0;
  // How often RegisterScriptMembers ran for this class as Self.
  static int Registrations;

 protected:
  TQnTestWidget(TComponent* AOwner, TClass Class) : TQnObject(AOwner, Class) {}
};

// A leaf below it, requiring its parent twice, with an enumeration and
// constants of its own.
class TQnTestGadget : public TQnTestWidget {
  QN_CLASS(TQnTestGadget, TQnTestWidget)

 public:
  explicit TQnTestGadget(TComponent* AOwner) : TQnTestWidget(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string RequiredScriptClasses() { return "QnTestWidget, QnTestWidget,"; }
  std::string Kind() override { return "gadget"; }
  TQnTestMode Mode = tmAlpha;
};

// Two classes that require each other.
class TQnTestCycleA : public TQnObject {
  QN_CLASS(TQnTestCycleA, TQnObject)

 public:
  explicit TQnTestCycleA(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string RequiredScriptClasses() { return "QnTestCycleB"; }
};
class TQnTestCycleB : public TQnObject {
  QN_CLASS(TQnTestCycleB, TQnObject)

 public:
  explicit TQnTestCycleB(TComponent* AOwner) : TQnObject(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& R);
  static std::string RequiredScriptClasses() { return "QnTestCycleA"; }
};

namespace test {

extern const TQnUnit qnHostTestUnit;

// Document texts by URL for the loader hook the test unit installs.
std::map<std::string, std::string>& TestDocuments();
// The trace lines since the last call (the test unit installs a sink).
std::vector<std::string> TakeTrace();

// An environment document for the scripts of one test: installed as the
// DocEnvProvider while it lives.
class TTestDocEnv {
 public:
  TTestDocEnv();
  ~TTestDocEnv();
  TQnDocument& Document() { return *FDocument; }

 private:
  std::unique_ptr<TQnDocument> FDocument;
};

// Serves documents from a folder under tests/fixtures while it lives:
// relative URLs are taken against that folder, as the program's loader takes
// them against its base URL.
class TFixtureFolder {
 public:
  explicit TFixtureFolder(const std::string& SubFolder);
  ~TFixtureFolder();
  TFixtureFolder(const TFixtureFolder&) = delete;
  TFixtureFolder& operator=(const TFixtureFolder&) = delete;
  // The folder with a trailing "/".
  const std::string& Dir() const { return FDir; }

 private:
  std::string FDir;
  TQnDocLoadFromURL FSavedLoader;
  TQnDocLoadFromURL FSavedCacheLoader;
  std::string FSavedBase;
};

// Runs the event loop until Done answers true; false after a generous
// deadline instead of hanging.
bool ProcessEventsUntil(const std::function<bool()>& Done);

// What running a script text gave.
struct TScriptResult {
  bool Ok = false;
  std::string Output;
  std::string Error;
};
// Compiles and runs Source to its end with a fresh StdOut (and StdIn when
// Input is given).
TScriptResult RunText(const std::string& Source, const std::string* Input = nullptr);
// Compiles and runs Source with DocIn and DocOut given by the host (the
// script may not free them).
TScriptResult RunWithDocuments(const std::string& Source, TQnDocument* DocIn, TQnDocument* DocOut);
// Whether Text holds Part.
inline bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

}  // namespace test
}  // namespace qn
