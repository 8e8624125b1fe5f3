// See qnDataSets.h. The SQL and XML conversions are in qnDataSets_Xml.cpp.
#include "qn/net/qnDataSets.h"

#include <libxml/tree.h>

#include <mutex>

#include "platform/db/dbFirebird.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlLocale.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnWaits.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocs.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/host/qnContexts.h"
#include "qn/net/qnDbConnections.h"

namespace qn {

// Runs SQL on pooled database connections and gives the rows to scripts and the document loader as
// texts, XML or an edit buffer. Changing a setting or the statement hands the connection back; the
// next run finds and locks one for the settings then in force. Reading calls go through
// EnsureOpen, which opens a forward-only cursor on demand and leaves an open one in place. Writing
// calls run in a transaction that is committed at once unless an update bracket is open. Edited
// values wait in a name=value list until Post binds them to the insert or update statement.
QN_DEFINE_CLASS_PROPS(TQnDataSet, qnProp<&TQnDataSet::Connection, &TQnDataSet::SetConnection>("Connection"),
                      qnProp<&TQnDataSet::ConnectionMode, &TQnDataSet::SetConnectionMode>("ConnectionMode"),
                      qnProp<&TQnDataSet::Connected, &TQnDataSet::SetConnected>("Connected"),
                      qnProp<&TQnDataSet::RecordCount>("RecordCount"),
                      qnProp<&TQnDataSet::FieldCount>("FieldCount"),
                      qnProp<&TQnDataSet::UserName, &TQnDataSet::SetUserName>("UserName"),
                      qnProp<&TQnDataSet::Password, &TQnDataSet::SetPassword>("Password"),
                      qnProp<&TQnDataSet::Role, &TQnDataSet::SetRole>("Role"),
                      qnProp<&TQnDataSet::Path, &TQnDataSet::SetPath>("Path"),
                      qnProp<&TQnDataSet::Sql, &TQnDataSet::SetSql>("Sql"),
                      qnProp<&TQnDataSet::InitBias, &TQnDataSet::SetInitBias>("InitBias"),
                      qnProp<&TQnDataSet::InitCount, &TQnDataSet::SetInitCount>("InitCount"),
                      qnProp<&TQnDataSet::InitRecordTag, &TQnDataSet::SetInitRecordTag>("InitRecordTag"),
                      qnProp<&TQnDataSet::InsertSql, &TQnDataSet::SetInsertSql>("InsertSql"),
                      qnProp<&TQnDataSet::UpdateSql, &TQnDataSet::SetUpdateSql>("UpdateSql"),
                      qnProp<&TQnDataSet::DeleteSql, &TQnDataSet::SetDeleteSql>("DeleteSql"),
                      qnProp<&TQnDataSet::RefreshSql, &TQnDataSet::SetRefreshSql>("RefreshSql"),
                      qnProp<&TQnDataSet::Timeout, &TQnDataSet::SetTimeout>("Timeout"));

namespace {

// Converted once and kept, since the literal is UTF-8 and the texts shown are code page 1250. The
// CR LF at its end puts the database's own message on a line of its own.
const std::string& PrepareErrorText() {
  static const std::string text = qnUtf8ToCp1250("Chyba při přípravě SQL dotazu") + "\r\n";
  return text;
}

// The wait cursor belongs to the main thread's windows.
class TWaitCursor {
 public:
  // The answer is stored so that the destructor undoes just what the constructor did; on a worker
  // thread both do nothing.
  TWaitCursor() : FOn(qnIsMainThread()) {
    if (FOn) qnWaitCursorOn();
  }
  ~TWaitCursor() {
    if (FOn) qnWaitCursorOff();
  }
  // A copy would switch the cursor off a second time, so the on and off calls would no longer
  // pair.
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;

