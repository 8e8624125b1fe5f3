// Barcode pictures: a text drawn as the bars of a symbology, sized and placed
// as request parameters say, for the content server's "/barcode" volume.
//
// Parameters (name=value; a missing or non-numeric number takes its
// default): "modul" width of the narrowest module (1), "height" bar height
// (100), "width" the barcode's and the picture's width when not 0, "left"
// left offset, also the margin added twice to the picture's width and
// height (0), "top" top offset (0), "angle" rotation in degrees (0), "human"
// above 0 prints the code centred below the bars, "type" the symbology as
// "bcCode" + type (an unknown name selects the first, interleaved 2 of 5).
// Sizes are capped so that a request cannot ask for a huge picture: each
// side and offset at 8000, the picture's area at kMaxBarcodePixels (more
// raises, before anything is drawn), and the pictures drawn at once, in all
// threads, at kMaxBarcodePixelsAtOnce (a drawing waits for its share, at
// most 20 s, then raises).
//
// A text the symbology cannot encode is not an error: its message is drawn
// into the barcode's rectangle instead of the bars (the picture then takes
// the message's width). The bars are encoded by libzint and painted with
// QPainter; text needs a QGuiApplication. Safe on any thread.
#pragma once

#include <string>

class QImage;

namespace qn {

class TStream;
class TStrings;

// A picture's largest area in pixels (4 bytes each while drawn, one more
// while written as GIF), and the area of all pictures being drawn at once.
constexpr long long kMaxBarcodePixels = 4'000'000;
constexpr long long kMaxBarcodePixelsAtOnce = 12'000'000;

// The symbology names, in order: bcCode_2_5_interleaved, ...
extern const char* const kBarcodeTypeNames[];
extern const int kBarcodeTypeCount;

// Sizes Bitmap and draws the barcode of Text into it; answers the width of
// the barcode with its margins.
int DrawBarcode(QImage& Bitmap, const std::string& Text, const TStrings& Parameters);
// DrawBarcode into a new picture, written to Stream as a GIF without a
// transparent colour.
void RenderBarcodeGif(const std::string& Text, const TStrings& Parameters, TStream* Stream);

}  // namespace qn
