// See dbFirebird.h.
#include "platform/db/dbFirebird.h"

#include <ibase.h>

#include <cmath>
#include <cstring>

#include "platform/rtl/rtlLibraries.h"
#include "platform/rtl/rtlNumbers.h"

namespace qn {

namespace {

// The same dialect goes into the attach parameters and into the prepare, describe, execute and
// fetch calls, so the two sides agree on it. In dialect 1 a text in double quotes is a string, and
// a column declared DATE carries a time of day too.
constexpr short kDialect = 1;
// The character set of every connection's texts, and its number.
constexpr const char* kConnectionCharSet = "WIN1250";
constexpr short kConnectionCharSetId = 51;
// Days from 17 November 1858 to 30 December 1899.
constexpr int kDayOffset = 15018;
// Firebird counts the time of day in ten-thousandths of a second: 86400 seconds times 10000.
constexpr double kTicksPerDay = 864000000.0;

// The client library, loaded at the first connection rather than linked:
// it and the libraries it brings would otherwise be mapped and relocated at
// every start of the program and the script runner, though most sessions
// never open a database. ibase.h still gives the types; the C API of
// libfbclient 2 is stable.
struct TFbClient {
  // The members take their types from the declarations in ibase.h, so a call through the table is
  // checked like a direct one. A name inside decltype is not evaluated and leaves the linker
  // nothing to resolve.
  decltype(&::fb_interpret) fb_interpret;
  decltype(&::isc_attach_database) isc_attach_database;
  decltype(&::isc_cancel_blob) isc_cancel_blob;
  decltype(&::isc_close_blob) isc_close_blob;
  decltype(&::isc_commit_retaining) isc_commit_retaining;
  decltype(&::isc_create_blob2) isc_create_blob2;
  decltype(&::isc_decode_timestamp) isc_decode_timestamp;
  decltype(&::isc_detach_database) isc_detach_database;
  decltype(&::isc_dsql_allocate_statement) isc_dsql_allocate_statement;
  decltype(&::isc_dsql_describe) isc_dsql_describe;
  decltype(&::isc_dsql_describe_bind) isc_dsql_describe_bind;
  decltype(&::isc_dsql_execute) isc_dsql_execute;
  decltype(&::isc_dsql_execute2) isc_dsql_execute2;
  decltype(&::isc_dsql_fetch) isc_dsql_fetch;
  decltype(&::isc_dsql_free_statement) isc_dsql_free_statement;
  decltype(&::isc_dsql_prepare) isc_dsql_prepare;
  decltype(&::isc_dsql_sql_info) isc_dsql_sql_info;
  decltype(&::isc_get_segment) isc_get_segment;
  decltype(&::isc_open_blob2) isc_open_blob2;
  decltype(&::isc_put_segment) isc_put_segment;
  decltype(&::isc_rollback_retaining) isc_rollback_retaining;
  decltype(&::isc_rollback_transaction) isc_rollback_transaction;
  decltype(&::isc_start_transaction) isc_start_transaction;
  decltype(&::isc_vax_integer) isc_vax_integer;
};

// Fills the table by name through the callback. A routine added to TFbClient needs its own Take
// line here too, or its pointer stays null from the initialisation of t.
TFbClient LoadFbClient() {
  TFbClient t{};
  try {
    qnOpenLibrary({"libfbclient.so.2", "libfbclient.so"}, "Firebird client library libfbclient",
                  [&t](TLibraryRoutines& R) {
                    R.Take("fb_interpret", t.fb_interpret);
                    R.Take("isc_attach_database", t.isc_attach_database);
                    R.Take("isc_cancel_blob", t.isc_cancel_blob);
                    R.Take("isc_close_blob", t.isc_close_blob);
                    R.Take("isc_commit_retaining", t.isc_commit_retaining);
                    R.Take("isc_create_blob2", t.isc_create_blob2);
                    R.Take("isc_decode_timestamp", t.isc_decode_timestamp);
                    R.Take("isc_detach_database", t.isc_detach_database);
                    R.Take("isc_dsql_allocate_statement", t.isc_dsql_allocate_statement);
                    R.Take("isc_dsql_describe", t.isc_dsql_describe);
                    R.Take("isc_dsql_describe_bind", t.isc_dsql_describe_bind);
                    R.Take("isc_dsql_execute", t.isc_dsql_execute);
                    R.Take("isc_dsql_execute2", t.isc_dsql_execute2);
                    R.Take("isc_dsql_fetch", t.isc_dsql_fetch);
                    R.Take("isc_dsql_free_statement", t.isc_dsql_free_statement);
                    R.Take("isc_dsql_prepare", t.isc_dsql_prepare);
                    R.Take("isc_dsql_sql_info", t.isc_dsql_sql_info);
                    R.Take("isc_get_segment", t.isc_get_segment);
                    R.Take("isc_open_blob2", t.isc_open_blob2);
                    R.Take("isc_put_segment", t.isc_put_segment);
                    R.Take("isc_rollback_retaining", t.isc_rollback_retaining);
                    R.Take("isc_rollback_transaction", t.isc_rollback_transaction);
                    R.Take("isc_start_transaction", t.isc_start_transaction);
                    R.Take("isc_vax_integer", t.isc_vax_integer);
                  });
  } catch (const Exception& e) {
    // Callers of the database layer then meet a missing client library as the same exception type
    // as a server error.
    throw EDbError(e.Message());
  }
  return t;
}

// The table, loading the library the first time (a failed load is tried
// again at the next call; the initialisation of a local static is
// thread-safe).
const TFbClient& Fb() {
  static const TFbClient client = LoadFbClient();
  return client;
}

// ASCII only: a letter with the high bit set ends a name. The test decides both how far a ":name"
// parameter reaches and whether a q before an apostrophe is the tail of a longer name.
bool IsNameChar(char C) {
  const unsigned char u = static_cast<unsigned char>(C);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$';
}

// Changes ASCII letters only and ignores the locale, so comparing names gives the same answer on
// every machine.
char Upper(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; }

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (Upper(A[i]) != Upper(B[i])) return false;
  return true;
}

// Turns a status vector into one exception text. fb_interpret moves p on through the vector and
// returns 0 when no message is left, so chained messages become lines parted by CR LF. The vector
// must still be the one of the failed call: clean-up done before this needs a status array of its
// own.
[[noreturn]] void Fail(const ISC_STATUS* Status) {
  std::string text;
  char line[1024];
  const ISC_STATUS* p = Status;
  while (Fb().fb_interpret(line, sizeof line, &p) > 0) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  if (text.empty()) text = "Database error";
  throw EDbError(text);
}

// An error is a vector that starts with 1 followed by a non-zero code. A vector with 0 in second
// place is a success, even when warnings follow, and passes.
void Check(const ISC_STATUS* Status) {
  if (Status[0] == 1 && Status[1]) Fail(Status);
}

// One XSQLDA with room for N variables and the buffers they point at.
struct TSqlda {
  // Block holds the XSQLDA header and its variable array as raw bytes. The array's sqldata and
  // sqlind point into Data and Nulls, so resizing those two leaves the pointers stale until they
  // are set again.
  std::vector<char> Block;
  std::vector<std::vector<char>> Data;
  std::vector<short> Nulls;
  XSQLDA* Da() { return reinterpret_cast<XSQLDA*>(Block.data()); }
  const XSQLDA* Da() const { return reinterpret_cast<const XSQLDA*>(Block.data()); }
  // Makes zeroed room for N variables, at least one, since XSQLDA itself contains one. sqln is the
  // room offered; sqld, the number really needed, is filled in by the server and reads 0 until
  // then.
  void Make(int N) {
    Block.assign(XSQLDA_LENGTH(N < 1 ? 1 : N), 0);
    Da()->version = SQLDA_VERSION1;
    Da()->sqln = static_cast<ISC_SHORT>(N < 1 ? 1 : N);
  }
  int Count() const { return Block.empty() ? 0 : Da()->sqld; }
  // Buffers sized by what the server described.
  void Allocate() {
    const int n = Count();
    Data.assign(n, {});
    Nulls.assign(n, 0);
    for (int i = 0; i < n; ++i) {
      XSQLVAR& v = Da()->sqlvar[i];
      // sqllen is a signed short, so the cast keeps a length above 32767 from turning negative. A
      // varying text has a two-byte length in front of its characters: a column of 10 bytes gets
      // 10 + 2, and one spare byte, 13 in all.
      std::size_t size = static_cast<unsigned short>(v.sqllen);
      if ((v.sqltype & ~1) == SQL_VARYING) size += 2;
      Data[i].assign(size + 1, 0);
      v.sqldata = Data[i].data();
      // The indicator is set for all columns, nullable or not; IsNull looks at it only when the
      // low bit of sqltype says it is in use.
      v.sqlind = &Nulls[i];
    }
  }
};

// A parameter's value until it is bound. S serves Text, Blob and Memo, D serves Double and
// TimeStamp. None is a parameter known by name but not yet set; it is bound as a null, like Null.
struct TParamValue {
  enum Kind { None, Null, Text, Double, TimeStamp, Blob, Memo } K = None;
  std::string S;
  double D = 0;
};

// Where a quoted text of the alternative form q'<open>...<close>' (Q or q, any
// opening character but a blank or an apostrophe; "(", "[", "{" and "<"
// close with their partner, any other with itself) that starts at At ends,
// one past its closing apostrophe, or the end of Sql for one left open; 0
// when none starts there. Inside it apostrophes and colons are plain text.
std::size_t QuotedTextEnd(std::string_view Sql, std::size_t At) {
  const std::size_t n = Sql.size();
  // At must lie inside Sql. At least one character has to follow the opening apostrophe, or this
  // is no alternative quoting.
  if ((Sql[At] != 'q' && Sql[At] != 'Q') || At + 2 >= n || Sql[At + 1] != '\'') return 0;
  if (At > 0 && IsNameChar(Sql[At - 1])) return 0;  // the end of a name, as in "seq'..."
  const char open = Sql[At + 2];
  if (open == ' ' || open == '\'' || open == '\t' || open == '\r' || open == '\n') return 0;
  char close = open;
  if (open == '(') close = ')';
  else if (open == '[') close = ']';
  else if (open == '{') close = '}';
  else if (open == '<') close = '>';
  // The closing character counts only with an apostrophe right after it. In q'(it's)' the
  // apostrophe at 5 is skipped, the ")" at 7 is followed by one at 8, and the result is 9.
  for (std::size_t j = At + 3; j + 1 < n; ++j) {
    if (Sql[j] == close && Sql[j + 1] == '\'') return j + 2;
  }
  return n;
}

}  // namespace

