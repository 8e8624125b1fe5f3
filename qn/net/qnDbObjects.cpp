// See qnDbObjects.h.
#include "qn/net/qnDbObjects.h"

#include <libxml/tree.h>

#include <memory>

#include "platform/db/dbFirebird.h"
#include "platform/rtl/rtlCodePage.h"
#include "platform/rtl/rtlNumbers.h"
#include "qn/common/qnCommon_Dates.h"
#include "qn/common/qnCommon_Texts.h"
#include "qn/common/qnCommon_Values.h"
#include "qn/common/qnObjects_Binding.h"
#include "qn/documents/qnDocuments.h"
#include "qn/documents/qnDocuments_Dom.h"
#include "qn/net/qnDbConnections.h"

namespace qn {

// Stores XML documents in database tables in two ways. TQnDbObject keeps a document's content as
// one XML text under a class and an id, and relations between such objects as rows of a second
// table; TQnSheetObject cuts a document into one row per leaf element, tied to a page row with
// book, key, root name and time. Each class works through the single query it inherits, in the
// order Disconnect, SetSql, parameters, then Execute or reading fields, so values still needed
// must be copied out before the next statement. Changes made of several statements run inside
// InBracket, which commits or rolls them back together.
QN_DEFINE_CLASS_PROPS(TQnDbObject, qnProp<&TQnDbObject::BaseTable, &TQnDbObject::SetBaseTable>("BaseTable"),
                      qnProp<&TQnDbObject::BaseRelTable, &TQnDbObject::SetBaseRelTable>("BaseRelTable"));
// Writing these properties goes through the setters, so a change of table name from outside also
// disconnects the dataset first.
QN_DEFINE_CLASS_PROPS(TQnSheetObject,
                      qnProp<&TQnSheetObject::BaseTable, &TQnSheetObject::SetBaseTable>("BaseTable"),
                      qnProp<&TQnSheetObject::BaseValTable, &TQnSheetObject::SetBaseValTable>("BaseValTable"));

namespace {

// Put before the XML texts assembled from strings here, so that the parser reads their bytes as
// code page 1250.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>";
// "…" in code page 1250.
constexpr char kEllipsis = '\x85';
// The longest text, in bytes, that WriteValueRows stores whole in ShtValValue; a longer one goes
// to the blob column.
constexpr std::size_t kShortValue = 64;

// A document whose root is Name (checked as an XML name) without content.
void NewRoot(TQnDocument* D, const std::string& Name) {
  const std::string utf8 = qnToUtf8(Name);
  // The name is pasted into XML text below, so it must be a valid element name. xmlValidateName
  // takes UTF-8 and answers 0 for a valid name; its second argument 0 allows no surrounding
  // blanks.
  if (Name.empty() || xmlValidateName(reinterpret_cast<const xmlChar*>(utf8.c_str()), 0) != 0)
    throw Exception("Invalid element name \"" + Name + "\"");
  D->SetXmlString(kDeclaration + "<" + Name + "/>");
}

// Appends the children that the XML text Content describes under D's
// current element.
void AddContent(TQnDocument* D, const std::string& Content) {
  if (qnTrim(Content).empty()) return;
  std::unique_ptr<TQnDocument> part(new TQnDocument(qnNoOwner));
  // The content may hold several elements or bare text, while an XML document needs exactly one
  // root, hence the wrapper. Only the nodes inside it are handed to D.
  part->SetXmlString(kDeclaration + "<content>" + Content + "</content>");
  part->DocAccessPath("/content/node()");
  D->XAddChildren(part.get());
}

std::string Int(int32_t V) { return qnIntToStr(V); }

// Runs Body in one update bracket of D: committed when Body answers true,
// rolled back when it answers false or raises (the error passes on).
template <class F>
void InBracket(TQnDataSet& D, F Body) {
  D.Disconnect();
  D.BeginUpdate();
  try {
    if (Body()) D.Commit();
  } catch (...) {
    try {
      // A failure while closing the bracket is swallowed, so that the throw below passes on the
      // error that Body raised and not this later one.
      D.EndUpdate();
    } catch (...) {
    }
    throw;
  }
  D.EndUpdate();
}

}  // namespace

// ---- objects -------------------------------------------------------------------------

TQnDbObject::~TQnDbObject() {
  // Destructors are noexcept by default, so an exception leaving this one would end the program.
  try {
    Disconnect();
  } catch (...) {
  }
}

void TQnDbObject::SetBaseTable(const std::string& Value) {
  Disconnect();
  FBaseTable = Value;
}

void TQnDbObject::SetBaseRelTable(const std::string& Value) {
  Disconnect();
  FBaseRelTable = Value;
}

// Takes an id in the form that ObjectToId builds: "person(17)" gives class "person" and id "17".
// The answer 0 stands for a malformed id, an unknown object and a failed query alike, and
// InsertRelation treats it as unknown.
int32_t TQnDbObject::IdToObject(const std::string& Id) {
  std::string rest = Id;
  const std::string cls = qnNextToken(rest, '(');
  const std::string id = qnNextToken(rest, ')');
  if (cls.empty() || id.empty()) return 0;
  try {
    Disconnect();
    SetSql("select ObjIdNo from " + FBaseTable + " where ObjClass = :ObjClass and ObjId = :ObjId");
    SetParam("ObjClass", cls);
    SetParam("ObjId", id);
    if (EoF()) return 0;
    return qnToInteger(FieldText("ObjIdNo"), 0);
  } catch (...) {
    return 0;
  }
}

// The reverse of IdToObject; an unknown number and a failed query both give an empty text.
std::string TQnDbObject::ObjectToId(int32_t Id) {
  try {
    Disconnect();
    SetSql("select ObjClass,ObjId from " + FBaseTable + " where ObjIdNo = :ObjIdNo");
    SetParam("ObjIdNo", Int(Id));
    if (EoF()) return {};
    return FieldText("ObjClass") + "(" + FieldText("ObjId") + ")";
  } catch (...) {
    return {};
  }
}

// Builds the document from the stored row: the root is named after the class, id and caption
// become its attributes, and the stored content goes below it. D is not touched when no row is
// found. The result is empty on success, otherwise the error text.
std::string TQnDbObject::LoadDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D) {
  try {
    Disconnect();
    SetSql("select objcaption,objcontent from " + FBaseTable + " where ObjClass=:ObjClass and ObjId=:ObjId");
    SetParam("ObjClass", ObjClass);
    SetParam("ObjId", ObjId);
    if (EoF()) return "Object not found";
    const std::string caption = FieldText("objcaption");
    const std::string content = FieldText("objcontent");
    NewRoot(D, ObjClass);
    D->SetAttrs("", "id", ObjId);
    D->SetAttrs("", "caption", caption);
    AddContent(D, content);
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

// Shared by InsertDocument and UpdateDocument, so both statements must carry these five parameter
// names. Caption and keys are derived from class and id, not taken from the document: class
// "person" with id "17" gives the caption "person(17)" and the keys "person;17".
void TQnDbObject::PrepareObjectInsert(const std::string& Statement, const std::string& ObjClass,
                                      const std::string& ObjId, TQnDocument* D) {
  SetSql(Statement);
  SetParam("ObjClass", ObjClass);
  SetParam("ObjId", ObjId);
  SetParam("ObjCaption", ObjClass + "(" + ObjId + ")");
  SetParam("ObjKeys", ObjClass + ";" + ObjId);
  SetBlobParam("ObjContent", D->XXmlContentString());
}

std::string TQnDbObject::InsertDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D) {
  try {
    // A single statement does the whole work here, so no update bracket is opened, unlike in
    // UpdateDocument.
    Disconnect();
    PrepareObjectInsert("insert into " + FBaseTable +
                            "(ObjClass,ObjId,ObjCaption,ObjKeys,ObjContent)values(:ObjClass,:ObjId,:ObjCaption,:"
                            "ObjKeys,:ObjContent);",
                        ObjClass, ObjId, D);
    if (Execute() != 1) throw Exception("No record inserted");
    return {};
  } catch (const std::exception& E) {
    return "Error inserting document \"" + ObjClass + "." + ObjId + "\"\r\n" + E.what();
  }
}

std::string TQnDbObject::UpdateDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D) {
  // The delete and the insert stand or fall together.
  try {
    InBracket(*this, [&] {
      SetSql("delete from " + FBaseTable + " where ObjClass=:ObjClass and ObjId=:ObjId");
      SetParam("ObjClass", ObjClass);
      SetParam("ObjId", ObjId);
      // The number of deleted rows is not checked, so updating an object that is not stored yet
      // simply inserts it.
      Execute();
      Disconnect();
      PrepareObjectInsert("insert into " + FBaseTable +
                              "(ObjIdNo,ObjClass,ObjId,ObjCaption,ObjKeys,ObjContent)values(0,:ObjClass,:ObjId,:"
                              "ObjCaption,:ObjKeys,:ObjContent);",
                          ObjClass, ObjId, D);
      // Raising makes InBracket roll back, which also brings back the row deleted above.
      if (Execute() != 1) throw Exception("No record inserted");
      return true;
    });
    return {};
  } catch (const std::exception& E) {
    return "Error updating document \"" + ObjClass + "." + ObjId + "\"\r\n" + E.what();
  }
}

