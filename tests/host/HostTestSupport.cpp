/*
 * Supports the script host's tests: it registers script members for a few small program classes,
 * answers document loads from a map or a fixture folder, collects trace lines and runs script
 * texts. The unit's initialization puts its loader and trace sink into global hooks, and its
 * finalization clears them. The environment and fixture guards work on such globals too, so their
 * effect is bound to their lifetime. Script runs share one helper that turns exceptions into a
 * result.
 */
#include "tests/host/HostTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>

#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnCommon_Hooks.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"

namespace qn {

QN_ENUM_INFO(TQnTestMode, "tmAlpha", "tmBeta", "tmGamma", "tmDelta");

QN_DEFINE_CLASS(TQnTestWidget);
QN_DEFINE_CLASS(TQnTestGadget);
QN_DEFINE_CLASS(TQnTestCycleA);
QN_DEFINE_CLASS(TQnTestCycleB);

int TQnTestWidget::Registrations = 0;

namespace {

std::string GetCaption(TQnTestWidget* W) { return W->Caption; }
void SetCaption(TQnTestWidget* W, const std::string& V) { W->Caption = V; }
std::int32_t GetCount(TQnTestWidget* W) { return W->Count; }
std::int32_t Twice(std::int32_t N) { return 2 * N; }
TQnTestMode GetMode(TQnTestGadget* G) { return G->Mode; }
void SetMode(TQnTestGadget* G, TQnTestMode M) { G->Mode = M; }
std::string CycleName(TQnTestCycleA* A) { return A->ClassName(); }

}  // namespace

void TQnTestWidget::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  // TQnTestGadget calls this function for its own registration as well; comparing Self keeps those
  // inherited runs out of the count.
  if (R.Self->Class == StaticClass()) ++Registrations;
  R.RegisterMethod("function Describe(N: Integer): String;", ScMethod<&TQnTestWidget::Describe>);
  R.RegisterMethod("function Kind: String; virtual;", ScMethod<&TQnTestWidget::Kind>);
  R.RegisterProperty("Caption", "String", &ScNativeWithSelf<&GetCaption>, &ScNativeWithSelf<&SetCaption>);
  // The setter is null, so scripts get only a getter for Count.
  R.RegisterProperty("Count", "Integer", &ScNativeWithSelf<&GetCount>, nullptr);
  R.RegisterFunction("qnTestTwice", "function qnTestTwice(N: Integer): Integer;", ScNative<&Twice>);
}

void TQnTestGadget::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnTestWidget::RegisterScriptMembers(R);
  // The bounds stop at tmGamma: tmDelta has a name in the enumeration info but lies outside the
  // range given here.
  R.RegisterEnumType("TQnTestMode", TQnEnumTraits<TQnTestMode>::Info, tmAlpha, tmGamma);
  R.RegisterIntegerConst("qnTestAnswer", 42);
  R.RegisterDoubleConst("qnTestHalf", 0.5);
  R.RegisterProperty("Mode", "TQnTestMode", &ScNativeWithSelf<&GetMode>, &ScNativeWithSelf<&SetMode>);
}

void TQnTestCycleA::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("function CycleName: String;", ScNativeWithSelf<&CycleName>);
}

void TQnTestCycleB::RegisterScriptMembers(TQnScriptRegistrar& R) { TQnObject::RegisterScriptMembers(R); }