// ---- parameters and time stamps ----------------------------------------------

std::string qnDbRewriteParams(std::string_view Sql, std::vector<std::string>& Names) {
  // Copies the statement, putting "?" for each ":name" and appending the name to Names, which is
  // not cleared first. Quoted texts and comments are copied whole, so colons in them stay: "a=:x
  // and b=':y' and c=:x" gives "a=? and b=':y' and c=?" with the names x, x. A repeated name is
  // listed once per place, since the server counts places.
  std::string out;
  out.reserve(Sql.size());
  const std::size_t n = Sql.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = Sql[i];
    // Tested before the plain apostrophe: were the q copied as an ordinary character, the text
    // after it would be taken for a standard quoted one and end at the first apostrophe inside.
    const std::size_t quoted = QuotedTextEnd(Sql, i);
    if (quoted != 0) {
      out.append(Sql.substr(i, quoted - i));
      i = quoted;
    } else if (c == '\'' || c == '"') {
      // A doubled apostrophe needs no case of its own: 'it''s' is read as two quoted texts side by
      // side, and both are copied unchanged. A text left open runs to the end of the statement.
      const std::size_t end = Sql.find(c, i + 1);
      const std::size_t stop = end == std::string_view::npos ? n : end + 1;
      out.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == '-' && i + 1 < n && Sql[i + 1] == '-') {
      // The line end is not part of the comment; the next turn copies it as an ordinary character.
      const std::size_t end = Sql.find('\n', i);
      const std::size_t stop = end == std::string_view::npos ? n : end;
      out.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < n && Sql[i + 1] == '*') {
      const std::size_t end = Sql.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? n : end + 2;
      out.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < n && Sql[i + 1] == ':') {
      // A "::" cast is no parameter; a name before it still is (":a::integer").
      out += "::";
      i += 2;
    } else if (c == ':' && i + 1 < n && IsNameChar(Sql[i + 1])) {
      // The colon is dropped with the name. A colon followed by neither a colon nor a name
      // character falls to the last branch and is copied.
      std::size_t j = i + 1;
      while (j < n && IsNameChar(Sql[j])) ++j;
      Names.emplace_back(Sql.substr(i + 1, j - i - 1));
      out += '?';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Gives days since 30 December 1899 with the time as the fraction. Date 15020 and Time 216000000
// give 2.25, which is 1 January 1900, 06:00.
double qnDbDecodeTimestamp(std::int32_t Date, std::uint32_t Time) {
  return static_cast<double>(Date - kDayOffset) + static_cast<double>(Time) / kTicksPerDay;
}

void qnDbEncodeTimestamp(double Value, std::int32_t& Date, std::uint32_t& Time) {
  // The bound keeps the day number well inside 32 bits, so the conversions below cannot overflow;
  // NaN and infinities are refused with it.
  if (!std::isfinite(Value) || std::fabs(Value) > 3.0e6) throw EDbError("Invalid time stamp");
  // Rounding down, not toward zero, keeps the time of day positive before the base date: -0.25
  // becomes day -1 and 0.75 of a day, so Date is 15017 and Time 648000000.
  double day = std::floor(Value);
  double ticks = std::round((Value - day) * kTicksPerDay);
  // A time within half a tick of midnight rounds up to a full day, which is no valid time of day,
  // so it is carried into the date.
  if (ticks >= kTicksPerDay) {
    day += 1;
    ticks = 0;
  }
  Date = static_cast<std::int32_t>(day) + kDayOffset;
  Time = static_cast<std::uint32_t>(ticks);
}

// ---- link --------------------------------------------------------------------

TDbLink::TDbLink() = default;

// Linked queries lose their statements but keep their FLink pointer, which their own destructors
// follow. A query must therefore be destroyed or given another link before this object goes.
TDbLink::~TDbLink() { Disconnect(); }

void TDbLink::Connect(const TDbConnectParams& P) {
  // The lock is taken again inside Disconnect, and likewise when Open calls Prepare, so FMutex has
  // to be one that its owning thread can lock repeatedly.
  std::lock_guard lock(FMutex);
  Disconnect();
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&](char Tag, const std::string& Value) {
    // The length of a value takes a single byte in the parameter block, hence the limit of 255.
    if (Value.size() > 255) throw EDbError("Connection parameter too long");
    dpb += Tag;
    dpb += static_cast<char>(Value.size());
    dpb += Value;
  };
  if (!P.UserName.empty()) add(isc_dpb_user_name, P.UserName);
  if (!P.Password.empty()) add(isc_dpb_password, P.Password);
  if (!P.Role.empty()) add(isc_dpb_sql_role_name, P.Role);
  add(isc_dpb_lc_ctype, kConnectionCharSet);
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(kDialect);
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  Fb().isc_attach_database(status, static_cast<short>(P.Database.size()), P.Database.c_str(), &db,
                      static_cast<short>(dpb.size()), dpb.data());
  // FDb is set only after this check, so a failed attach leaves the link disconnected. The earlier
  // connection is gone by then in either case.
  Check(status);
  FDb = db;
}

// Works from the inside out: statements, then the transaction, then the attachment. Uncommitted
// work is rolled back. The statuses are not looked at, so a connection the server has already lost
// can still be given up, and the handles are zeroed regardless.
void TDbLink::Disconnect() {
  std::lock_guard lock(FMutex);
  for (TDbQuery* q : FQueries) q->Drop();
  ISC_STATUS_ARRAY status;
  if (FTr) {
    isc_tr_handle tr = FTr;
    Fb().isc_rollback_transaction(status, &tr);
    FTr = 0;
  }
  FExplicit = false;
  if (FDb) {
    isc_db_handle db = FDb;
    Fb().isc_detach_database(status, &db);
    FDb = 0;
  }
}

// Tells whether an attachment handle is held; it does not ask the server whether the connection is
// still alive.
bool TDbLink::Connected() const {
  std::lock_guard lock(FMutex);
  return FDb != 0;
}

// The address is handed out untyped and cast back to isc_db_handle by the callers, which hold the
// link's lock while they use it.
void* TDbLink::DbHandle() {
  if (!FDb) throw EDbError("Database not connected");
  return &FDb;
}

// Starts the transaction on first need, and the queries of the link then share it. It sees what
// others have committed, reads the last committed version of a record instead of stopping at a
// pending change, and waits when it meets a lock. Call it with the lock held.
void* TDbLink::Transaction() {
  if (!FTr) {
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                               isc_tpb_wait};
    ISC_STATUS_ARRAY status;
    isc_tr_handle tr = 0;
    Fb().isc_start_transaction(status, &tr, 1, static_cast<isc_db_handle*>(DbHandle()), static_cast<short>(sizeof tpb),
                          tpb);
    Check(status);
    // Stored only after the check, so a failed start is tried again at the next call.
    FTr = tr;
  }
  return &FTr;
}