std::string TQnDbObject::InsertRelation(TQnDocument* D) {
  // Both halves of the statement are declared outside the try block, so that the error text can
  // show how far it was built. They hold parameter names, not values.
  std::string columns = "insert into " + FBaseRelTable + "(RelIdNo,RelClass,RelObject";
  std::string values = ")values(0,:RelClass,:RelObject";
  try {
    const std::string objectRef = D->XString("@object");
    // IdToObject runs its own query on this same dataset, so both lookups must be finished before
    // the insert is set with SetSql.
    const int32_t object = IdToObject(objectRef);
    if (object == 0) throw Exception("Unknown object id \"" + objectRef + "\"");
    int32_t subject = 0;
    // The test is for presence, so subject="" counts as given; IdToObject then answers 0 and the
    // insert is refused, whereas a relation without the attribute is stored without a subject.
    const bool hasSubject = D->XBoolean("@subject");
    if (hasSubject) {
      columns += ",RelSubject";
      values += ",:RelSubject";
      const std::string subjectRef = D->XString("@subject");
      subject = IdToObject(subjectRef);
      if (subject == 0) throw Exception("Unknown subject id \"" + subjectRef + "\"");
    }
    const bool hasInt = D->XBoolean("@integer");
    const bool hasFloat = D->XBoolean("@float");
    const bool hasString = D->XBoolean("@string");
    const bool hasBlob = qnHasChildElement(D->CurrentElement());
    const bool hasFrom = D->XBoolean("@from");
    const bool hasTo = D->XBoolean("@to");
    // Pairs each optional part with its column, whose name also serves as the parameter name. With
    // only integer and from given, the loop adds ",RelIntValue,RelTime" to the columns and
    // ",:RelIntValue,:RelTime" to the values, which keeps both lists in the same order.
    const std::pair<bool, const char*> parts[] = {{hasInt, "RelIntValue"},  {hasFloat, "RelFloatValue"},
                                                  {hasString, "RelStrValue"}, {hasBlob, "RelBlobValue"},
                                                  {hasFrom, "RelTime"},     {hasTo, "RelToTime"}};
    for (const auto& [present, column] : parts) {
      if (!present) continue;
      columns += std::string(",") + column;
      values += std::string(",:") + column;
    }
    // The relation's class is the name of the element itself. The values are read into locals
    // first, and the statement is set after that.
    const std::string name = qnFromUtf8(qnQualifiedName(D->CurrentElement()));
    const std::string blob = hasBlob ? D->XXmlContentString() : std::string();
    const std::string integer = D->XString("@integer");
    const double number = qnToDouble(D->XString("@float"), 0);
    const std::string text = D->XString("@string");
    const double from = qnStrToDateTimeEx(D->XString("@from"), 4, 0);
    const double to = qnStrToDateTimeEx(D->XString("@to"), 4, 0);
    Disconnect();
    SetSql(columns + values + ");");
    SetParam("RelClass", name);
    SetParam("RelObject", Int(object));
    // Each optional parameter is set under the same flag that put its marker into the statement;
    // the two places must be changed together.
    if (hasSubject) SetParam("RelSubject", Int(subject));
    if (hasInt) SetParam("RelIntValue", integer);
    if (hasFloat) SetParamFloat("RelFloatValue", number);
    if (hasString) SetParam("RelStrValue", text);
    if (hasBlob) SetBlobParam("RelBlobValue", blob);
    if (hasFrom) SetParamDateTime("RelTime", from);
    if (hasTo) SetParamDateTime("RelToTime", to);
    if (Execute() != 1) throw Exception("No relation inserted");
    return {};
  } catch (const std::exception& E) {
    return "Error inserting relation \"" + columns + values + "\"\r\n" + E.what();
  }
}

