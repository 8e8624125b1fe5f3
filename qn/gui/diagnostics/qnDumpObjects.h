// The script interface reference: every declaration that the program's main
// script units (QnDlg, QnDocument, QnCalc and the units they require)
// register, collected while a small script that uses them compiles, written
// as an XML document (with the authors' articles merged in) and as an HTML
// page made from it by the authors' stylesheet.
//
// The collector listens to the registration helpers' DumpHook only for the
// duration of one dump; the hook is unbound on every exit. The compile is a
// real one: the "program model" cache is emptied first, since a cached model
// binds its units at run time only, where nothing is declared.
//
// Files, all code page 1250: PATH + "-articles.xml" and PATH + ".xsl" are
// read, PATH + ".xml" and PATH + ".html" written. A failure leaves the files
// written before it.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnDocument;

class TObjectDump {
 public:
  TObjectDump();
  ~TObjectDump();
  TObjectDump(const TObjectDump&) = delete;
  TObjectDump& operator=(const TObjectDump&) = delete;

  // Files one reported declaration under "/reference/units": the unit, then
  // by kind the container and the element of the declared name, whose "dcl"
  // gets the text. Ignored is the registration's access (not recorded).
  void AddDeclaration(const std::string& Unit, const std::string& ClassName, const std::string& Ignored,
                      const std::string& Declaration, const std::string& Name, const std::string& Kind);
  // Merges Path + "-articles.xml" and writes Path + ".xml" and Path +
  // ".html"; raises on the first failure.
  void WriteReference(const std::string& Path);

  // "<reference>" with "datetime", "articles" and "units".
  TQnDocument* Reference() const { return FReference.get(); }

 private:
  std::unique_ptr<TQnDocument> FReference;
};

// The dump: runs the collector over the compile of "uses QnDlg,QnDocument,
// QnCalc" and writes the reference; raises the first failure. It is the
// desktop's reference-dump service, behind switch "z" and the script
// function qnDumpReference (which answers false for a failure).
void qnWriteObjectsReference(const std::string& Path);

// Fills the desktop's reference-dump service.
extern const TQnUnit qnDumpObjectsUnit;

}  // namespace qn