// Work on the link runs in a transaction anyway; this adds the explicit mark that InTransaction
// reports. Changes already pending in a running transaction belong to it and share its outcome.
void TDbLink::StartTransaction() {
  std::lock_guard lock(FMutex);
  Transaction();
  FExplicit = true;
}

bool TDbLink::InTransaction() const {
  std::lock_guard lock(FMutex);
  return FExplicit;
}

void TDbLink::Commit() { EndTransaction(true); }

void TDbLink::Rollback() { EndTransaction(false); }

// The retaining calls end the work but keep the transaction usable, so FTr stays set and later
// statements go on under the same handle. Without a transaction there is nothing to end and only
// the mark is cleared. The mark is also gone when the server refuses the commit.
void TDbLink::EndTransaction(bool Keep) {
  std::lock_guard lock(FMutex);
  FExplicit = false;
  if (!FTr) return;
  ISC_STATUS_ARRAY status;
  if (Keep) Fb().isc_commit_retaining(status, static_cast<isc_tr_handle*>(Transaction()));
  else Fb().isc_rollback_retaining(status, static_cast<isc_tr_handle*>(Transaction()));
  Check(status);
}

// ---- query -------------------------------------------------------------------

struct TDbQuery::TState {
  // Zero means not prepared; Prepared and Prepare go by this value alone.
  isc_stmt_handle Stmt = 0;
  bool Select = false;
  TSqlda Out;
  TSqlda In;
  std::vector<std::string> Names;  // one per "?", in order
  // Values by name (the first spelling met), kept across preparing.
  std::vector<std::pair<std::string, TParamValue>> Values;
  // Ids of the blobs written for the current parameters. The input variables point into this
  // vector, so it must stay unchanged until the statement has been executed.
  std::vector<ISC_QUAD> BlobIds;