std::string TQnDbObject::UpdateRelation(TQnDocument*) { return {}; }

std::string TQnDbObject::FindDocuments(const std::string&, const std::string&, TQnDocument*, int32_t, int32_t) {
  return "not implemented";
}

std::string TQnDbObject::DeleteDocument(const std::string&, const std::string&) { return "Not implemented"; }

void TQnDbObject::RegisterScriptMembers(TQnScriptRegistrar& R) {
  // The inherited members are registered first. Each Pascal declaration below has to match the
  // parameters of the C++ method bound beside it.
  TQnDataSet::RegisterScriptMembers(R);
  R.RegisterMethod("function LoadDocument(const ObjClass,ObjId: String; d: TQnDocument): String;",
                   ScMethod<&TQnDbObject::LoadDocument>);
  R.RegisterMethod("function InsertDocument(const ObjClass,ObjId: String; d: TQnDocument): String;",
                   ScMethod<&TQnDbObject::InsertDocument>);
  R.RegisterMethod("function UpdateDocument(const ObjClass,ObjId: String; d: TQnDocument): String;",
                   ScMethod<&TQnDbObject::UpdateDocument>);
  R.RegisterMethod("function InsertRelation(d: TQnDocument): String;", ScMethod<&TQnDbObject::InsertRelation>);
  R.RegisterMethod("function UpdateRelation(d: TQnDocument): String;", ScMethod<&TQnDbObject::UpdateRelation>);
  R.RegisterMethod(
      "function FindDocuments(const ObjClass,Keywords: String; d: TQnDocument; Bias,Offset: Integer): String;",
      ScMethod<&TQnDbObject::FindDocuments>);
  R.RegisterMethod("function DeleteDocument(const ObjClass,ObjId: String): String;",
                   ScMethod<&TQnDbObject::DeleteDocument>);
  R.RegisterMethod("function ObjectToId(Id: Integer): String;", ScMethod<&TQnDbObject::ObjectToId>);
  R.RegisterMethod("function IdToObject(const Id: String): Integer;", ScMethod<&TQnDbObject::IdToObject>);
}

