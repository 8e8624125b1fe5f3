// The content server's picture volumes, "/builtinimg" (the stock icons as
// GIF) and "/barcode". They draw with Qt's GUI library, giflib and zint, so
// they live in the picture library beside the image server
// (qn_documents_media), whose unit fills MediaVolumesHook with
// AddMediaVolumes. AddBuiltinVolumes registers them through the hook in
// their place among the built-in volumes; unset, the server has neither.
#pragma once

#include <string>

namespace qn {

class TInternalWs;

using TQnAddVolumes = void (*)(TInternalWs* Server);
extern TQnAddVolumes MediaVolumesHook;
// The image and barcode volumes, in that order.
void AddMediaVolumes(TInternalWs* Server);
// Whether Path ends in ".gif" (any letter case): the built-in picture
// volumes serve nothing else.
bool qnWsIsGifPath(const std::string& Path);

}  // namespace qn