  // Names match without regard to ASCII case, so ":Id" and ":ID" in one statement share a value.
  TParamValue* Find(const std::string& Name) {
    for (auto& [n, v] : Values)
      if (SameName(n, Name)) return &v;
    return nullptr;
  }
};

TDbQuery::TDbQuery() : FState(std::make_unique<TState>()) {}

TDbQuery::~TDbQuery() { SetLink(nullptr); }

// The statement belongs to the old connection, so it is dropped under that link's lock before the
// pointer changes. Being in FQueries lets the link drop the statement when it disconnects.
// Parameter values survive the move.
void TDbQuery::SetLink(TDbLink* Link) {
  if (Link == FLink) return;
  if (FLink) {
    std::lock_guard lock(FLink->FMutex);
    Unprepare();
    FLink->FQueries.erase(this);
  }
  FLink = Link;
  if (FLink) {
    std::lock_guard lock(FLink->FMutex);
    FLink->FQueries.insert(this);
  }
}

void TDbQuery::SetSql(const std::string& Sql) {
  if (FLink) {
    std::lock_guard lock(FLink->FMutex);
    Unprepare();
  } else {
    Unprepare();
  }
  // Setting the same text again unprepares the query but keeps its parameter values; a different
  // text discards them, so parameters are to be set after the text.
  if (Sql != FSql) FState->Values.clear();
  FSql = Sql;
}

void TDbQuery::CheckLinked() const {
  if (!FLink) throw EDbError("Database not connected");
}

bool TDbQuery::Prepared() const { return FState->Stmt != 0; }

// Frees the statement but leaves the names, values and descriptors. A later Prepare builds the
// statement anew, and the values set before a disconnect are still there.
void TDbQuery::Drop() {
  // Called with the link's lock held, before the link detaches.
  if (FState->Stmt) {
    ISC_STATUS_ARRAY status;
    Fb().isc_dsql_free_statement(status, &FState->Stmt, DSQL_drop);
    FState->Stmt = 0;
  }
  FOpen = false;
  FEoF = FBoF = true;
}

// Both steps do nothing on the server without a statement, so this can be called in any state,
// also without a link. Parameter values are kept.
void TDbQuery::Unprepare() {
  Close();
  Drop();
  FState->Out = {};
  FState->In = {};
}

