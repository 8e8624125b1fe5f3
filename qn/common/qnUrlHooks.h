// URL monikers: a parsed, immutable reference to a URL.
//
// The unit holds one moniker, for "ping:ding", from initialisation to
// finalisation; nothing reads it, it only proves at start-up that URLs can be
// parsed. qnCreateUrlMoniker is safe on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/rtlUnits.h"

namespace qn {

class TQnUrlMoniker {
 public:
  TQnUrlMoniker(std::string Url, std::string Scheme) : FUrl(std::move(Url)), FScheme(std::move(Scheme)) {}
  // The URL as given (code page 1250).
  const std::string& Url() const { return FUrl; }
  // The scheme in lower case, without ":".
  const std::string& Scheme() const { return FScheme; }

 private:
  std::string FUrl;
  std::string FScheme;
};

// A moniker of the URL (no base URL); nullptr when the text is not a URL with
// a scheme.
std::shared_ptr<const TQnUrlMoniker> qnCreateUrlMoniker(std::string_view Url);
// The moniker held for the run; nullptr outside initialisation and
// finalisation.
std::shared_ptr<const TQnUrlMoniker> qnHeldUrlMoniker();

extern const TQnUnit qnUrlHooksUnit;

}  // namespace qn