 private:
  bool FOn;
};

// The field's display text: empty for NULL, numbers with the locale's
// decimal mark, dates and times in the locale's forms, Booleans as "True"
// and "False", texts and blobs as their bytes.
std::string DisplayText(const TDbQuery& Q, int I) {
  if (Q.IsNull(I)) return {};
  const TQnFormatSettings& fs = qnFormatSettings();
  switch (Q.FieldKind(I)) {
    case TDbFieldKind::Integer: {
      int scale = 0;
      return qnIntToStr(Q.AsScaled(I, scale));
    }
    case TDbFieldKind::Decimal:
    case TDbFieldKind::Float:
      return qnFloatToStr(Q.AsDouble(I), fs);
    case TDbFieldKind::TimeStamp: {
      const double t = Q.AsDateTime(I);
      // The cast cuts the fraction of the day: 45000.0 equals its whole part and shows as a date
      // alone, 45000.5 does not and shows date and time.
      const bool midnight = t == static_cast<double>(static_cast<long long>(t));
      return qnFormatDateTime(t, midnight ? fs.ShortDateFormat : fs.ShortDateFormat + " " + fs.LongTimeFormat);
    }
    case TDbFieldKind::Date:
      return qnFormatDateTime(Q.AsDateTime(I), fs.ShortDateFormat);
    case TDbFieldKind::Time:
      return qnFormatDateTime(Q.AsDateTime(I), fs.LongTimeFormat);
    case TDbFieldKind::Boolean:
      return Q.AsBoolean(I) ? "True" : "False";
    default:
      return Q.AsBytes(I);
  }
}

}  // namespace

// The query object is made with the set and stays for its whole life, so FQuery needs no null
// test; connecting and disconnecting change only its link.
TQnDataSet::TQnDataSet(TComponent* AOwner, TClass Class)
    : TQnObject(AOwner, Class), FQuery(std::make_unique<TDbQuery>()) {}

// The connection must go back to the pool even when the set dies while still open. Errors are
// swallowed because an exception leaving a destructor would end the program.
TQnDataSet::~TQnDataSet() {
  FPendingValues.reset();
  try {
    Disconnect();
  } catch (...) {
  }
}

// ---- settings --------------------------------------------------------------------

void TQnDataSet::ChangeSetting(std::string& Field, const std::string& Value) {
  // Writing the same value again keeps the connection and the open cursor. A different value gives
  // the connection back first, so the next use looks one up by the new settings.
  if (Field == Value) return;
  Disconnect();
  Field = Value;
}

void TQnDataSet::SetConnection(const std::string& V) { ChangeSetting(FConnection, V); }
void TQnDataSet::SetConnectionMode(const std::string& V) { ChangeSetting(FConnectionMode, V); }
void TQnDataSet::SetUserName(const std::string& V) { ChangeSetting(FUserName, V); }
void TQnDataSet::SetPassword(const std::string& V) { ChangeSetting(FPassword, V); }
void TQnDataSet::SetRole(const std::string& V) { ChangeSetting(FRole, V); }
void TQnDataSet::SetPath(const std::string& V) { ChangeSetting(FPath, V); }

// The text passes through a string list, so it comes back in the list's line form and need not
// equal byte for byte what SetSql stored.
std::string TQnDataSet::Sql() const {
  TStringList lines;
  lines.SetText(FQuery->Sql());
  return lines.Text();
}

// Unlike the settings there is no test for an equal text: writing the same statement again still
// releases the connection, and the next read starts from the first record. Only an empty text over
// an empty one does nothing.
void TQnDataSet::SetSql(const std::string& Value) {
  const std::string text = qnTrim(Value);
  if (text.empty() && FQuery->Sql().empty()) return;
  Disconnect();
  FQuery->SetSql(text);
}

// True means that the set holds a pooled connection, not that this connection is up; RunQuery
// tests that separately.
bool TQnDataSet::Connected() const { return FConnectionObject != nullptr; }

void TQnDataSet::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (Value) Connect();
  else Disconnect();
}

void TQnDataSet::Connect() {
  Disconnect();
  // Finding and locking are one step under the pool's lock, so that the
  // sweep cannot free the connection in between.
  std::lock_guard pool(DbEngine->PoolMutex());
  TQnDbConnection* c = DbEngine->FindConnection(FConnection, FConnection, FPath, FUserName, FRole, FPassword,
                                                FConnectionMode);
  // The old connection is already released at this point, so a failed search leaves the set
  // unconnected and not on its former connection.
  if (!c) throw Exception("Cannot find/create connection \"" + FConnection + "\"");
  FConnectionObject = c;
  FQuery->SetLink(&c->Link());
  // This lock is paired with the Unlock in Disconnect, which is why Connect begins by calling
  // Disconnect: a connection still held would otherwise stay locked.
  c->Lock(FTimeout);
}

void TQnDataSet::Disconnect() {
  // The query lets go of the link before the unlock, because another holder may lock the
  // connection right after it.
  FQuery->SetLink(nullptr);
  if (TQnDbConnection* c = FConnectionObject) {
    // Cleared before Unlock, so that an error there cannot lead to a second unlock of the same
    // connection.
    FConnectionObject = nullptr;
    c->Unlock(FTimeout);
  }
}

// ---- opening and running ----------------------------------------------------------

int32_t TQnDataSet::RunQuery(bool OpenMode, bool PrepareOnly) {
  // Every run starts from the closed state, and only a successful open sets browse. A call that
  // comes here through EnsureOpen, even EoF, therefore ends edit or insert mode; FieldText and
  // SetFieldText test the state first and do not come here while editing.
  FState = qsClosed;
  // Without a connection one is taken from the pool; a held one that is down is only brought up
  // again, so its lock is kept.
  if (!Connected()) Connect();
  else if (!FConnectionObject->Connected()) FConnectionObject->SetConnected(true);
  // PrepareOnly wins over OpenMode. Of the three ways through, only execution returns a row count;
  // preparing and opening return 0.
  if (PrepareOnly) {
    FQuery->Prepare();
    return 0;
  }
  if (!OpenMode) {
    TWaitCursor wait;
    return FQuery->ExecSql();
  }
  // An active cursor is left alone. That lets the reading methods call EnsureOpen each time
  // without losing their place or running the statement again.
  if (!FQuery->Active()) {
    TWaitCursor wait;
    FQuery->Open();
  }
  FState = qsBrowse;
  return 0;
}