// Does nothing when already prepared. The new handle stays in a local until all steps have
// succeeded, so after an error Stmt is still 0 and the query counts as unprepared.
void TDbQuery::Prepare() {
  CheckLinked();
  std::lock_guard lock(FLink->FMutex);
  if (FState->Stmt) return;
  TState& s = *FState;
  std::vector<std::string> names;
  const std::string sql = qnDbRewriteParams(FSql, names);
  ISC_STATUS_ARRAY status;
  isc_stmt_handle stmt = 0;
  Fb().isc_dsql_allocate_statement(status, static_cast<isc_db_handle*>(FLink->DbHandle()), &stmt);
  Check(status);
  auto fail = [&] {
    // Freeing the statement writes a status too; a separate array keeps the error that Fail is
    // about to report.
    ISC_STATUS_ARRAY ignore;
    Fb().isc_dsql_free_statement(ignore, &stmt, DSQL_drop);
    Fail(status);
  };
  // Sixteen columns are a first guess that often saves a second call. With 20 columns the server
  // sets sqld to 20 while sqln is 16, and the block is made again for 20 and described once more.
  s.Out.Make(16);
  Fb().isc_dsql_prepare(status, static_cast<isc_tr_handle*>(FLink->Transaction()), &stmt, 0, sql.c_str(), kDialect,
                   s.Out.Da());
  if (status[0] == 1 && status[1]) fail();
  if (s.Out.Da()->sqld > s.Out.Da()->sqln) {
    const int n = s.Out.Da()->sqld;
    s.Out.Make(n);
    Fb().isc_dsql_describe(status, &stmt, kDialect, s.Out.Da());
    if (status[0] == 1 && status[1]) fail();
  }
  s.Out.Allocate();
  s.In.Make(static_cast<int>(names.size()));
  Fb().isc_dsql_describe_bind(status, &stmt, kDialect, s.In.Da());
  if (status[0] == 1 && status[1]) fail();
  if (s.In.Da()->sqld > s.In.Da()->sqln) {
    const int n = s.In.Da()->sqld;
    s.In.Make(n);
    Fb().isc_dsql_describe_bind(status, &stmt, kDialect, s.In.Da());
    if (status[0] == 1 && status[1]) fail();
  }
  if (static_cast<std::size_t>(s.In.Count()) != names.size()) {
    // Names inside texts the rewriting could not see (a "?" of its own).
    ISC_STATUS_ARRAY ignore;
    Fb().isc_dsql_free_statement(ignore, &stmt, DSQL_drop);
    throw EDbError("Parameters do not match the statement");
  }
  // The kind of statement comes back as the item byte, a two-byte length and the value, low byte
  // first: a length of 4 and the bytes 1, 0, 0, 0 give type 1, a select. Open and ExecSql choose
  // their way by it.
  char item = isc_info_sql_stmt_type;
  char info[16] = {};
  Fb().isc_dsql_sql_info(status, &stmt, 1, &item, sizeof info, info);
  if (status[0] == 1 && status[1]) fail();
  int type = 0;
  if (info[0] == isc_info_sql_stmt_type) {
    const short len = static_cast<short>(Fb().isc_vax_integer(info + 1, 2));
    type = static_cast<int>(Fb().isc_vax_integer(info + 3, len));
  }
  s.Select = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  s.Names = std::move(names);
  // A name used several times gets one value, and a value set before preparing is found here and
  // kept. New names start as None.
  for (const std::string& n : s.Names)
    if (!s.Find(n)) s.Values.emplace_back(n, TParamValue{});
  // Values kept under names the new text lacks are dropped.
  std::erase_if(s.Values, [&](const auto& E) {
    for (const std::string& n : s.Names)
      if (SameName(n, E.first)) return false;
    return true;
  });
  s.Stmt = stmt;
}

namespace {

// Finds the value to set. Before preparing, an unknown name is added, as the statement's names are
// not known yet; afterwards it is an error. The reference must be used at once, because adding
// another name may move the vector's elements.
TParamValue& ParamOf(void* State, bool Prepared, const std::string& Name) {
  auto& s = *static_cast<std::vector<std::pair<std::string, TParamValue>>*>(State);
  for (auto& [n, v] : s)
    if (SameName(n, Name)) return v;
  if (Prepared) throw EDbError("Parameter '" + Name + "' not found");
  s.emplace_back(Name, TParamValue{});
  return s.back().second;
}

}  // namespace

void TDbQuery::SetParamNull(const std::string& Name) {
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::Null, {}, 0};
}
void TDbQuery::SetParamText(const std::string& Name, const std::string& Value) {
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::Text, Value, 0};
}
void TDbQuery::SetParamDouble(const std::string& Name, double Value) {
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::Double, {}, Value};
}
void TDbQuery::SetParamTimeStamp(const std::string& Name, double Value) {
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::TimeStamp, {}, Value};
}
void TDbQuery::SetParamBlob(const std::string& Name, const std::string& Value) {
  if (Value.size() > kDbMaxBlob) throw EDbError("Blob too long");
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::Blob, Value, 0};
}
// Differs from a Blob value only when bound to a blob parameter, where it is marked as text for
// the server to convert; elsewhere both are sent as plain text.
void TDbQuery::SetParamMemo(const std::string& Name, const std::string& Value) {
  if (Value.size() > kDbMaxBlob) throw EDbError("Blob too long");
  ParamOf(&FState->Values, Prepared(), Name) = {TParamValue::Memo, Value, 0};
}

bool TDbQuery::ParamIsTimeStamp(const std::string& Name) const {
  const TParamValue* v = FState->Find(Name);
  return v && v->K == TParamValue::TimeStamp;
}

// A time stamp is written as 14 digits, year to second: 2.25 gives 19000101060000. Fractions of a
// second are left out. A null or unset value gives an empty text, as does an unknown name before
// preparing.
std::string TDbQuery::ParamText(const std::string& Name) const {
  const TParamValue* v = FState->Find(Name);
  if (!v) {
    if (Prepared()) throw EDbError("Parameter '" + Name + "' not found");
    return {};
  }
  switch (v->K) {
    case TParamValue::Text:
    case TParamValue::Blob:
    case TParamValue::Memo:
      return v->S;
    case TParamValue::Double:
      return qnFloatToStr(v->D);
    case TParamValue::TimeStamp: {
      std::int32_t date;
      std::uint32_t time;
      // Going through the client's own format reuses its calendar, so reading a time stamp
      // parameter back needs the client library loaded. A value out of range raises here.
      qnDbEncodeTimestamp(v->D, date, time);
      ISC_TIMESTAMP ts{date, time};
      tm t{};
      Fb().isc_decode_timestamp(&ts, &t);
      std::string text;
      const auto digits = [&](int Value, int Width) {
        std::string d = qnIntToStr(Value);
        text += std::string(d.size() < static_cast<std::size_t>(Width) ? Width - d.size() : 0, '0') + d;
      };
      // tm counts years from 1900 and months from 0.
      digits(t.tm_year + 1900, 4);
      for (int part : {t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}) digits(part, 2);
      return text;
    }
    default:
      return {};
  }
}

std::vector<std::string> TDbQuery::ParamNames() const {
  std::vector<std::string> names;
  for (const auto& [n, v] : FState->Values) names.push_back(n);
  return names;
}

