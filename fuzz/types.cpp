// Field values from pages and documents through every built-in value type:
// the three conversions and the check never raise, whatever the text, and
// the birth-number checker answers a code 0-9. The first piece of the input
// (cut at zero bytes) is the value; the second, when it parses, is the
// field's definition document, whose inline choices the list type searches.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/qnFuzzSupport.h"
#include "platform/rtl/rtlExceptions.h"
#include "qn/documents/qnDocuments.h"
#include "qn/gui/types/qnBuiltinTypes.h"

namespace {

using qn::fuzz::qnFuzzCheck;

void Convert(qn::TQnType& Type, qn::TQnDocument* Definition, const std::string& Value) {
  std::string v = Value, message;
  Type.DataToDisplay(Definition, v);
  v = Value;
  Type.DataToEdit(Definition, v);
  v = Value;
  Type.EditToData(Definition, v);
  v = Value;
  Type.Check(Definition, v, message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qn::fuzz::qnFuzzStartDocuments();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const qn::fuzz::TQnFuzzInput input(Data, Size);
  const std::string value = input.Part(0);
  std::unique_ptr<qn::TQnDocument> definition;
  if (const std::string xml = input.Part(1); !xml.empty()) {
    definition = std::make_unique<qn::TQnDocument>(qn::qnNoOwner);
    try {
      definition->SetXmlString(xml);
    } catch (const qn::Exception&) {
      definition.reset();
    }
  }
  qn::TQnTypeDate date;
  qn::TQnTypeDateTime dateTime;
  qn::TQnTypeInteger integer;
  qn::TQnTypeMoney money;
  qn::TQnTypeBoolean boolean;
  qn::TQnTypeList list;
  qn::TQnTypeTree tree;
  qn::TQnTypeRc rc;
  for (qn::TQnType* t : {static_cast<qn::TQnType*>(&date), static_cast<qn::TQnType*>(&dateTime),
                         static_cast<qn::TQnType*>(&integer), static_cast<qn::TQnType*>(&money),
                         static_cast<qn::TQnType*>(&boolean), static_cast<qn::TQnType*>(&list),
                         static_cast<qn::TQnType*>(&tree), static_cast<qn::TQnType*>(&rc)})
    Convert(*t, definition.get(), value);
  const int code = qn::qnBirthNumberCode(value);
  qnFuzzCheck(code >= 0 && code <= 9, "birth-number code", std::to_string(code));
  return 0;
}
