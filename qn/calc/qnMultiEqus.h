// The name=value dictionary of scripts (unit "QnMultiEqu") and of calendar
// patterns.
//
// A TQnMultiEqu owns one string list of "name=value" lines. A name is what
// stands before the first "="; names match without regard to letter case
// by the code page's case table. Setting a value follows the list's rule: an
// empty value removes the line, a new name is appended, an existing name
// keeps its place. Typed readers never raise: they answer their default for
// a missing or unreadable value.
//
// Files are code page 1250 lines; reading accepts LF or CR LF, writing ends
// every line with CR LF, as the files other installations exchange hold.
//
// Main thread only, like every script object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TQnDocument;
class TStringList;

// Published: Count (read only), Text, UnifyNumbers.
class TQnMultiEqu : public TQnObject {
  QN_CLASS(TQnMultiEqu, TQnObject)

 public:
  explicit TQnMultiEqu(TComponent* AOwner) : TQnMultiEqu(AOwner, &QnClassInfo) {}
  ~TQnMultiEqu() override;

  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses();

  int Count() const;
  std::string Text() const;
  void SetText(const std::string& Value);
  // Affects CloneToX only: decimal commas of numbers are written as points.
  bool UnifyNumbers() const { return FUnifyNumbers; }
  void SetUnifyNumbers(bool Value) { FUnifyNumbers = Value; }

  void Clear();
  // Each entry with a name to the child value of D's current element of that
  // name (created when missing), trimmed.
  void CloneToX(TQnDocument* D);
  // Each child element of D's current element, in document order, sets the
  // entry of its name to its text.
  void CloneFromX(TQnDocument* D);
  void LoadFromFile(const std::string& Path);
  void SaveToFile(const std::string& Path);
  // The text after the first "=" of S becomes the value of the name before
  // it; S without "=" changes nothing.
  void Add(const std::string& S);

  // The name of the entry at Index; the list's index error outside.
  std::string Names(int32_t Index) const;
  std::string ValueS(const std::string& Name) const;
  void SetValueS(const std::string& Name, const std::string& Value);
  int32_t ValueI(const std::string& Name, int32_t Default) const;
  void SetValueI(const std::string& Name, int32_t Default, int32_t Value);
  double ValueF(const std::string& Name, double Default) const;
  // Template 0: the general form; otherwise as many decimals as Template
  // shows (0.01 stores two).
  void SetValueF(const std::string& Name, double Template, double Value);
  int32_t ValueD(const std::string& Name, int32_t Default) const;
  void SetValueD(const std::string& Name, int32_t Default, int32_t Value);
  // The value, or Default when it is empty.
  std::string ValueT(const std::string& Name, const std::string& Default) const;
  void SetValueT(const std::string& Name, const std::string& Default, const std::string& Value);

 protected:
  TQnMultiEqu(TComponent* AOwner, TClass Class);

 private:
  std::unique_ptr<TStringList> FList;
  bool FUnifyNumbers = false;
};

// Registers TQnMultiEqu; for the unit list.
extern const TQnUnit qnMultiEqusUnit;

}  // namespace qn