// Points the input variables at the current values. Needs a prepared statement and the link's
// lock. The three vectors get their full size before the loop, so the addresses stored in the
// variables hold until the next call.
void TDbQuery::BindParams() {
  TState& s = *FState;
  s.BlobIds.assign(s.Names.size(), {});
  s.In.Data.assign(s.Names.size(), {});
  s.In.Nulls.assign(s.Names.size(), 0);
  for (std::size_t i = 0; i < s.Names.size(); ++i) {
    XSQLVAR& v = s.In.Da()->sqlvar[i];
    const TParamValue* p = s.Find(s.Names[i]);
    const int described = v.sqltype & ~1;
    v.sqlind = &s.In.Nulls[i];
    // The low bit of the type tells the server to read the null indicator, so it is set whatever
    // the server described.
    v.sqltype = static_cast<ISC_SHORT>(described | 1);
    std::vector<char>& data = s.In.Data[i];
    if (!p || p->K == TParamValue::None || p->K == TParamValue::Null) {
      // A negative indicator means null; the eight zero bytes merely give sqldata something to
      // point at.
      s.In.Nulls[i] = -1;
      data.assign(8, 0);
      v.sqldata = data.data();
      continue;
    }
    const bool bytes = p->K == TParamValue::Text || p->K == TParamValue::Blob || p->K == TParamValue::Memo;
    // A blob parameter takes an id, not bytes: the value is first written to the server as a new
    // blob in the current transaction, and the variable then points at its id.
    if (bytes && described == SQL_BLOB) {
      ISC_STATUS_ARRAY status;
      isc_blob_handle blob = 0;
      ISC_QUAD& id = s.BlobIds[i];
      Fb().isc_create_blob2(status, static_cast<isc_db_handle*>(FLink->DbHandle()),
                       static_cast<isc_tr_handle*>(FLink->Transaction()), &blob, &id, 0, nullptr);
      Check(status);
      // A segment's length is an unsigned short, so the value goes in pieces: 70000 bytes as
      // 32768, 32768 and 4464. An empty value makes a blob without segments.
      for (std::size_t at = 0; at < p->S.size(); at += 32768) {
        const std::size_t part = std::min<std::size_t>(32768, p->S.size() - at);
        Fb().isc_put_segment(status, &blob, static_cast<unsigned short>(part), p->S.data() + at);
        if (status[0] == 1 && status[1]) {
          // A separate status again, so that cancelling does not overwrite the error to be
          // reported.
          ISC_STATUS_ARRAY ignore;
          Fb().isc_cancel_blob(ignore, &blob);
          Fail(status);
        }
      }
      Fb().isc_close_blob(status, &blob);
      Check(status);
      v.sqltype = SQL_BLOB | 1;
      v.sqldata = reinterpret_cast<char*>(&id);
      v.sqllen = sizeof(ISC_QUAD);
      if (p->K == TParamValue::Memo) {
        // A text blob in the connection's character set: the server converts
        // it to the column's, as it does for every text.
        v.sqlsubtype = isc_blob_text;
        v.sqlscale = kConnectionCharSetId;
      }
    } else if (bytes) {
      // The server converts the text to the described type; texts of the
      // character set of the connection.
      if (p->S.size() > 32765) throw EDbError("Parameter '" + s.Names[i] + "' too long");
      data.assign(p->S.begin(), p->S.end());
      // Gives an empty text a valid address; sqllen does not count this byte.
      data.push_back(0);
      // For text types the subtype holds the character set and stays as it was; for other types it
      // means something else and must not be read as one.
      if (described != SQL_TEXT && described != SQL_VARYING) v.sqlsubtype = 0;
      v.sqltype = SQL_TEXT | 1;
      v.sqllen = static_cast<ISC_SHORT>(p->S.size());
      v.sqlscale = 0;
      v.sqldata = data.data();
    } else if (p->K == TParamValue::Double) {
      // Sent as a double whatever the target; the server converts it to the parameter's type.
      data.resize(sizeof(double));
      std::memcpy(data.data(), &p->D, sizeof(double));
      v.sqltype = SQL_DOUBLE | 1;
      v.sqllen = sizeof(double);
      v.sqlscale = 0;
      v.sqlsubtype = 0;
      v.sqldata = data.data();
    } else {
      ISC_TIMESTAMP ts;
      std::int32_t date;
      std::uint32_t time;
      qnDbEncodeTimestamp(p->D, date, time);
      ts.timestamp_date = date;
      ts.timestamp_time = time;
      data.resize(sizeof ts);
      std::memcpy(data.data(), &ts, sizeof ts);
      v.sqltype = SQL_TIMESTAMP | 1;
      v.sqllen = sizeof ts;
      v.sqlscale = 0;
      v.sqlsubtype = 0;
      v.sqldata = data.data();
    }
  }
}

// Prepares if needed, binds, executes and fetches the first record, so the fields and EoF can be
// read at once. On a query already open it does nothing; new parameter values take effect after
// Close.
void TDbQuery::Open() {
  CheckLinked();
  std::lock_guard lock(FLink->FMutex);
  if (FOpen) return;
  Prepare();
  TState& s = *FState;
  BindParams();
  ISC_STATUS_ARRAY status;
  Fb().isc_dsql_execute(status, static_cast<isc_tr_handle*>(FLink->Transaction()), &s.Stmt, kDialect,
                   s.Names.empty() ? nullptr : s.In.Da());
  Check(status);
  if (!s.Select) throw EDbError("The statement returns no records");
  FOpen = true;
  FBoF = true;
  FEoF = false;
  // The fetch returns 0 for a record, 100 when there are no more, and an error code otherwise. An
  // empty result is thus open with both BoF and EoF true.
  const ISC_STATUS rc = Fb().isc_dsql_fetch(status, &s.Stmt, kDialect, s.Out.Da());
  if (rc == 100) {
    FEoF = true;
  } else if (rc) {
    // Close uses its own status array, so the fetch error is still intact for Fail.
    Close();
    Fail(status);
  }
}

