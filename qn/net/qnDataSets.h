// The script-visible SQL dataset: one statement, one forward cursor over it,
// the settings that choose a pooled connection (qnDbConnections.h),
// parameters by name, fields by name, transactions, an edit buffer, and the
// export of records into XML documents. Also the SQL and XML conversions
// registered with it (qnSqlToXml, qnXmlToSql, qnDbGet, qnDbBde).
//
// Invariants: the query is linked to a pooled connection exactly while the
// dataset holds a lock on it (Connected); Disconnect closes the cursor and
// releases the lock. InitBias, InitCount and InitRecordTag live until the
// next opening, which clears them. PendingValues exists only in the edit and
// insert states.
//
// Threads: the main thread, except AsyncOpenRoutine, which runs on a
// completion's worker thread while nothing else uses this dataset or the
// completion's document; the pool and the link lock for themselves. The
// wait cursor is switched on the main thread only.
//
// Trap: navigation, EoF and Fields end the edit state (they open the
// query); write Values in the edit state before reading fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/rtlUnits.h"
#include "qn/common/qnObjects.h"

namespace qn {

class TDbQuery;
class TQnDbConnection;
class TQnDocument;
class TStringList;

enum TQnQueryState : std::uint8_t { qsClosed, qsBrowse, qsEdit, qsInsert };

class TQnDataSet : public TQnObject {
  QN_CLASS(TQnDataSet, TQnObject)

 public:
  explicit TQnDataSet(TComponent* AOwner) : TQnDataSet(AOwner, &QnClassInfo) {}
  ~TQnDataSet() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDocument,QnDbConnection"; }

  // ---- settings (writing a new value disconnects)
  const std::string& Connection() const { return FConnection; }
  void SetConnection(const std::string& Value);
  const std::string& ConnectionMode() const { return FConnectionMode; }
  void SetConnectionMode(const std::string& Value);
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value);
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& Value);
  const std::string& Role() const { return FRole; }
  void SetRole(const std::string& Value);
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& Value);
  // The statement's lines, each ending in CR LF; writing trims, disconnects
  // and replaces it (an empty text over an empty one changes nothing).
  std::string Sql() const;
  void SetSql(const std::string& Value);
  bool Connected() const;
  void SetConnected(bool Value);
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  int32_t InitBias() const { return FInitBias; }
  void SetInitBias(int32_t Value) { FInitBias = Value; }
  int32_t InitCount() const { return FInitCount; }
  void SetInitCount(int32_t Value) { FInitCount = Value; }
  const std::string& InitRecordTag() const { return FInitRecordTag; }
  void SetInitRecordTag(const std::string& Value) { FInitRecordTag = Value; }
  const std::string& UpdateSql() const { return FUpdateSql; }
  void SetUpdateSql(const std::string& Value) { FUpdateSql = Value; }
  const std::string& InsertSql() const { return FInsertSql; }
  void SetInsertSql(const std::string& Value) { FInsertSql = Value; }
  const std::string& RefreshSql() const { return FRefreshSql; }
  void SetRefreshSql(const std::string& Value) { FRefreshSql = Value; }
  const std::string& DeleteSql() const { return FDeleteSql; }
  void SetDeleteSql(const std::string& Value) { FDeleteSql = Value; }
  TQnQueryState State() const { return FState; }
  // Records of the statement (opens the query).
  int32_t RecordCount();
  // Fields of the open query; 0 and nothing opened otherwise.
  int32_t FieldCount() const;

  // ---- script members
  std::string TryConnect();
  bool EoF();
  bool BoF();
  int32_t Execute();
  void First();
  void Prior();
  void Next();
  void Last();
  void Open();
  void Commit();
  void BeginUpdate();
  void EndUpdate();
  void AsyncOpen();
  int32_t MoveBy(int32_t D);
  void Edit();
  void Cancel();
  // Runs UpdateSql (edit) or InsertSql (insert) with the buffered values as
  // parameters, then closes the buffer; 0.
  int32_t Post();
  void Insert();
  void Clone() { Insert(); }
  void GetAsXml(const std::string& RecordName, TQnDocument* D);
  // The text (windows-1250) of a new document after GetAsXml, byte for byte,
  // written as the records come instead of through the document's nodes.
  std::string GetAsXmlText(const std::string& RecordName);
  void GetBcAsXml(int32_t Bias, int32_t Count, const std::string& RecordName, TQnDocument* D);
  // Runs Sql as a statement of its own on the pooled connection, with the
  // dataset's parameter values; rows affected.
  int32_t ProcessSql(const std::string& Sql);
  // Query document to data document; records skipped.
  int32_t DbGet(TQnDocument* Query, TQnDocument* Data);

  // Fields[Index], lower-cased (opens the query).
  std::string FieldName(int32_t Index);
  std::string FieldText(const std::string& Name);
  void SetFieldText(const std::string& Name, const std::string& Value);
  std::string ParamText(const std::string& Name);
  void SetParam(const std::string& Name, const std::string& Value);
  void SetBlobParam(const std::string& Name, const std::string& Value);
  void SetMemoParam(const std::string& Name, const std::string& Value);
  void SetParamFloat(const std::string& Name, double Value);
  void SetParamDateTime(const std::string& Name, double Value);

  // ---- for other units
  void Connect();
  void Disconnect();
  void EnsureOpen();
  int32_t RunQuery(bool OpenMode, bool PrepareOnly);
  TQnDbConnection* PooledConnection();
  void RowToElements(TQnDocument* D);
  void AsyncOpenRoutine();
  TDbQuery& Query() const { return *FQuery; }
  TStringList* PendingValues() const { return FPendingValues.get(); }

 protected:
  TQnDataSet(TComponent* AOwner, TClass Class);

 private:
  void ChangeSetting(std::string& Field, const std::string& Value);
  void PrepareIfNeeded();
  void StartTransactionIfNone();
  void CommitIfNoUpdate();
  void RequireEditing() const;

  std::unique_ptr<TDbQuery> FQuery;
  TQnDbConnection* FConnectionObject = nullptr;  // the pooled connection held
  std::string FPassword, FConnection, FUserName, FRole, FPath, FConnectionMode;
  int32_t FTimeout = 30;
  std::string FUpdateSql, FInsertSql, FRefreshSql, FDeleteSql;
  TQnQueryState FState = qsClosed;
  int32_t FInitCount = 0;
  int32_t FInitBias = 0;
  std::string FInitRecordTag;
  std::unique_ptr<TStringList> FPendingValues;
  // The export's element names for the statement FSlotsSql.
  struct TFieldSlot {
    std::string Name, Utf8;
    bool Plain = false;
    bool First = true;
    int Value = 0;  // the field whose text the element takes
  };
  const std::vector<TFieldSlot>& FieldSlots();
  std::vector<TFieldSlot> FSlots;
  std::string FSlotsSql;
};

// Clauses of a select statement as elements of D's current element.
void qnSqlToXml(const std::string& Q, TQnDocument* D);
// The statement those elements give back.
std::string qnXmlToSql(TQnDocument* D);
// A dataset without owner runs DbGet and is freed.
int32_t qnDbGet(TQnDocument* Query, TQnDocument* Data);
// Hands the query to the outside library "qnBdeLib.so".
std::string qnDbBde(const std::string& Path, int32_t Bias, int32_t Count);

extern const TQnUnit qnDataSetsUnit;

}  // namespace qn