void TQnDataSet::EnsureOpen() {
  // The Init values serve one opening only and are gone after any EnsureOpen, so a method that
  // needs them, such as Open or AsyncOpenRoutine, must copy them first.
  FInitBias = 0;
  FInitCount = 0;
  FInitRecordTag.clear();
  try {
    RunQuery(true, false);
  } catch (const std::exception& E) {
    // Only the message survives: whatever type was thrown, callers get an Exception with the
    // prefix before the text.
    throw Exception(PrepareErrorText() + E.what());
  }
}

// An empty answer means connected; otherwise the error's text is returned and not raised.
std::string TQnDataSet::TryConnect() {
  try {
    SetConnected(true);
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

bool TQnDataSet::EoF() {
  EnsureOpen();
  return FQuery->EoF();
}

bool TQnDataSet::BoF() {
  EnsureOpen();
  return FQuery->BoF();
}

void TQnDataSet::StartTransactionIfNone() {
  // A transaction already running is joined, so several commands can share one that was begun
  // earlier.
  if (FConnectionObject && FConnectionObject->Connected() && !FConnectionObject->InTransaction())
    FConnectionObject->StartTransaction();
}

void TQnDataSet::CommitIfNoUpdate() {
  // The test does not ask who started the transaction: outside an update bracket one that was
  // already running is committed too.
  if (FConnectionObject && FConnectionObject->InTransaction() && FConnectionObject->UpdateCount() == 0)
    FConnectionObject->CommitTransaction();
}

int32_t TQnDataSet::Execute() {
  // Connected first, so that every command runs in a transaction of its
  // own: committed at once outside an update bracket, left to Commit or to
  // the bracket's rollback inside one (also when the statement text was
  // just replaced, which releases the connection).
  if (!Connected()) Connect();
  // Must follow the connecting above, since without a connection object this call does nothing.
  StartTransactionIfNone();
  const int32_t rows = RunQuery(false, false);
  CommitIfNoUpdate();
  return rows;
}

// At the start nothing is run again. Anywhere else the cursor is closed, so the second EnsureOpen
// executes the statement anew, and the rows may differ from those of the first pass.
void TQnDataSet::First() {
  EnsureOpen();
  if (FQuery->BoF()) return;
  // A forward cursor goes back to its start by running again.
  FQuery->Close();
  EnsureOpen();
}

// Raises in every case, but the set is opened first, so an error in the statement is reported
// before the one about direction.
void TQnDataSet::Prior() {
  EnsureOpen();
  throw EDbError("Operation not allowed on a unidirectional dataset");
}

// Does not open the set by itself, unlike the other moves; EoF or another opening call has to come
// first.
void TQnDataSet::Next() {
  if (!FQuery->Active()) throw EDbError("Dataset not open");
  FQuery->Next();
}

void TQnDataSet::Last() {
  EnsureOpen();
  // The cursor keeps the last record when it passes the end.
  while (!FQuery->EoF()) FQuery->Next();
}

int32_t TQnDataSet::MoveBy(int32_t D) {
  EnsureOpen();
  if (D < 0) {
    // Moving back from the very start is accepted as a move of no records; from anywhere else it
    // raises.
    if (FQuery->BoF()) return 0;
    throw EDbError("Operation not allowed on a unidirectional dataset");
  }
  int32_t moved = 0;
  // The step that only reaches the end is not counted. With three records and the cursor on the
  // first, MoveBy(5) lands on the second and the third, then passes the end and returns 2.
  while (moved < D && !FQuery->EoF()) {
    FQuery->Next();
    if (!FQuery->EoF()) ++moved;
  }
  return moved;
}

void TQnDataSet::Open() {
  // Copied first because the EnsureOpen inside MoveBy clears it. InitCount and InitRecordTag are
  // cleared there as well, without being used.
  const int32_t bias = FInitBias;
  FInitBias = 0;
  MoveBy(bias);
}

int32_t TQnDataSet::RecordCount() {
  EnsureOpen();
  return FQuery->CountRecords();
}

// Does not open the set, so it answers 0 until something else has opened it.
int32_t TQnDataSet::FieldCount() const { return FQuery->Active() ? FQuery->FieldCount() : 0; }

TQnDbConnection* TQnDataSet::PooledConnection() {
  // Connects when needed, so Commit, BeginUpdate and EndUpdate also work on a set that has not run
  // anything yet.
  SetConnected(true);
  if (!FConnectionObject) throw Exception("Connection not set...");
  return FConnectionObject;
}

void TQnDataSet::Commit() { PooledConnection()->CommitTransaction(); }
void TQnDataSet::BeginUpdate() { PooledConnection()->BeginUpdate(); }
void TQnDataSet::EndUpdate() { PooledConnection()->EndUpdate(); }

// ---- edit buffer -------------------------------------------------------------------

void TQnDataSet::Edit() {
  EnsureOpen();
  // Tested before the state changes, so a missing statement leaves the set in browse mode.
  if (FUpdateSql.empty()) throw Exception("No update sql command specified");
  // The buffer starts empty and does not copy the record: while editing, FieldText finds only what
  // was written since, and Post fetches the rest from the current record.
  FPendingValues = std::make_unique<TStringList>();
  FState = qsEdit;
}

void TQnDataSet::Insert() {
  EnsureOpen();
  FPendingValues.reset();
  if (FInsertSql.empty()) throw Exception("No insert sql command specified");
  FPendingValues = std::make_unique<TStringList>();
  FState = qsInsert;
}

void TQnDataSet::RequireEditing() const {
  // Also guards the buffer: edit and insert states are entered only after FPendingValues was made,
  // so past this test it can be used without a null check.
  if (FState != qsEdit && FState != qsInsert) throw Exception("Not in insert/edit mode");
}

void TQnDataSet::Cancel() {
  RequireEditing();
  FPendingValues.reset();
  FState = FQuery->Active() ? qsBrowse : qsClosed;
}

int32_t TQnDataSet::Post() {
  RequireEditing();
  // The buffered values are the statement's parameters; a parameter the
  // buffer lacks takes the current record's field of that name (an
  // update's key).
  TDbQuery q;
  // A query of its own on the same link, so the cursor being browsed stays open and keeps the
  // record that supplies the missing parameters.
  q.SetLink(FQuery->Link());
  q.SetSql(FState == qsEdit ? FUpdateSql : FInsertSql);
  q.Prepare();
  for (const std::string& name : q.ParamNames()) {
    const int at = FPendingValues->IndexOfName(name);
    if (at >= 0) {
      const std::string value = FPendingValues->ValueFromIndex(at);
      // The exact text NULL in the buffer stands for a database null.
      if (value == "NULL") q.SetParamNull(name);
      else q.SetParamText(name, value);
    } else if (FQuery->Active() && !FQuery->EoF() && FQuery->FieldIndex(name) >= 0) {
      // Timestamps and floats are bound as typed values, which avoids a trip through locale text.
      // Other kinds take their display text in an update but an empty text in an insert, so an
      // insert does not copy them from the current record.
      const int f = FQuery->FieldIndex(name);
      if (FQuery->IsNull(f)) q.SetParamNull(name);
      else if (FQuery->FieldKind(f) == TDbFieldKind::TimeStamp) q.SetParamTimeStamp(name, FQuery->AsDateTime(f));
      else if (FQuery->FieldKind(f) == TDbFieldKind::Float) q.SetParamDouble(name, FQuery->AsDouble(f));
      else q.SetParamText(name, FState == qsEdit ? DisplayText(*FQuery, f) : std::string());
    }
  }
  StartTransactionIfNone();
  {
    TWaitCursor wait;
    q.ExecSql();
  }
  q.SetLink(nullptr);
  CommitIfNoUpdate();
  // Reached only after success. If the statement fails, buffer and state stay as they were, so the
  // caller can correct a value and post again, or cancel.
  FPendingValues.reset();
  FState = FQuery->Active() ? qsBrowse : qsClosed;
  // The result is 0 however many rows were touched; Execute and ProcessSql are the ones that
  // return the count.
  return 0;
}

int32_t TQnDataSet::ProcessSql(const std::string& Sql) {
  // Runs a side statement on the set's own connection and leaves the set's SQL alone. Its
  // parameters are filled from the set's parameters of the same name in any letter case: with id
  // set to 42 here, :ID in the side statement gets 42.
  TQnDbConnection* c = PooledConnection();
  if (!c->Connected()) c->SetConnected(true);
  TDbQuery q;
  q.SetLink(&c->Link());
  q.SetSql(Sql);
  q.Prepare();
  for (const std::string& name : q.ParamNames()) {
    // The set's parameters are known only once its own statement is prepared. That happens here,
    // and so only when the side statement has parameters at all.
    if (!FQuery->Prepared() && !FQuery->Sql().empty()) RunQuery(false, true);
    for (const std::string& own : FQuery->ParamNames())
      if (qnSameText(own, name)) q.SetParamText(name, FQuery->ParamText(own));
  }
  StartTransactionIfNone();
  int32_t rows;
  {
    TWaitCursor wait;
    rows = q.ExecSql();
  }
  q.SetLink(nullptr);
  CommitIfNoUpdate();
  return rows;
}

// ---- fields and parameters -------------------------------------------------------

std::string TQnDataSet::FieldName(int32_t Index) {
  EnsureOpen();
  return qnLowerCase(FQuery->FieldName(Index));
}

std::string TQnDataSet::FieldText(const std::string& Name) {
  // While editing, the buffer alone answers, and the cursor is not touched.
  if (FState == qsEdit || FState == qsInsert) return FPendingValues->Values(Name);
  EnsureOpen();
  const int i = FQuery->FieldByName(Name);
  switch (FQuery->FieldKind(i)) {
    case TDbFieldKind::Float: {
      if (FQuery->IsNull(i)) return {};
      std::string s = qnFloatToStr(FQuery->AsDouble(i), qnFormatSettings());
      // Floats leave with a point whatever the locale: 3,5 becomes 3.5. Decimal fields go through
      // DisplayText below and keep the locale's mark.
      for (char& c : s)
        if (c == ',') c = '.';
      return s;
    }
    case TDbFieldKind::TimeStamp:
      return qnDateTimeToStrEx(3, FQuery->AsDateTime(i));
    default:
      return DisplayText(*FQuery, i);
  }
}

void TQnDataSet::SetFieldText(const std::string& Name, const std::string& Value) {
  // Writing is possible only into the buffer of an edit or insert; outside these modes the method
  // always ends in an error.
  if (FState == qsEdit || FState == qsInsert) {
    FPendingValues->SetValues(Name, Value);
    return;
  }
  EnsureOpen();
  FQuery->FieldByName(Name);
  throw EDbError("Cannot modify a read-only dataset");
}

void TQnDataSet::PrepareIfNeeded() {
  // Parameters can be set only on a prepared statement, and Disconnect takes the link away, so a
  // missing link calls for preparing again as well.
  if (!FQuery->Prepared() || !FQuery->Link()) RunQuery(false, true);
}

std::string TQnDataSet::ParamText(const std::string& Name) { return FQuery->ParamText(Name); }

void TQnDataSet::SetParam(const std::string& Name, const std::string& Value) {
  PrepareIfNeeded();
  // The exact text NULL is taken as a null before the parameter's type is looked at, so that word
  // cannot be bound as a value this way. Timestamp parameters are parsed from text; the others
  // take the text itself.
  if (Value == "NULL") FQuery->SetParamNull(Name);
  else if (FQuery->ParamIsTimeStamp(Name)) FQuery->SetParamTimeStamp(Name, qnStrToDateTimeEx(Value, 0, 0));
  else FQuery->SetParamText(Name, Value);
}

void TQnDataSet::SetBlobParam(const std::string& Name, const std::string& Value) {
  PrepareIfNeeded();
  if (Value == "NULL") FQuery->SetParamNull(Name);
  else FQuery->SetParamBlob(Name, Value);
}

void TQnDataSet::SetMemoParam(const std::string& Name, const std::string& Value) {
  PrepareIfNeeded();
  if (Value == "NULL") FQuery->SetParamNull(Name);
  else FQuery->SetParamMemo(Name, Value);
}

void TQnDataSet::SetParamFloat(const std::string& Name, double Value) {
  PrepareIfNeeded();
  FQuery->SetParamDouble(Name, Value);
}

void TQnDataSet::SetParamDateTime(const std::string& Name, double Value) {
  PrepareIfNeeded();
  FQuery->SetParamTimeStamp(Name, Value);
}

// ---- export --------------------------------------------------------------------------

namespace {

// A field's text in an exported record: timestamps as digits (NULL gives
// day 0), everything else as its display text. A document keeps every byte
// of a value but NUL, so a value holding one fails the export by its field
// rather than arriving cut.
std::string ExportText(const TDbQuery& Q, int I) {
  // 5 March 2024, 14:07:09 gives 20240305140709, the same in every locale.
  if (Q.FieldKind(I) == TDbFieldKind::TimeStamp) return qnFormatDateTime(Q.AsDateTime(I), "yyyymmddhhnnss");
  std::string text = DisplayText(Q, I);
  if (text.find('\0') != std::string::npos)
    throw Exception("Field " + Q.FieldName(I) + ": a document value cannot hold the byte #0 (NUL)");
  return text;
}

// True when Name (code page 1250) becomes an element of that very name,
// without a namespace prefix to look up.
bool IsPlainName(const std::string& Utf8) {
  // The colon is tested separately because xmlValidateName accepts it in a name; that function
  // returns 0 for a valid one.
  return Utf8.find(':') == std::string::npos && xmlValidateName(reinterpret_cast<const xmlChar*>(Utf8.c_str()), 0) == 0;
}

}  // namespace

const std::vector<TQnDataSet::TFieldSlot>& TQnDataSet::FieldSlots() {
  const int n = FQuery->FieldCount();
  // The slots are rebuilt when the statement's text or its field count differs from the cached
  // one, so the name conversions and the pairwise search below are not repeated for every row.
  if (FSlotsSql != FQuery->Sql() || static_cast<int>(FSlots.size()) != n) {
    // The fields' element names, once per statement: the first field of a
    // name gives the element its place, the last one its value.
    FSlots.assign(n, {});
    for (int i = 0; i < n; ++i) {
      TFieldSlot& f = FSlots[i];
      f.Name = qnLowerCase(FQuery->FieldName(i));
      f.Utf8 = qnToUtf8(f.Name);
      f.Plain = IsPlainName(f.Utf8);
      f.Value = i;
      // For the fields id, name, id, the third pass finds slot 0, moves its Value from 0 to 2 and
      // clears First on slot 2. One id element results, in the first place and with the last
      // value.
      for (int j = 0; j < i; ++j)
        if (FSlots[j].First && FSlots[j].Name == f.Name) {
          FSlots[j].Value = i;
          f.First = false;
        }
    }
    FSlotsSql = FQuery->Sql();
  }
  return FSlots;
}

void TQnDataSet::RowToElements(TQnDocument* D) {
  const std::vector<TFieldSlot>& fieldSlots = FieldSlots();
  TQnDocState& s = D->State();
  TQnEditScope scope(s);
  xmlNodePtr record = D->CurrentElement();
  // A new record element gets its children straight from the model's
  // editing layer; anything else goes by value paths.
  const bool fresh = record && !qnHasChildElement(record);
  for (const TFieldSlot& f : fieldSlots) {
    if (!fresh || !f.Plain) {
      // The slot's position in the vector is its field index. Repeated fields are each written
      // here in order, so the last one decides, as Value does in the other branch.
      D->SetValues(f.Name, ExportText(*FQuery, static_cast<int>(&f - fieldSlots.data())));
    } else if (f.First) {
      xmlNodePtr e = qnDomCreateElement(s, f.Utf8, record);
      qnDomAppendChild(s, record, e);
      // An empty text too, as a written value leaves one.
      qnDomAppendChild(s, e, qnDomCreateText(s, qnToUtf8(ExportText(*FQuery, f.Value))));
    }
  }
}

void TQnDataSet::GetAsXml(const std::string& RecordName, TQnDocument* D) {
  // Starts at the cursor's place and runs to the end. A second call adds nothing until First has
  // been called.
  while (!EoF()) {
    D->DocAccessNew(RecordName);
    try {
      RowToElements(D);
    } catch (...) {
      // The release must match DocAccessNew on failure too, or the document would stay positioned
      // inside the unfinished record.
      D->DocRelease();
      throw;
    }
    D->DocRelease();
    Next();
  }
}

std::string TQnDataSet::GetAsXmlText(const std::string& RecordName) {
  TQnDocument empty(qnNoOwner);
  const std::string bare = empty.XmlString();
  // The direct way needs at least one record, a plain record name and an empty document whose text
  // ends in a self-closed root. EoF comes first because it opens the query, without which there
  // are no fields to look at.
  bool direct = !EoF() && IsPlainName(qnToUtf8(RecordName)) && bare.size() > 2 &&
                bare.compare(bare.size() - 2, 2, "/>") == 0;
  // FieldSlots is called only while the direct way is still possible, and it refreshes the FSlots
  // used further down. Otherwise the loop can only leave the answer false.
  for (const TFieldSlot& f : direct ? FieldSlots() : FSlots) direct = direct && f.Plain;
  if (!direct) {
    // Names that are paths or want a namespace, or no record at all: the
    // document itself says what they give.
    GetAsXml(RecordName, &empty);
    // The tests above have not moved the cursor, so the document gets the same records the direct
    // way would have written.
    return empty.XmlString();
  }
  // The same bytes as the document would give, written as the records
  // come: the empty root element opened, one element per record.
  const size_t open = bare.rfind('<');
  // For a text ending in <doc/> the length is size - 3 - open, here 3, which leaves doc without
  // the opening bracket and the closing slash and bracket. It is kept for the end tag.
  const std::string root = bare.substr(open + 1, bare.size() - 3 - open);
  std::string out = bare.substr(0, bare.size() - 2) + ">";
  const std::string start = "<" + RecordName + ">";
  const std::string end = "</" + RecordName + ">";
  struct TTags {
    std::string Start, End;
    int Value;
  };
  std::vector<TTags> tags;
  // Built once, as the names stay the same for all rows; repeated fields are dropped here, and
  // Value already points at the last of them.
  for (const TFieldSlot& f : FSlots)
    if (f.First) tags.push_back({"<" + f.Name + ">", "</" + f.Name + ">", f.Value});
  while (!EoF()) {
    if (tags.empty()) {
      out += "<" + RecordName + "/>";
    } else {
      out += start;
      for (const TTags& t : tags) {
        out += t.Start;
        qnAppendCp1250Chars(out, ExportText(*FQuery, t.Value));
        out += t.End;
      }
      out += end;
    }
    Next();
  }
  out += "</" + root + ">";
  return out;
}

void TQnDataSet::GetBcAsXml(int32_t Bias, int32_t Count, const std::string& RecordName, TQnDocument* D) {
  // Returns before the set is opened, so asking for no records runs no statement.
  if (Count <= 0) return;
  const int32_t moved = MoveBy(Bias);
  int32_t skip = Bias - moved;
  // Offsets count from the cursor's place at the call, starting at 0. With five records, Bias 2
  // and Count 2 from the start, the records written carry offsets 2 and 3, and the cursor is left
  // on the fifth.
  int32_t number = moved;
  while (!EoF() && Count > 0) {
    if (skip > 0) {
      --skip;
    } else {
      D->DocAccessNew(RecordName);
      try {
        D->SetAttrs("", "offset", qnIntToStr(number));
        RowToElements(D);
      } catch (...) {
        D->DocRelease();
        throw;
      }
      D->DocRelease();
      --Count;
    }
    Next();
    ++number;
  }
}

// Runs nothing yet: it only sets the routine that the asynchronous run is to call.
void TQnDataSet::AsyncOpen() { AsyncMethod = TAsyncMethod::Of<&TQnDataSet::AsyncOpenRoutine>(this); }

void TQnDataSet::AsyncOpenRoutine() {
  // The three values are copied before GetBcAsXml opens the set, because EnsureOpen clears them.
  // With a count of 0 no statement runs and the request still ends as Done.
  const int32_t bias = FInitBias;
  const int32_t count = FInitCount;
  const std::string tag = FInitRecordTag;
  FInitBias = 0;
  FInitCount = 0;
  FInitRecordTag.clear();
  auto* completion = dynamic_cast<TQnCompletion*>(Owner());
  // The set has to be owned by the completion, which supplies the document to fill and takes the
  // result; any other owner raises here.
  if (!completion) qnRaiseInvalidCast();
  const TQnCompletionRef state = completion->Shared();
  try {
    GetBcAsXml(bias, count, tag, completion->Document());
  } catch (const std::exception& E) {
    // A failure is passed on as text through the completion's state and does not leave the routine
    // as an exception.
    state->Close("", E.what(), false);
    return;
  }
  state->Close("Done", "", false);
}

// ---- script binding and the loader's datasets ----------------------------------------

namespace {

std::string ScFields(TQnDataSet* S, int32_t I) { return S->FieldName(I); }
std::string ScGetParams(TQnDataSet* S, const std::string& N) { return S->ParamText(N); }
// The writers of indexed properties take the value before the name, the reverse of the members
// they call; swapping the two strings would still compile.
void ScSetParams(TQnDataSet* S, const std::string& V, const std::string& N) { S->SetParam(N, V); }
void ScSetBlobParams(TQnDataSet* S, const std::string& V, const std::string& N) { S->SetBlobParam(N, V); }
void ScSetMemoParams(TQnDataSet* S, const std::string& V, const std::string& N) { S->SetMemoParam(N, V); }
std::string ScGetValues(TQnDataSet* S, const std::string& N) { return S->FieldText(N); }
void ScSetValues(TQnDataSet* S, const std::string& V, const std::string& N) { S->SetFieldText(N, V); }
void ScDbGet(TQnDataSet* S, TQnDocument* Query, TQnDocument* Data) { S->DbGet(Query, Data); }

// Adapts a data set to the interface the loader works with, so the loader needs no knowledge of
// TQnDataSet; every call is passed straight on.
class TLoaderDataSet final : public TQnLoaderDataSet {
 public:
  // Made without an owner because the unique_ptr frees it.
  TLoaderDataSet() : FSet(std::make_unique<TQnDataSet>(qnNoOwner)) {}
  void SetConnection(const std::string& V) override { FSet->SetConnection(V); }
  void SetUserName(const std::string& V) override { FSet->SetUserName(V); }
  void SetPassword(const std::string& V) override { FSet->SetPassword(V); }
  void SetRole(const std::string& V) override { FSet->SetRole(V); }
  void SetPath(const std::string& V) override { FSet->SetPath(V); }
  void SetConnectionMode(const std::string& V) override { FSet->SetConnectionMode(V); }
  void SetSql(const std::string& V) override { FSet->SetSql(V); }
  bool EoF() override { return FSet->EoF(); }
  void GetAsXml(const std::string& RecordName, TQnDocument* D) override { FSet->GetAsXml(RecordName, D); }
  std::string GetAsXmlText(const std::string& RecordName) override { return FSet->GetAsXmlText(RecordName); }
  std::string FieldName(int Index) override { return FSet->FieldName(Index); }
  std::string FieldText(const std::string& Name) override { return FSet->FieldText(Name); }

 private:
  std::unique_ptr<TQnDataSet> FSet;
};

std::unique_ptr<TQnLoaderDataSet> MakeLoaderDataSet() { return std::make_unique<TLoaderDataSet>(); }

}  // namespace

void TQnDataSet::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The inherited members come first. Each declaration text below must agree with the parameters
  // and result of the member bound to it, since scripts are told the types by that text.
  TQnObject::RegisterScriptMembers(R);
  R.RegisterMethod("function TryConnect: String;", ScMethod<&TQnDataSet::TryConnect>);
  R.RegisterMethod("function EoF: Boolean;", ScMethod<&TQnDataSet::EoF>);
  R.RegisterMethod("function BoF: Boolean;", ScMethod<&TQnDataSet::BoF>);
  R.RegisterMethod("function Execute: Integer;", ScMethod<&TQnDataSet::Execute>);
  R.RegisterMethod("procedure First;", ScMethod<&TQnDataSet::First>);
  R.RegisterMethod("procedure Prior;", ScMethod<&TQnDataSet::Prior>);
  R.RegisterMethod("procedure Next;", ScMethod<&TQnDataSet::Next>);
  R.RegisterMethod("procedure Last;", ScMethod<&TQnDataSet::Last>);
  R.RegisterMethod("procedure Open;", ScMethod<&TQnDataSet::Open>);
  R.RegisterMethod("procedure Commit;", ScMethod<&TQnDataSet::Commit>);
  R.RegisterMethod("procedure BeginUpdate;", ScMethod<&TQnDataSet::BeginUpdate>);
  R.RegisterMethod("procedure EndUpdate;", ScMethod<&TQnDataSet::EndUpdate>);
  R.RegisterMethod("procedure AsyncOpen;", ScMethod<&TQnDataSet::AsyncOpen>);
  R.RegisterMethod("function MoveBy(d: Integer): Integer;", ScMethod<&TQnDataSet::MoveBy>);
  R.RegisterMethod("procedure Edit;", ScMethod<&TQnDataSet::Edit>);
  R.RegisterMethod("procedure Cancel;", ScMethod<&TQnDataSet::Cancel>);
  R.RegisterMethod("function Post: Integer;", ScMethod<&TQnDataSet::Post>);
  R.RegisterMethod("procedure Insert;", ScMethod<&TQnDataSet::Insert>);
  R.RegisterMethod("procedure Clone;", ScMethod<&TQnDataSet::Clone>);
  R.RegisterMethod("procedure GetAsXml(const RecordName: String; d: TQnDocument);",
                   ScMethod<&TQnDataSet::GetAsXml>);
  R.RegisterMethod("function ProcessSql(const Sql: String): Integer;", ScMethod<&TQnDataSet::ProcessSql>);
  R.RegisterMethod("procedure GetBcAsXml(Bias,Count: Integer; const RecordName: String; d: TQnDocument);",
                   ScMethod<&TQnDataSet::GetBcAsXml>);
  R.RegisterMethod("procedure DbGet(Query: TQnDocument; Data: TQnDocument);", ScNativeWithSelf<&ScDbGet>);
  // No writer is given, so scripts can only read field names.
  R.RegisterProperty("Fields", "String Integer", &ScNativeWithSelf<&ScFields>, nullptr);
  R.RegisterProperty("Params", "String String", &ScNativeWithSelf<&ScGetParams>, &ScNativeWithSelf<&ScSetParams>);
  // Blob and memo parameters are read by the same function as Params; only the writers differ, in
  // how the value is bound.
  R.RegisterProperty("BlobParams", "String String", &ScNativeWithSelf<&ScGetParams>,
                     &ScNativeWithSelf<&ScSetBlobParams>);
  R.RegisterProperty("MemoParams", "String String", &ScNativeWithSelf<&ScGetParams>,
                     &ScNativeWithSelf<&ScSetMemoParams>);
  R.RegisterProperty("Values", "String String", &ScNativeWithSelf<&ScGetValues>, &ScNativeWithSelf<&ScSetValues>);
  R.RegisterFunction("qnDbGet", "function qnDbGet(Query: TQnDocument; Data: TQnDocument): Integer;",
                     ScNative<&qnDbGet>);
  R.RegisterFunction("qnSqlToXml", "procedure qnSqlToXml(const q: String; d: TQnDocument);", ScNative<&qnSqlToXml>);
  R.RegisterFunction("qnXmlToSql", "function qnXmlToSql(d: TQnDocument): String;", ScNative<&qnXmlToSql>);
  R.RegisterFunction("qnDbBde", "function qnDbBde(const Path: String; Bias,Count: Integer): String;",
                     ScNative<&qnDbBde>);
}

namespace {

void InitializeDataSets() {
  RegisterScriptClasses({&qnScriptClassOf<TQnDataSet>});
  // The loader gets its data sets through this hook, so it works with them only after this unit
  // has been initialized.
  CreateDataSetHook = &MakeLoaderDataSet;
}

void FinalizeDataSets() {
  // Cleared only while it still points here, so a hook that someone else has set in the meantime
  // survives.
  if (CreateDataSetHook == &MakeLoaderDataSet) CreateDataSetHook = nullptr;
}

}  // namespace

const TQnUnit qnDataSetsUnit = {"qnDataSets", InitializeDataSets, FinalizeDataSets};

}  // namespace qn
