// The contributions builder: records or texts made into one document.
#include "qn/calc/qnContributions.h"

#include "qn/calc/qnCalcSupport.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"

namespace qn {

// Turns a run of records, a text or another document into one parsed XML document for scripts.
// Records come through a small reader interface and are first written out as text; that text then
// goes through Parse, just like one given to Add or AddDocument. Parse replaces what the document
// held, so calls do not add up. Errors while reading the input come back as a message, while XML
// that does not parse ends up as an error document.
QN_DEFINE_CLASS_PROPS(TQnContributions, qnProp<&TQnContributions::Document>("Document"));

namespace {

// The attributes of a contribution, in the order they are written.
constexpr const char* kAttributes[] = {"contype",  "topic",      "conid",  "refid",  "conref",
                                       "usertime", "systemtime", "author", "validto"};

}  // namespace

std::string qnContributionsText(IQnContributionSource& Source, const std::string& Now) {
  std::string text = "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<contributions>\r\n";
  while (!Source.EoF()) {
    const std::string content = Source.Values("content");
    text += "<contribution";
    for (const char* name : kAttributes) {
      const std::string value = Source.Values(name);
      // Escaped: a quote or "<" in a record must not end the value or add
      // attributes, so a record's value never turns the whole document into
      // an error contribution.
      if (!value.empty()) text += std::string(" ") + name + "=\"" + qnEscapeMarkup(value) + "\"";
    }
    // Comparing as text works because the year comes first and the width is fixed:
    // "20240101000000" is below "20240615120000", so that record is obsolete. An equal time is
    // not.
    const std::string validTo = Source.Values("validto");
    if (!validTo.empty() && validTo < Now) text += " obsolete=\"1\"";
    // A record without content still yields an element, so its attributes are kept.
    if (content.empty()) text += " deleted=\"1\"";
    text += ">" + content + "</contribution>";
    Source.Next();
  }
  return text + "\r\n</contributions>";
}

TQnContributions::TQnContributions(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FDocument(new TQnDocument(this)) {}

TQnContributions::~TQnContributions() = default;

void TQnContributions::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("function Add(const Text: String): TQnContributions;", ScMethod<&TQnContributions::Add>);
  R.RegisterMethod("function AddDataSet(ds: TQnDataSet): String;", ScMethod<&TQnContributions::AddDataSet>);
  R.RegisterMethod("function AddDocument(d: TQnDocument): String;", ScMethod<&TQnContributions::AddDocument>);
}

std::string TQnContributions::RequiredScriptClasses() { return "QnDocument,QnDataSet"; }

void TQnContributions::Parse(const std::string& Text) {
  try {
    FDocument->SetXmlString(Text);
  } catch (const std::exception& e) {
    // The message is copied before the document is rebuilt. An exception from the calls below
    // leaves Parse.
    const std::string message = e.what();
    FDocument->SetXmlString("<error-contribution/>");
    FDocument->SetValues("text", Text);
    FDocument->SetValues("message", message);
  }
}

TQnContributions* TQnContributions::Add(const std::string& Text) {
  Parse(Text);
  return this;
}

std::string TQnContributions::AddDocument(TQnDocument* D) {
  try {
    qnCheckDocument(D);
    Parse(D->XmlString());
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

namespace {

// A dataset read as the records of contributions.
class TQnDataSetContributions final : public IQnContributionSource {
 public:
  explicit TQnDataSetContributions(TQnDataSet* DataSet) : FDataSet(DataSet) {}
  bool EoF() override { return FDataSet->EoF(); }
  std::string Values(const std::string& Name) override { return FDataSet->FieldText(Name); }
  void Next() override { FDataSet->Next(); }

 private:
  TQnDataSet* FDataSet;
};

}  // namespace

std::string TQnContributions::AddDataSet(TQnDataSet* DS) {
  if (!DS) return "Dataset not assigned";
  // The adapter borrows DS for this call only. The walk starts at the current record, and a
  // completed one leaves DS at its end.
  TQnDataSetContributions source(DS);
  return AddRecords(source);
}

std::string TQnContributions::AddRecords(IQnContributionSource& Source) {
  try {
    // The whole text is built before Parse is entered, which is why a failing source leaves the
    // document alone. The time is taken once, so all records are judged against the same moment.
    Parse(qnContributionsText(Source, qnDateTimeToStrEx(3, qnNow())));
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

namespace {
void InitializeContributions() { RegisterScriptClasses({&qnScriptClassOf<TQnContributions>}); }
}  // namespace

const TQnUnit qnContributionsUnit = {"qnContributions", InitializeContributions, nullptr};

}  // namespace qn