// ---- sheets --------------------------------------------------------------------------

void TQnSheetObject::SetBaseTable(const std::string& Value) {
  Disconnect();
  FBaseTable = Value;
}

void TQnSheetObject::SetBaseValTable(const std::string& Value) {
  Disconnect();
  FBaseValTable = Value;
}

// Gives Default for a null field as well as for text that is no number. The null case matters for
// Max and Min, which return one row holding null when no page matches.
int32_t TQnSheetObject::IntField(const std::string& Name, int32_t Default) {
  const int i = Query().FieldByName(Name);
  if (Query().IsNull(i)) return Default;
  return qnToInteger(FieldText(Name), Default);
}

// Writes one row per leaf below D's current element, running the same insert again with new
// parameters. Paths leave out the root's name: a date inside head becomes "head/date", and a note
// directly under the root becomes "note". The callers run it inside their bracket after deleting
// the page's old rows.
void TQnSheetObject::WriteValueRows(int32_t Page, TQnDocument* D) {
  Disconnect();
  SetSql("insert into " + FBaseValTable +
         "(ShtValIdNo,ShtValPgNo,ShtValPath,ShtValValue,ShtValBlob)values(:ShtValIdNo,:ShtValPgNo,:ShtValPath,:"
         "ShtValValue,:ShtValBlob);");
  struct TWalk {
    TQnSheetObject* Self;
    int32_t Page;
    void Leaves(xmlNodePtr E, const std::string& Path) {
      for (xmlNodePtr c = qnFirstChildElement(E); c; c = qnNextSiblingElement(c)) {
        const std::string name = qnFromUtf8(qnQualifiedName(c));
        const std::string path = Path.empty() ? name : Path + "/" + name;
        // An element with child elements yields no row of its own; it lives on only as a step in
        // the paths of its leaves.
        if (qnHasChildElement(c)) {
          Leaves(c, path);
          continue;
        }
        const std::string text = qnTrim(qnFromUtf8(qnTextContent(c)));
        Self->SetParam("ShtValIdNo", "0");
        Self->SetParam("ShtValPgNo", qnIntToStr(Page));
        Self->SetParam("ShtValPath", path);
        if (text.size() <= kShortValue) {
          // ReadDocument takes ShtValValue when the blob is null, so a short text must leave the
          // blob null.
          Self->SetParam("ShtValBlob", "NULL");
          Self->SetParam("ShtValValue", text);
        } else {
          Self->SetMemoParam("ShtValBlob", text);
          // The value column gets a preview of the same limit: a text of 100 bytes is cut to its
          // first 63 plus the one-byte ellipsis, 64 in all. The blob holds the full text.
          Self->SetParam("ShtValValue", text.substr(0, kShortValue - 1) + kEllipsis);
        }
        if (Self->Execute() != 1) throw Exception("No page inserted");
      }
    }
  } walk{this, Page};
  walk.Leaves(D->CurrentElement(), "");
}

