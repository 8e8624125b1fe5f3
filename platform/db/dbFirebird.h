// A thin layer over the Firebird client's C API (libfbclient): one database
// attachment with its transaction (TDbLink) and statements with named
// parameters and a forward cursor of typed fields (TDbQuery).
//
// What stays true:
// - Every attachment speaks SQL dialect 1 with the character set WIN1250:
//   texts go in and come out as code-page-1250 bytes, untouched.
// - A link has one transaction context, started on first need (write, read
//   committed, record versions, wait) and shared by all its queries.
//   Commits and rollbacks keep the context (the retaining forms), so the
//   other queries' cursors stay open. A transaction counts as "open" only
//   between StartTransaction and Commit or Rollback.
// - Parameters are written ":Name" in statement texts and become "?" outside
//   quotes (also q'{...}') and comments (qnDbRewriteParams); one name may
//   stand several times and every occurrence takes the same value. Names
//   ignore case.
// - The cursor only moves forward and keeps its end: once the last record was
//   passed, Next does nothing.
// - Any thread may use a link, one call at a time: every call locks the
//   link's mutex, which queries share.
// - Errors raise EDbError with every line the client library gives for the
//   status, joined by CR LF. Data from the server is bounded: a blob longer
//   than kDbMaxBlob raises.
//
// Trap: disconnecting a link drops the prepared statements of its queries;
// they prepare again on next use.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/rtlExceptions.h"

namespace qn {

QN_EXCEPTION_CLASS(EDbError, Exception);

// The longest blob read or written.
constexpr std::size_t kDbMaxBlob = 256u << 20;

// Statement Sql with every ":Name" outside quotes ('...', "...", and the
// alternative form q'{...}' with any delimiter) and comments ("--" to the
// line's end, "/* */") replaced by "?"; Names receives each name in order of
// appearance. A ":" not followed by a letter, digit, "_" or "$" stays, and
// so does a "::" cast (":a::integer" gives "?::integer").
std::string qnDbRewriteParams(std::string_view Sql, std::vector<std::string>& Names);

// Day numbers (days from 30 December 1899, time as the fraction) and the
// server's date and time fields (days from 17 November 1858; ten-thousandths
// of a second).
double qnDbDecodeTimestamp(std::int32_t Date, std::uint32_t Time);
void qnDbEncodeTimestamp(double Value, std::int32_t& Date, std::uint32_t& Time);

class TDbQuery;

struct TDbConnectParams {
  std::string Database;  // "host/port:/path" or a local path
  std::string UserName;
  std::string Password;
  std::string Role;
};

class TDbLink {
 public:
  TDbLink();
  ~TDbLink();
  TDbLink(const TDbLink&) = delete;
  TDbLink& operator=(const TDbLink&) = delete;

  // Attaches (detaching first when attached).
  void Connect(const TDbConnectParams& Params);
  // Drops every query's statement, rolls an open transaction back and
  // detaches; errors are swallowed.
  void Disconnect();
  bool Connected() const;

  // Opens the transaction explicitly.
  void StartTransaction();
  bool InTransaction() const;
  // Commit or roll back the open transaction, keeping the context.
  void Commit();
  void Rollback();

  std::recursive_mutex& Mutex() const { return FMutex; }

 private:
  friend class TDbQuery;
  void EndTransaction(bool Keep);
  // The transaction handle, started when there is none.
  void* Transaction();
  void* DbHandle();

  mutable std::recursive_mutex FMutex;
  std::uint32_t FDb = 0;
  std::uint32_t FTr = 0;
  bool FExplicit = false;
  std::set<TDbQuery*> FQueries;
};

// What a field holds, as the dataset formats it.
enum class TDbFieldKind { Integer, Decimal, Float, TimeStamp, Date, Time, Text, Blob, Boolean, Other };

class TDbQuery {
 public:
  TDbQuery();
  ~TDbQuery();
  TDbQuery(const TDbQuery&) = delete;
  TDbQuery& operator=(const TDbQuery&) = delete;

  // Setting the link or the text closes and unprepares; the parameter values
  // stay for the same text only.
  void SetLink(TDbLink* Link);
  TDbLink* Link() const { return FLink; }
  void SetSql(const std::string& Sql);
  const std::string& Sql() const { return FSql; }

  void Prepare();
  bool Prepared() const;
  void Unprepare();

  // Parameters by name; an unknown name raises "Parameter 'Name' not found"
  // once the statement is prepared (before, any name is kept).
  void SetParamNull(const std::string& Name);
  void SetParamText(const std::string& Name, const std::string& Value);
  void SetParamDouble(const std::string& Name, double Value);
  void SetParamTimeStamp(const std::string& Name, double Value);
  // A blob's bytes, stored as they are.
  void SetParamBlob(const std::string& Name, const std::string& Value);
  // A text blob of the connection's character set, which the server
  // converts to the column's.
  void SetParamMemo(const std::string& Name, const std::string& Value);
  bool ParamIsTimeStamp(const std::string& Name) const;
  // The value as text ("" for NULL; a double in general form, a time stamp
  // as yyyymmddhhnnss).
  std::string ParamText(const std::string& Name) const;
  std::vector<std::string> ParamNames() const;

  // Runs a select and stands on its first record.
  void Open();
  // Runs a command; rows inserted, updated or deleted.
  int ExecSql();
  // Records of the statement: "select count(*) from (...)" with the same
  // parameters.
  int CountRecords();
  void Close();
  bool Active() const { return FOpen; }
  bool EoF() const { return FEoF; }
  bool BoF() const { return FBoF; }
  // Moves one record on; at the end sets EoF and keeps the last record.
  void Next();

  int FieldCount() const;
  std::string FieldName(int Index) const;
  // -1 when there is no such field (names ignore case).
  int FieldIndex(const std::string& Name) const;
  // Raises "Field 'Name' not found".
  int FieldByName(const std::string& Name) const;
  TDbFieldKind FieldKind(int Index) const;
  bool IsNull(int Index) const;
  // Integers and decimals as an unscaled integer with its scale (<= 0).
  std::int64_t AsScaled(int Index, int& Scale) const;
  double AsDouble(int Index) const;
  // Time stamps, dates and times as day numbers.
  double AsDateTime(int Index) const;
  // Texts and blobs as their bytes (CHAR keeps its padding).
  std::string AsBytes(int Index) const;
  // A BOOLEAN field's value (false for NULL).
  bool AsBoolean(int Index) const;

 private:
  struct TState;
  friend class TDbLink;
  void Drop();  // the link is going: forget the statement
  void CheckLinked() const;
  void BindParams();
  const void* Var(int Index) const;
  std::string ReadBlob(const void* Id) const;

  TDbLink* FLink = nullptr;
  std::string FSql;
  std::unique_ptr<TState> FState;
  bool FOpen = false;
  bool FEoF = true;
  bool FBoF = true;
};

}  // namespace qn