// Overwrites the output buffers with the next record. At the end it sets FEoF and further calls do
// nothing; on a closed query it raises.
void TDbQuery::Next() {
  if (!FOpen) throw EDbError("Dataset not open");
  std::lock_guard lock(FLink->FMutex);
  if (FEoF) return;
  ISC_STATUS_ARRAY status;
  const ISC_STATUS rc = Fb().isc_dsql_fetch(status, &FState->Stmt, kDialect, FState->Out.Da());
  if (rc == 100) {
    FEoF = true;
    return;
  }
  if (rc) Fail(status);
  FBoF = false;
}

void TDbQuery::Close() {
  if (FOpen && FState->Stmt) {
    ISC_STATUS_ARRAY status;
    // DSQL_close ends the cursor and keeps the statement, so the next Open needs no new prepare.
    // DSQL_drop, used in Drop, frees the statement itself.
    Fb().isc_dsql_free_statement(status, &FState->Stmt, DSQL_close);
  }
  FOpen = false;
  FEoF = FBoF = true;
}

// Runs the statement and returns the number of records inserted, updated and deleted. An open
// cursor on this query is closed first. A select is executed and closed without fetching, and
// gives 0.
int TDbQuery::ExecSql() {
  CheckLinked();
  std::lock_guard lock(FLink->FMutex);
  Close();
  Prepare();
  TState& s = *FState;
  BindParams();
  ISC_STATUS_ARRAY status;
  if (s.Select) {
    Fb().isc_dsql_execute(status, static_cast<isc_tr_handle*>(FLink->Transaction()), &s.Stmt, kDialect,
                     s.Names.empty() ? nullptr : s.In.Da());
    Check(status);
    Fb().isc_dsql_free_statement(status, &s.Stmt, DSQL_close);
    return 0;
  }
  // The output block takes the single row that a statement with a RETURNING clause sends back; it
  // is passed only when the server described output columns.
  Fb().isc_dsql_execute2(status, static_cast<isc_tr_handle*>(FLink->Transaction()), &s.Stmt, kDialect,
                    s.Names.empty() ? nullptr : s.In.Da(), s.Out.Count() ? s.Out.Da() : nullptr);
  Check(status);
  char item = isc_info_sql_records;
  char info[128] = {};
  Fb().isc_dsql_sql_info(status, &s.Stmt, 1, &item, sizeof info, info);
  Check(status);
  int rows = 0;
  if (info[0] == isc_info_sql_records) {
    // The reply starts with its item byte and a two-byte length. Entries of a kind byte, a
    // two-byte length and a count follow: 3 updated and 2 deleted make 5, while a count of records
    // read is passed over. The bounds checks stop at an entry that would run past the buffer.
    const char* p = info + 3;
    const char* end = info + sizeof info;
    while (p + 3 <= end && *p != isc_info_end) {
      const char kind = *p;
      const short len = static_cast<short>(Fb().isc_vax_integer(p + 1, 2));
      if (len < 0 || p + 3 + len > end) break;
      const long count = Fb().isc_vax_integer(p + 3, len);
      if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count ||
          kind == isc_info_req_delete_count)
        rows += static_cast<int>(count);
      p += 3 + len;
    }
  }
  return rows;
}

// Counts on the server with a second query over the same link, so this query's cursor and position
// stay untouched. The count sees the same transaction, uncommitted changes included.
int TDbQuery::CountRecords() {
  CheckLinked();
  TDbQuery count;
  count.SetLink(FLink);
  count.SetSql("select count(*) from (" + FSql + ")");
  // Copied after SetSql, which would clear them. The wrapped text has the same parameter names, so
  // preparing keeps those it uses.
  for (const auto& [n, v] : FState->Values) count.FState->Values.emplace_back(n, v);
  count.Open();
  const int records = count.EoF() ? 0 : static_cast<int>(count.AsDouble(0));
  count.SetLink(nullptr);
  return records;
}

// ---- fields --------------------------------------------------------------------

int TDbQuery::FieldCount() const { return FOpen || Prepared() ? FState->Out.Count() : 0; }

const void* TDbQuery::Var(int Index) const {
  // An unprepared query has 0 fields, so every index is refused then. The result is an XSQLVAR
  // handed out untyped; callers cast it back.
  if (Index < 0 || Index >= FieldCount()) throw EDbError("Field index out of range");
  return &FState->Out.Da()->sqlvar[Index];
}

std::string TDbQuery::FieldName(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  // The name comes with a length rather than a closing zero, and the length is kept within the
  // array. It is the alias given in the select.
  const int len = std::min<int>(v.aliasname_length, sizeof v.aliasname);
  return std::string(v.aliasname, len > 0 ? len : 0);
}

// Ignores ASCII case. Of two columns with the same name the first is found; -1 means none, where
// FieldByName raises instead.
int TDbQuery::FieldIndex(const std::string& Name) const {
  for (int i = 0; i < FieldCount(); ++i)
    if (SameName(FieldName(i), Name)) return i;
  return -1;
}

int TDbQuery::FieldByName(const std::string& Name) const {
  const int i = FieldIndex(Name);
  if (i < 0) throw EDbError("Field '" + Name + "' not found");
  return i;
}

TDbFieldKind TDbQuery::FieldKind(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  switch (v.sqltype & ~1) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // The scale is a negative power of ten: a NUMERIC(9,2) column is stored as an integer with
      // scale -2 and counts as Decimal.
      return v.sqlscale < 0 ? TDbFieldKind::Decimal : TDbFieldKind::Integer;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TDbFieldKind::Float;
    case SQL_TIMESTAMP:
      return TDbFieldKind::TimeStamp;
    case SQL_TYPE_DATE:
      return TDbFieldKind::Date;
    case SQL_TYPE_TIME:
      return TDbFieldKind::Time;
    case SQL_TEXT:
    case SQL_VARYING:
      return TDbFieldKind::Text;
    case SQL_BLOB:
      return TDbFieldKind::Blob;
    case SQL_BOOLEAN:
      return TDbFieldKind::Boolean;
    default:
      return TDbFieldKind::Other;
  }
}

