// The SQL and XML conversions of the dataset unit: select statements split
// into clause elements and joined back, query documents run into data
// documents, and the hand-over to the outside library "qnBdeLib.so".
//
// The clause texts are taken as they stand: splitting looks for plain
// substrings, without word boundaries, so a column named "fromdate" cuts
// the statement at its "from".
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Files.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnExceptions.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"

namespace qn {

namespace {

// One clause reads as Prefix, then its items joined by Separator, then Closing. Two where items
// a=1 and b=2 come out as " where (a=1) and (b=2)".
struct TClause {
  const char* Element;
  const char* Prefix;
  const char* Separator;
  const char* Closing;
};
// qnXmlToSql walks this array from top to bottom, so the entries must stay in the order SQL wants
// its clauses.
constexpr std::array<TClause, 5> kClauses{{
    {"select", "select ", ",", ""},
    {"from", " from ", ", ", ""},
    {"where", " where (", ") and (", ")"},
    {"having", " having (", ") and (", ")"},
    {"order", " order by ", ", ", ""},
}};

std::string Nth(const std::string& Name, int I) { return Name + "[" + std::to_string(I) + "]"; }

}  // namespace

void qnSqlToXml(const std::string& Q, TQnDocument* D) {
  // The last clause of a statement comes first here. Each hit is cut off the end of the working
  // text, so what follows the next keyword stops where the later clause began.
  static const char* const kKeywords[] = {"order by", "having", "where", "from", "select"};
  std::string work = Q;
  for (const char* keyword : kKeywords) {
    const std::string upper = qnUpperCase(keyword);
    // The position is found in an upper-cased copy but applied to the original text, so
    // upper-casing must keep the byte length.
    const std::size_t p = qnUpperCase(work).find(upper);
    if (p == std::string::npos) continue;
    std::string name = keyword;
    name = name.substr(0, name.find(' '));
    D->DocAccessNew(name);
    try {
      const std::string text = qnTrim(work.substr(p + upper.size()));
      if (!text.empty()) D->SetXText(text);
    } catch (...) {
      D->DocRelease();
      throw;
    }
    D->DocRelease();
    // With "select a from t where x=1", where is found at 16 and gives "x=1"; the rest, "select a
    // from t ", then gives "t" for from and finally "a" for select.
    work.erase(p);
  }
}

std::string qnXmlToSql(TQnDocument* D) {
  std::string sql;
  for (const TClause& c : kClauses) {
    const int n = D->Count(c.Element);
    if (n <= 0) continue;
    sql += c.Prefix;
    for (int i = 1; i <= n; ++i) {
      if (i > 1) sql += c.Separator;
      sql += D->Values(Nth(c.Element, i));
    }
    sql += c.Closing;
  }
  return sql;
}

// Loads the settings and statement from Query, moves to the start record, then copies up to count
// records into Data. The result is what MoveBy returned, not the number of records copied.
int32_t TQnDataSet::DbGet(TQnDocument* Query, TQnDocument* Data) {
  const bool wait = qnIsMainThread();
  if (wait) qnWaitCursorOn();
  // Remembers whether the cursor was switched on, so every exit, exceptions included, switches it
  // off exactly when needed.
  struct TOff {
    bool On;
    ~TOff() {
      if (On) qnWaitCursorOff();
    }
  } off{wait};
  // Writing an unchanged setting does not disconnect, so this call makes sure no earlier cursor
  // stays open.
  Disconnect();
  SetConnectionMode(Query->Values("mode"));
  SetConnection(Query->Values("connection"));
  SetPassword(Query->Values("password"));
  SetUserName(Query->Values("username"));
  SetPath(Query->Values("path"));
  SetTimeout(qnToInteger(Query->Values("timeout"), 30));
  SetRole(Query->Values("role"));
  std::string statement = Query->Values("sqlcommand");
  if (statement.empty()) {
    // Used only when sqlcommand is empty. The parts are joined in clause order, and the leading
    // blank of " select " is trimmed off below.
    static const std::pair<const char*, const char*> kParts[] = {
        {"select", " select "}, {"from", " from "}, {"where", " where "}, {"groupby", " group by "},
        {"orderby", " order by "}};
    for (const auto& [name, prefix] : kParts) {
      const std::string text = Query->Values(std::string("sql[1]/") + name);
      if (!text.empty()) statement += prefix + text;
    }
  }
  SetSql(qnTrim(statement));
  const int32_t bias = qnToInteger(Query->Values("bias"), 0);
  int32_t count = qnToInteger(Query->Values("count"), 256);
  std::string record = Query->Values("mapping/record");
  if (record.empty()) record = "record";

  Data->BeginUpdate();
  // A destructor must not let an exception out, least of all while another one is unwinding, so a
  // failure of EndUpdate is swallowed.
  struct TEnd {
    TQnDocument* D;
    ~TEnd() {
      try {
        D->EndUpdate();
      } catch (...) {
      }
    }
  } end{Data};
  struct TMap {
    std::string Ds, Xml;
  };
  std::vector<TMap> mapping;
  const int fields = Query->Count("mapping/field");
  for (int i = 1; i <= fields; ++i) {
    const std::string at = Nth("mapping/field", i);
    mapping.push_back({Query->Values(at + "/ds"), Query->Values(at + "/xml")});
  }
  // A negative bias counts from the end: with 100 records and -10 the move is 90, leaving the last
  // ten to read.
  const int32_t result = bias < 0 ? MoveBy(RecordCount() + bias) : MoveBy(bias);
  int32_t row = result;
  while (!EoF() && count > 0) {
    Data->DocAccessNew(record);
    try {
      ++row;
      --count;
      if (mapping.empty()) {
        for (int i = 0; i < FieldCount(); ++i) {
          const std::string name = FieldName(i);
          Data->SetValues(name, FieldText(name));
        }
      } else {
        for (const TMap& m : mapping) {
          // The name "_row" stands for the running record number instead of a field; after a move
          // of 20 the first record gets 21.
          const std::string value = qnSameText(m.Ds, "_row") ? qnIntToStr(row) : FieldText(m.Ds);
          // An '@' splits the target into element path and attribute name: "item@id" writes
          // attribute id of item.
          const std::size_t at = m.Xml.find('@');
          if (at != std::string::npos) Data->SetAttrs(m.Xml.substr(0, at), m.Xml.substr(at + 1), value);
          else Data->SetValues(m.Xml, value);
        }
      }
    } catch (...) {
      Data->DocRelease();
      throw;
    }
    // Released before Next, so a failure while moving on finds no record element still held.
    Data->DocRelease();
    Next();
  }
  return result;
}

int32_t qnDbGet(TQnDocument* Query, TQnDocument* Data) {
  std::unique_ptr<TQnDataSet> ds(new TQnDataSet(qnNoOwner));
  return ds->DbGet(Query, Data);
}

std::string qnDbBde(const std::string& Path, int32_t Bias, int32_t Count) {
  // The program's own folder first, then the loader's search.
  void* lib = dlopen((qnSpecDir("ExeDir") + "qnBdeLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) lib = dlopen("qnBdeLib.so", RTLD_NOW | RTLD_LOCAL);
  if (!lib) qnError("Cannot load library qnBdeLib.dll");
  // Unloading happens on leaving the function, after the returned string has been built from the
  // local buffer.
  struct TUnload {
    void* L;
    ~TUnload() { dlclose(L); }
  } unload{lib};
  using TBdeSql = void (*)(unsigned char* Result, const unsigned char* Path, int32_t Bias, int32_t Count);
  auto* call = reinterpret_cast<TBdeSql>(dlsym(lib, "qnBdeSql"));
  if (!call) qnError("Cannot load procedure qnBdeSql");
  unsigned char result[256] = {};
  unsigned char path[256] = {};
  // Strings cross the call with their length in byte 0 and the text from byte 1. One byte holds at
  // most 255, so a longer path is cut there.
  const std::size_t len = std::min<std::size_t>(Path.size(), 255);
  path[0] = static_cast<unsigned char>(len);
  std::memcpy(path + 1, Path.data(), len);
  call(result, path, Bias, Count);
  // The length byte cannot exceed 255, which keeps the read inside the buffer; if the call writes
  // nothing, the zeroed buffer yields an empty string.
  return std::string(reinterpret_cast<const char*>(result + 1), result[0]);
}

}  // namespace qn
