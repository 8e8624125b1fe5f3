// The contributions builder (unit "QnContributions"): dated text
// contributions (notes with author, topic, references and validity) made
// into one XML document that scripts read through Document.
//
// Attribute values taken from records are escaped ("&", "<", ">" and the
// double quote), so no value can break the document or add attributes of
// its own; the content is inserted as it is, since it may hold XML. A text
// that does not parse makes Document the "error-contribution" document
// holding the text and the parser's message; the operations that build the
// text still answer '' then (their answer reports only failures of the
// records or the document they read).
//
// Main thread only, like every script object.
#pragma once

#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnDataSet;
class TQnDocument;

// The records a contributions document is built from: a forward-only
// reader such as a dataset.
class IQnContributionSource {
 public:
  virtual bool EoF() = 0;
  // The value of a column of the current record, date-times as
  // "yyyymmddhhnnss"; empty when it has none.
  virtual std::string Values(const std::string& Name) = 0;
  virtual void Next() = 0;

 protected:
  ~IQnContributionSource() = default;
};

// The contributions text of the remaining records of Source; a "validto"
// lower than Now (compared as text, "yyyymmddhhnnss") marks a contribution
// obsolete. Errors of the source pass on.
std::string qnContributionsText(IQnContributionSource& Source, const std::string& Now);

// Published: Document (read only).
class TQnContributions : public TQnObject {
  QN_CLASS(TQnContributions, TQnObject)

 public:
  explicit TQnContributions(TComponent* AOwner) : TQnContributions(AOwner, &QnClassInfo) {}
  ~TQnContributions() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();

  TQnDocument* Document() const { return FDocument; }

  // Document := Text as XML; the object itself, for chained calls.
  TQnContributions* Add(const std::string& Text);
  // Add of D's XML text: '' or the error's message.
  std::string AddDocument(TQnDocument* D);
  // The document from the remaining records of DS (its query opened by the
  // first EoF): '' or the error's message (database errors included).
  std::string AddDataSet(TQnDataSet* DS);
  // The document from the remaining records of Source: '' or the error's
  // message; on an error of the source Document keeps what it held.
  std::string AddRecords(IQnContributionSource& Source);

 protected:
  TQnContributions(TComponent* AOwner, TClass Class);

 private:
  // Parses Text into Document; a text that does not parse makes it the
  // "error-contribution" document.
  void Parse(const std::string& Text);
  TQnDocument* FDocument;
};

// Registers TQnContributions; for the unit list.
extern const TQnUnit qnContributionsUnit;

}  // namespace qn