// Stores D as the page of book P at time T and returns the page number. A page already there for
// that book and time is overwritten and keeps its number. The result is 0 when no page row can be
// found after the insert attempt; other errors are raised to the caller, not returned as text.
int32_t TQnSheetObject::InsertDocument(char P, const std::string& K, double T, TQnDocument* D) {
  int32_t page = 0;
  InBracket(*this, [&] {
    const std::string book(1, P);
    const std::string root = qnFromUtf8(qnQualifiedName(D->CurrentElement()));
    bool exists = false;
    int rows = 0;
    // The insert and the update below name the same four page columns, so both take their values
    // from here; each sets ShtPgIdNo itself.
    auto pageParams = [&] {
      SetParam("ShtPgBook", book);
      SetParam("ShtPgKey", K);
      SetParam("ShtPgRoot", root);
      SetParamDateTime("ShtPgTime", T);
    };
    try {
      SetSql("insert into " + FBaseTable +
             "(ShtPgIdNo,ShtPgBook,ShtPgKey,ShtPgRoot,ShtPgTime)values(:ShtPgIdNo,:ShtPgBook,:ShtPgKey,:ShtPgRoot,:"
             "ShtPgTime);");
      SetParam("ShtPgIdNo", "0");
      pageParams();
      rows = Execute();
    } catch (const std::exception& E) {
      // The clash with an existing page is recognised by the index name in the error text, so that
      // name in the database schema must stay in step with this line. After another error exists
      // stays false and rows stays 0, so the update is not tried and the insert cannot pass as
      // done.
      exists = std::string(E.what()).find("unique index \"SHT_BY_TIM\"") != std::string::npos;
    }
    Disconnect();
    // The insert sends 0 as the number, so the real one is looked up by book and time. After a
    // clash the same query finds the existing page.
    SetSql("select ShtPgIdNo from " + FBaseTable + " where ShtPgBook = :ShtPgBook and ShtPgTime = :ShtPgTime");
    SetParam("ShtPgBook", book);
    SetParamDateTime("ShtPgTime", T);
    // Answering false makes InBracket roll back, and page is still 0.
    if (EoF()) return false;
    page = IntField("ShtPgIdNo", 0);
    if (exists) {
      Disconnect();
      SetSql("update " + FBaseTable +
             " set ShtPgBook=:ShtPgBook,ShtPgKey=:ShtPgKey,ShtPgRoot=:ShtPgRoot,ShtPgTime=:ShtPgTime where "
             "ShtPgIdNo=:ShtPgIdNo");
      pageParams();
      SetParam("ShtPgIdNo", Int(page));
      rows = Execute();
    }
    if (rows != 1) throw Exception("No page inserted");
    Disconnect();
    // For an overwritten page this clears the old leaves, which would otherwise mix with the new
    // ones; for a new page there is normally nothing to delete.
    SetSql("delete from " + FBaseValTable + " where ShtValPgNo = :ShtValPgNo");
    SetParam("ShtValPgNo", Int(page));
    Execute();
    WriteValueRows(page, D);
    return true;
  });
  return page;
}

