// SQL texts and clause documents from outside, without a server: the
// rewriting of ":Name" parameters to "?", the splitting of a statement into
// clause elements and the joining of clause elements back into a statement.
// The first piece of the input (pieces are cut at zero bytes) is the
// statement; the second, when given, is a clause document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/qnFuzzSupport.h"
#include "platform/db/dbFirebird.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/documents/qnDocuments.h"
#include "qn/net/qnDataSets.h"

namespace {

using qn::TQnDocument;
using qn::fuzz::qnFuzzCheck;
using qn::fuzz::qnFuzzTry;

void Rewrite(const std::string& Sql) {
  std::vector<std::string> names;
  const std::string out = qn::qnDbRewriteParams(Sql, names);
  // Each name of n characters and its ":" became one "?".
  std::size_t removed = 0;
  for (const std::string& n : names) {
    qnFuzzCheck(!n.empty(), "parameter names are not empty");
    removed += n.size();
  }
  qnFuzzCheck(out.size() + removed == Sql.size(), "one \"?\" per \":Name\"", out, Sql);
  std::vector<std::string> again;
  qnFuzzCheck(qn::qnDbRewriteParams(out, again) == out && again.empty(), "a rewritten text has no names left", out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  const std::string sql(input.Part(0));
  Rewrite(sql);
  std::unique_ptr<TQnDocument> clauses(new TQnDocument(qn::qnNoOwner));
  clauses->SetXmlString("<q/>");
  qnFuzzTry<qn::Exception>([&] {
    qn::qnSqlToXml(sql, clauses.get());
    qn::qnXmlToSql(clauses.get());
  });
  const std::string xml(input.Part(1));
  if (!xml.empty()) {
    std::unique_ptr<TQnDocument> d(new TQnDocument(qn::qnNoOwner));
    qnFuzzTry<qn::Exception>([&] {
      d->SetXmlString(xml);
      Rewrite(qn::qnXmlToSql(d.get()));
    });
  }
  return 0;
}
