// Object and sheet stores: XML documents kept in fixed SQL tables through a
// dataset (qnDataSets.h).
//
// TQnDbObject keeps documents as objects named by a class and an id (table
// BaseTable, "Obj") and typed relations between them (BaseRelTable, "Rel").
// TQnSheetObject keeps documents as pages of a book keyed by time
// (BaseTable, "ShtPage"), one row per leaf value (BaseValTable,
// "ShtValue"); a value longer than 64 characters is stored shortened to 63
// and "…" with the whole text in a blob.
//
// Every value reaches the database as a bound parameter; only the table
// names are part of the statement texts. Writers that run more than one
// statement run them in one update bracket: all or nothing.
//
// Main thread only. Object-store operations answer '' or an error text;
// the sheet store's readers and InsertDocument raise.
#pragma once

#include <cstdint>
#include <string>

#include "qn/net/qnDataSets.h"

namespace qn {

class TQnDocument;

class TQnDbObject : public TQnDataSet {
  QN_CLASS(TQnDbObject, TQnDataSet)

 public:
  explicit TQnDbObject(TComponent* AOwner) : TQnDataSet(AOwner, &QnClassInfo) {}
  ~TQnDbObject() override;
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return "QnDataSet"; }

  const std::string& BaseTable() const { return FBaseTable; }
  void SetBaseTable(const std::string& Value);
  const std::string& BaseRelTable() const { return FBaseRelTable; }
  void SetBaseRelTable(const std::string& Value);

  std::string LoadDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D);
  std::string InsertDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D);
  std::string UpdateDocument(const std::string& ObjClass, const std::string& ObjId, TQnDocument* D);
  std::string InsertRelation(TQnDocument* D);
  std::string UpdateRelation(TQnDocument* D);
  std::string FindDocuments(const std::string& ObjClass, const std::string& Keywords, TQnDocument* D, int32_t Bias,
                            int32_t Offset);
  std::string DeleteDocument(const std::string& ObjClass, const std::string& ObjId);
  // Class + "(" + id + ")" of the key Id, or ''.
  std::string ObjectToId(int32_t Id);
  // The key of a reference text "class(id)", or 0.
  int32_t IdToObject(const std::string& Id);

 private:
  void PrepareObjectInsert(const std::string& Statement, const std::string& ObjClass, const std::string& ObjId,
                           TQnDocument* D);
  std::string FBaseTable = "Obj";
  std::string FBaseRelTable = "Rel";
};

class TQnSheetObject : public TQnDataSet {
  QN_CLASS(TQnSheetObject, TQnDataSet)

 public:
  explicit TQnSheetObject(TComponent* AOwner) : TQnDataSet(AOwner, &QnClassInfo) {}
  static void RegisterScriptMembers(TQnScriptRegistrar& Registrar);
  static std::string RequiredScriptClasses() { return {}; }

  const std::string& BaseTable() const { return FBaseTable; }
  void SetBaseTable(const std::string& Value);
  const std::string& BaseValTable() const { return FBaseValTable; }
  void SetBaseValTable(const std::string& Value);

  TQnDocument* ReadHistory(char P, const std::string& K, double Tl, double Th, TComponent* Owner);
  TQnDocument* ReadList(int32_t Count, int32_t Offset, char P, const std::string& K, double Tl, double Th,
                        TComponent* Owner);
  int32_t InsertDocument(char P, const std::string& K, double T, TQnDocument* D);
  std::string UpdateDocument(int32_t I, TQnDocument* D);
  std::string DeleteDocument(int32_t I);
  TQnDocument* ReadDocument(int32_t I, int32_t S, TComponent* Owner);
  TQnDocument* ReadLastDocument(char P, TComponent* Owner);

 private:
  void WriteValueRows(int32_t Page, TQnDocument* D);
  // Select with the book's parameter and the optional time and key
  // conditions on the page columns (prefixed by Alias), then Order.
  void SelectPages(const std::string& Select, const std::string& Alias, char P, const std::string& K, double Tl,
                   double Th, const std::string& Order);
  // The query's current record as an integer field (Default for NULL).
  int32_t IntField(const std::string& Name, int32_t Default);
  std::string FBaseTable = "ShtPage";
  std::string FBaseValTable = "ShtValue";
};

extern const TQnUnit qnDbObjectsUnit;

}  // namespace qn