std::string TQnSheetObject::UpdateDocument(int32_t I, TQnDocument* D) {
  try {
    InBracket(*this, [&] {
      SetSql("update " + FBaseTable +
             " set ShtPgBook=:ShtPgBook, ShtPgKey=:ShtPgKey, ShtPgRoot=:ShtPgRoot, ShtPgTime = :ShtPgTime where "
             "ShtPgIdNo = :ShtPgIdNo;");
      SetParam("ShtPgIdNo", Int(I));
      SetParam("ShtPgBook", D->Attrs("", "book"));
      SetParam("ShtPgKey", D->Attrs("", "key"));
      SetParamDateTime("ShtPgTime", qnStrToDateTimeEx(D->Attrs("", "time"), 4, 0));
      SetParam("ShtPgRoot", qnFromUtf8(qnQualifiedName(D->CurrentElement())));
      // An unknown page number changes no row and ends here with an error text, before its value
      // rows are touched.
      if (Execute() != 1) throw Exception("No page updated");
      Disconnect();
      SetSql("delete from " + FBaseValTable + " where ShtValPgNo = :ShtValPgNo");
      SetParam("ShtValPgNo", Int(I));
      Execute();
      WriteValueRows(I, D);
      return true;
    });
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

std::string TQnSheetObject::DeleteDocument(int32_t I) {
  try {
    InBracket(*this, [&] {
      SetSql("delete from  " + FBaseTable + " where ShtPgIdNo = :ShtPgIdNo;");
      SetParam("ShtPgIdNo", Int(I));
      // A page number that does not exist is reported as an error, not taken as already deleted.
      if (Execute() != 1) throw Exception("No page deleted");
      return true;
    });
    return {};
  } catch (const std::exception& E) {
    return E.what();
  }
}

TQnDocument* TQnSheetObject::ReadDocument(int32_t I, int32_t S, TComponent* Owner) {
  for (;;) {
    Disconnect();
    SetSql("select * from ShtPage where ShtPgIdNo = :ShtPgIdNo");
    SetParam("ShtPgIdNo", Int(I));
    if (EoF()) return nullptr;
    if (S == 0) break;
    const std::string book = FieldText("ShtPgBook");
    Disconnect();
    SetSql(S < 0 ? "select Max(ShtPgIdNo) as FoundId from ShtPage where ShtPgIdNo < :ShtPgIdNo and ShtPgBook = "
                   ":ShtPgBook"
                 : "select Min(ShtPgIdNo) as FoundId from ShtPage where ShtPgIdNo > :ShtPgIdNo and ShtPgBook = "
                   ":ShtPgBook");
    SetParam("ShtPgIdNo", Int(I));
    SetParam("ShtPgBook", book);
    if (EoF()) return nullptr;
    const int32_t found = IntField("FoundId", 0);
    S = 0;
    if (found != 0) I = found;
  }
  const std::string root = qnTrim(FieldText("ShtPgRoot"));
  if (root.empty()) return nullptr;
  // The smart pointer frees the half-built document if a later step raises; release at the end
  // hands it to the caller.
  std::unique_ptr<TQnDocument> d(new TQnDocument(Owner));
  NewRoot(d.get(), root);
  d->SetAttrs("", "page", Int(I));
  d->SetAttrs("", "book", FieldText("ShtPgBook"));
  d->SetAttrs("", "key", FieldText("ShtPgKey"));
  d->SetAttrs("", "time", FieldText("ShtPgTime"));
  d->SetAttrs("", "read", qnDateTimeToStrEx(3, qnNow()));
  Disconnect();
  SetSql("select * from " + FBaseValTable + " where ShtValPgNo = :ShtValPgNo");
  SetParam("ShtValPgNo", Int(I));
  while (!EoF()) {
    const std::string path = FieldText("ShtValPath");
    const int blob = Query().FieldByName("ShtValBlob");
    // A filled blob wins, because ShtValValue then holds only the shortened text.
    const std::string text = Query().IsNull(blob) ? FieldText("ShtValValue") : FieldText("ShtValBlob");
    // Intermediate steps are shared; the last step is always a new element.
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // The rows "head/date", "head/time", "item" and "item" give one head with two children and two
    // separate item elements.
    if (!parent.empty()) d->DocAccessNew2(parent);
    d->DocAccessNew(leaf);
    d->SetXText(text);
    d->DocRelease();
    // Each access is paired with one release, so the next row starts from the root again; a path
    // of one step opened no parent.
    if (!parent.empty()) d->DocRelease();
    Next();
  }
  return d.release();
}

// The last page is the one with the highest number, not the latest time. For a book without pages
// the maximum is null, IntField turns it into -1, and ReadDocument answers nullptr when no page
// has that number.
TQnDocument* TQnSheetObject::ReadLastDocument(char P, TComponent* Owner) {
  Disconnect();
  SetSql("select max(ShtPgIdNo) as ShtPgIdNo from ShtPage where ShtPgBook = :Book");
  SetParam("Book", std::string(1, P));
  if (EoF()) return nullptr;
  const int32_t id = IntField("ShtPgIdNo", -1);
  return ReadDocument(id, 0, Owner);
}

// Select must already contain a where clause with :Book, as the further conditions are joined with
// "and". A bound of 0 or an empty key means no limit; both bounds are inclusive, and K is a LIKE
// pattern. With Alias "p.", Tl given, Th 0 and K "A%", the text gains " and p.ShtPgTime >=
// :LowTime and p.ShtPgKey like :Key" before Order.
void TQnSheetObject::SelectPages(const std::string& Select, const std::string& Alias, char P, const std::string& K,
                                 double Tl, double Th, const std::string& Order) {
  Disconnect();
  std::string sql = Select;
  if (Tl != 0) sql += " and " + Alias + "ShtPgTime >= :LowTime";
  if (Th != 0) sql += " and " + Alias + "ShtPgTime <= :HighTime";
  if (!K.empty()) sql += " and " + Alias + "ShtPgKey like :Key";
  SetSql(sql + Order);
  SetParam("Book", std::string(1, P));
  // The conditions repeat those that added the markers, so that only parameters present in the
  // statement are set.
  if (Tl != 0) SetParamDateTime("LowTime", Tl);
  if (Th != 0) SetParamDateTime("HighTime", Th);
  if (!K.empty()) SetParam("Key", K);
}

TQnDocument* TQnSheetObject::ReadList(int32_t Count, int32_t Offset, char P, const std::string& K, double Tl,
                                      double Th, TComponent* Owner) {
  SelectPages("select * from ShtPage where ShtPgBook = :Book", "", P, K, Tl, Th, " order by ShtPgTime desc");
  std::unique_ptr<TQnDocument> d(new TQnDocument(Owner));
  d->SetXmlString("<sheet-list/>");
  int32_t number = Offset;
  // What MoveBy answers is taken off, and the loop steps over the rest row by row: with Offset 20
  // and an answer of 5, 15 rows are still skipped. A zero or negative offset skips nothing.
  int32_t skip = Offset <= 0 ? Offset : Offset - MoveBy(Offset);
  while (Count > 0 && !EoF()) {
    if (skip > 0) {
      --skip;
    } else {
      d->DocAccessNew(qnTrim(FieldText("ShtPgRoot")));
      // The attribute gives the position in the whole list, newest first: Offset 20 with Count 10
      // numbers the entries 20 to 29.
      d->SetAttrs("", "offset", Int(number));
      d->SetAttrs("", "book", FieldText("ShtPgBook"));
      d->SetAttrs("", "key", FieldText("ShtPgKey"));
      d->SetAttrs("", "time", FieldText("ShtPgTime"));
      d->SetAttrs("", "page", FieldText("ShtPgIdNo"));
      d->DocRelease();
      ++number;
      --Count;
    }
    Next();
  }
  return d.release();
}

// Collects the different values that each path has had over the chosen pages; distinct makes a
// value repeated on many pages appear once. The values come from ShtValValue, so long texts show
// up in their shortened form.
TQnDocument* TQnSheetObject::ReadHistory(char P, const std::string& K, double Tl, double Th, TComponent* Owner) {
  SelectPages(
      "select distinct p.ShtPgRoot pRoot,v.ShtValPath vPath,v.ShtValValue vValue from ShtPage p,ShtValue v where "
      "p.ShtPgIdNo = v.ShtValPgNo and p.ShtPgBook = :Book",
      "p.", P, K, Tl, Th, " order by 1,2");
  std::unique_ptr<TQnDocument> d(new TQnDocument(Owner));
  d->SetXmlString("<sheet-history/>");
  // At most 1000 rows are read, which bounds the size of the result.
  for (int n = 0; n < 1000 && !EoF(); ++n) {
    const std::string path = qnTrim(FieldText("pRoot")) + "/" + FieldText("vPath");
    // The root name and a slash were just put in front, so a slash is always found and, unlike in
    // ReadDocument, both releases below run unconditionally. Root "order" with path "head/date"
    // splits into "order/head" and "date".
    const std::size_t slash = path.rfind('/');
    d->DocAccessNew2(path.substr(0, slash));
    d->DocAccessNew(path.substr(slash + 1));
    d->SetXText(FieldText("vValue"));
    d->DocRelease();
    d->DocRelease();
    Next();
  }
  return d.release();
}

void TQnSheetObject::RegisterScriptMembers(TQnScriptRegistrar& R) {
  TQnDataSet::RegisterScriptMembers(R);
  R.RegisterMethod(
      "function ReadHistory(p: Char; const k: String; tl,th: Double; Owner: TComponent): TQnDocument;",
      ScMethod<&TQnSheetObject::ReadHistory>);
  R.RegisterMethod("function ReadList(Count,Offset: Integer; p: Char; const k: String; tl,th: Double; Owner: "
                   "TComponent): TQnDocument;",
                   ScMethod<&TQnSheetObject::ReadList>);
  R.RegisterMethod("function InsertDocument(p: Char; const k: String; t: Double; d: TQnDocument): Integer;",
                   ScMethod<&TQnSheetObject::InsertDocument>);
  R.RegisterMethod("function UpdateDocument(i: Integer; d: TQnDocument): String;",
                   ScMethod<&TQnSheetObject::UpdateDocument>);
  R.RegisterMethod("function DeleteDocument(i: Integer): String;", ScMethod<&TQnSheetObject::DeleteDocument>);
  R.RegisterMethod("function ReadDocument(i,s: Integer; Owner: TComponent): TQnDocument;",
                   ScMethod<&TQnSheetObject::ReadDocument>);
  R.RegisterMethod("function ReadLastDocument(p: Char; Owner: TComponent): TQnDocument;",
                   ScMethod<&TQnSheetObject::ReadLastDocument>);
}

namespace {

void InitializeDbObjects() {
  RegisterScriptClasses({&qnScriptClassOf<TQnDbObject>, &qnScriptClassOf<TQnSheetObject>});
}

}  // namespace

// Starting the unit only registers the two script classes, so there is no finalisation routine.
const TQnUnit qnDbObjectsUnit = {"qnDbObjects", InitializeDbObjects, nullptr};

}  // namespace qn