// A closed query reports null for its columns, so the value readers return 0, false or empty then;
// a wrong index still raises, as Var comes first.
bool TDbQuery::IsNull(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  if (!FOpen) return true;
  return (v.sqltype & 1) && v.sqlind && *v.sqlind < 0;
}

// Gives a decimal exactly, without passing through a double: 12.34 in a column of scale -2 returns
// 1234 and Scale -2. Types not stored as integers are rounded to a whole number with Scale 0, so
// 2.5 gives 3. A null gives 0 but still reports the column's scale.
std::int64_t TDbQuery::AsScaled(int Index, int& Scale) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  Scale = v.sqlscale;
  if (IsNull(Index)) return 0;
  switch (v.sqltype & ~1) {
    case SQL_SHORT: {
      std::int16_t x;
      // The buffers are plain characters, so values are copied out rather than read through a cast
      // pointer.
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    case SQL_LONG: {
      std::int32_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    case SQL_INT64: {
      std::int64_t x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    default:
      Scale = 0;
      return static_cast<std::int64_t>(std::llround(AsDouble(Index)));
  }
}

double TDbQuery::AsDouble(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  if (IsNull(Index)) return 0;
  switch (v.sqltype & ~1) {
    case SQL_FLOAT: {
      float x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT: {
      double x;
      std::memcpy(&x, v.sqldata, sizeof x);
      return x;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      int scale = 0;
      const double x = static_cast<double>(AsScaled(Index, scale));
      // 1234 with scale -2 is divided by 100. Such a power is exact in a double, while 0.01 is
      // not, so dividing rounds just once.
      return x / std::pow(10.0, -scale);
    }
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return AsDateTime(Index);
    default: {
      double x = 0;
      // Texts and blobs are parsed as numbers, and 0 stands for one that cannot be read.
      return qnTryTextToFloat(AsBytes(Index), x) ? x : 0;
    }
  }
}

// Days since 30 December 1899: a date is a whole number, a time alone a fraction, so 06:00 is
// 0.25. Other types go to AsDouble, which sends back only the three handled here, so the two
// cannot call each other endlessly.
double TDbQuery::AsDateTime(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  if (IsNull(Index)) return 0;
  switch (v.sqltype & ~1) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, v.sqldata, sizeof ts);
      return qnDbDecodeTimestamp(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: {
      ISC_DATE d;
      std::memcpy(&d, v.sqldata, sizeof d);
      return qnDbDecodeTimestamp(d, 0);
    }
    case SQL_TYPE_TIME: {
      ISC_TIME t;
      std::memcpy(&t, v.sqldata, sizeof t);
      return static_cast<double>(t) / kTicksPerDay;
    }
    default:
      return AsDouble(Index);
  }
}

// Reads true boolean columns only; a number or text gives false, whatever its value.
bool TDbQuery::AsBoolean(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  if (IsNull(Index) || (v.sqltype & ~1) != SQL_BOOLEAN) return false;
  return *reinterpret_cast<const unsigned char*>(v.sqldata) != 0;
}

// Returns the bytes as the server sent them. A fixed-length text comes at its full length, padding
// blanks included. Numbers, dates and booleans give an empty text.
std::string TDbQuery::AsBytes(int Index) const {
  const XSQLVAR& v = *static_cast<const XSQLVAR*>(Var(Index));
  if (IsNull(Index)) return {};
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(v.sqldata, static_cast<unsigned short>(v.sqllen));
    case SQL_VARYING: {
      std::uint16_t len;
      std::memcpy(&len, v.sqldata, sizeof len);
      // The length is checked against the described size, because the buffer was allocated from
      // that and a larger one would read past it.
      if (len > static_cast<unsigned short>(v.sqllen)) throw EDbError("Malformed text from the server");
      return std::string(v.sqldata + 2, len);
    }
    case SQL_BLOB:
      // The record holds just the blob's id; the contents are fetched now, by further calls to the
      // server.
      return ReadBlob(v.sqldata);
    default:
      return {};
  }
}

// Opens the blob by its id in the link's current transaction and joins its segments. The id is
// copied first because the record buffer has no guaranteed alignment for it.
std::string TDbQuery::ReadBlob(const void* Id) const {
  std::lock_guard lock(FLink->FMutex);
  ISC_QUAD id;
  std::memcpy(&id, Id, sizeof id);
  ISC_STATUS_ARRAY status;
  isc_blob_handle blob = 0;
  Fb().isc_open_blob2(status, static_cast<isc_db_handle*>(FLink->DbHandle()),
                 static_cast<isc_tr_handle*>(FLink->Transaction()), &blob, &id, 0, nullptr);
  Check(status);
  std::string out;
  // Segments are read straight into the text: a buffer on the stack would
  // cost a script reading a blob deep in nested runs 32 KB of its stack.
  constexpr unsigned short kSegment = 32768;
  for (;;) {
    unsigned short got = 0;
    const std::size_t at = out.size();
    out.resize(at + kSegment);
    const ISC_STATUS rc = Fb().isc_get_segment(status, &blob, &got, kSegment, out.data() + at);
    // Cuts the text back to what really arrived; at the end of the blob nothing of this round is
    // kept.
    out.resize(at + (rc == isc_segstr_eof ? 0 : got));
    if (rc == isc_segstr_eof) break;
    // isc_segment is no failure: the segment was longer than the buffer, and the next call brings
    // its remainder.
    if (rc && rc != isc_segment) {
      ISC_STATUS_ARRAY ignore;
      Fb().isc_close_blob(ignore, &blob);
      Fail(status);
    }
    // Checked after each piece, so the text passes the limit by at most one segment before the
    // read is given up.
    if (out.size() > kDbMaxBlob) {
      ISC_STATUS_ARRAY ignore;
      Fb().isc_close_blob(ignore, &blob);
      throw EDbError("Blob too long");
    }
  }
  Fb().isc_close_blob(status, &blob);
  Check(status);
  return out;
}

}  // namespace qn
