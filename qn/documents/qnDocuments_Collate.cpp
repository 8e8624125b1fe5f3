// The one order of texts used by sorts of the document model: Czech,
// without regard to letter case ("ch" after "h", accents second), fixed
// whatever the machine's locale is.
#include <QCollator>
#include <QLocale>
#include <QStringView>

#include "qn/documents/qnDocuments_Dom.h"

namespace qn {
namespace {

const QCollator& Collator() {
  thread_local const QCollator c = [] {
    QCollator k(QLocale(QLocale::Czech, QLocale::CzechRepublic));
    k.setCaseSensitivity(Qt::CaseInsensitive);
    k.setNumericMode(false);
    k.setIgnorePunctuation(false);
    return k;
  }();
  return c;
}

}  // namespace

int qnCollateCompare(std::u16string_view A, std::u16string_view B) {
  return Collator().compare(QStringView(A.data(), static_cast<qsizetype>(A.size())),
                            QStringView(B.data(), static_cast<qsizetype>(B.size())));
}

}  // namespace qn