namespace test {

namespace {

// A function-local static is created at first use, so the sink does not depend on the
// initialization order of other files.
std::vector<std::string>& Trace() {
  static std::vector<std::string> lines;
  return lines;
}

// The sign of Level becomes a prefix: a positive level with the text "enter" is stored as
// "+enter", a negative one as "-enter", and level 0 leaves the text as it is.
void TraceSink(const std::string& Msg, int Level) {
  Trace().push_back((Level > 0 ? "+" : Level < 0 ? "-" : "") + Msg);
}

// The URL is looked up exactly as given, and a miss throws instead of answering an empty text.
std::string LoadTestDocument(const std::string& URL, bool) {
  auto it = TestDocuments().find(URL);
  if (it == TestDocuments().end()) throw Exception("Document not found: " + URL);
  return it->second;
}

void Initialize() {
  RegisterScriptClasses({&qnScriptClassOf<TQnTestWidget>, &qnScriptClassOf<TQnTestGadget>,
                         &qnScriptClassOf<TQnTestCycleA>, &qnScriptClassOf<TQnTestCycleB>});
  DocLoadFromURL = &LoadTestDocument;
  TraceHook = &TraceSink;
}

void Finalize() {
  TraceHook = nullptr;
  DocLoadFromURL = nullptr;
}

}  // namespace

const TQnUnit qnHostTestUnit{"qnHostTest", &Initialize, &Finalize};

std::map<std::string, std::string>& TestDocuments() {
  static std::map<std::string, std::string> documents;
  return documents;
}

// Swapping hands over the stored lines and leaves the sink an empty vector, so a second call
// straight after gives nothing.
std::vector<std::string> TakeTrace() {
  std::vector<std::string> lines;
  lines.swap(Trace());
  return lines;
}

namespace {
// The provider lambda captures nothing and reads this pointer, so only one TTestDocEnv can be in
// effect at a time.
TQnDocument* TestDocEnv = nullptr;
}  // namespace

TTestDocEnv::TTestDocEnv() : FDocument(std::make_unique<TQnDocument>(qnNoOwner)) {
  TestDocEnv = FDocument.get();
  DocEnvProvider = [] { return TestDocEnv; };
}

// FDocument is destroyed after this body, so the provider is gone before the document is. An
// earlier provider is not put back.
TTestDocEnv::~TTestDocEnv() {
  DocEnvProvider = nullptr;
  TestDocEnv = nullptr;
}

namespace {
// Documents of the current fixture folder.
std::string LoadFixtureFile(const std::string& URL, bool) {
  const std::string path = qnResolveRelative(URL, std::string());
  if (!std::filesystem::exists(path)) throw Exception("Document not found: " + URL);
  return qnFileToString(path);
}
}  // namespace

// The initializers save both loader hooks and the base URL before the body overwrites them, and
// the destructor puts them back. Nested folders therefore have to end in reverse order.
TFixtureFolder::TFixtureFolder(const std::string& SubFolder)
    : FDir((std::filesystem::path(QN_FIXTURES) / SubFolder).string() + "/"),
      FSavedLoader(DocLoadFromURL),
      FSavedCacheLoader(qnDocuments::DocLoadFromURL),
      FSavedBase(qnGetBaseUrl()) {
  DocLoadFromURL = &LoadFixtureFile;
  qnDocuments::DocLoadFromURL = &LoadFixtureFile;
  qnSetBaseUrl(FDir);
}

TFixtureFolder::~TFixtureFolder() {
  DocLoadFromURL = FSavedLoader;
  qnDocuments::DocLoadFromURL = FSavedCacheLoader;
  qnSetBaseUrl(FSavedBase);
}

// Done is asked before the deadline in each pass, so a condition that already holds returns true
// without touching the event loop. The limit is 20000 ms in all.
bool ProcessEventsUntil(const std::function<bool()>& Done) {
  QDeadlineTimer deadline(20000);
  while (!Done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}


namespace {

// A null Input leaves StdIn unset, while a pointer to an empty string gives the script an empty
// stream.
TScriptResult Run(const std::string& Source, const std::string* Input, TQnDocument* DocIn, TQnDocument* DocOut) {
  TScriptResult r;
  TQnEngineScript script(qnNoOwner);
  TStringStream output;
  TStringStream input(Input ? *Input : std::string());
  script.StdOut = &output;
  if (Input) script.StdIn = &input;
  script.DocIn = DocIn;
  script.DocOut = DocOut;
  // Errors from setting the source and from running it both end in r.Error. The output is read
  // after the handler, so text written before a failure is kept.
  try {
    script.SetSource(Source);
    script.Run();
    r.Ok = true;
  } catch (const std::exception& e) {
    r.Error = e.what();
  }
  r.Output = output.DataString();
  return r;
}

}  // namespace

TScriptResult RunText(const std::string& Source, const std::string* Input) {
  return Run(Source, Input, nullptr, nullptr);
}

TScriptResult RunWithDocuments(const std::string& Source, TQnDocument* DocIn, TQnDocument* DocOut) {
  return Run(Source, nullptr, DocIn, DocOut);
}

}  // namespace test
}  // namespace qn
