// See qnUrlHooks.h.
#include "qn/common/qnUrlHooks.h"

#include <QString>
#include <QUrl>

#include "platform/rtl/rtlCodePage.h"

namespace qn {
namespace {

// Parses code-page-1250 text into shared monikers by Qt's URL rules; Held owns one from Initialize
// until Finalize drops that reference.
std::shared_ptr<const TQnUrlMoniker> Held;

void Initialize() { Held = qnCreateUrlMoniker("ping:ding"); }
void Finalize() { Held.reset(); }

}  // namespace

std::shared_ptr<const TQnUrlMoniker> qnCreateUrlMoniker(std::string_view Url) {
  const std::u16string wide = qnCp1250ToUtf16(Url);
  // Strict mode rejects malformed text instead of repairing it.
  const QUrl url(QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size())), QUrl::StrictMode);
  // "a/b" parses as a relative reference, so the scheme needs its own test.
  if (!url.isValid() || url.scheme().isEmpty()) return nullptr;
  // Keeps the caller's bytes: "PING:ding" stays so, with scheme "ping".
  return std::make_shared<const TQnUrlMoniker>(std::string(Url), url.scheme().toLower().toStdString());
}

std::shared_ptr<const TQnUrlMoniker> qnHeldUrlMoniker() { return Held; }

const TQnUnit qnUrlHooksUnit = {"qnUrlHooks", Initialize, Finalize};

}  // namespace qn
