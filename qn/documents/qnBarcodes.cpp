// Barcode pictures on libzint and QPainter.
//
// Each symbology name maps to a zint symbology and a preparation of the
// text: the EAN and UPC kinds take short numbers padded with leading zeros
// to their data length (a text of the full length carries its own check
// digit, which zint verifies), the supplements are the stand-alone 2 and 5
// digit add-ons, Codabar gets the start and stop characters "A" and "B" when
// the text has none. Code 128 A and C are zint's automatic Code 128 (it
// picks the code sets), B is set B only; the EAN-128 kinds are GS1-128 and
// take their data with application identifiers in brackets.
#include "qn/documents/qnBarcodes.h"

#include <zint.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/rtlLists.h"
#include "platform/rtl/rtlStreams.h"
#include "qn/common/qnCommon.h"
#include "qn/documents/qnImageServers.h"

namespace qn {

const char* const kBarcodeTypeNames[] = {
    "bcCode_2_5_interleaved", "bcCode_2_5_industrial", "bcCode_2_5_matrix", "bcCode39",      "bcCode39Extended",
    "bcCode128A",             "bcCode128B",            "bcCode128C",        "bcCode93",      "bcCode93Extended",
    "bcCodeMSI",              "bcCodePostNet",         "bcCodeCodabar",     "bcCodeEAN8",    "bcCodeEAN13",
    "bcCodeUPC_A",            "bcCodeUPC_E0",          "bcCodeUPC_E1",      "bcCodeUPC_Supp2", "bcCodeUPC_Supp5",
    "bcCodeEAN128A",          "bcCodeEAN128B",         "bcCodeEAN128C",
};
const int kBarcodeTypeCount = static_cast<int>(std::size(kBarcodeTypeNames));

namespace {

constexpr int kMaxModul = 100;
constexpr int kMaxLength = 8000;  // height, width and offsets
constexpr int kFontSize = 8;
// How long a drawing waits for its share of kMaxBarcodePixelsAtOnce.
constexpr auto kBudgetWait = std::chrono::seconds(20);

// The pixels of the pictures being drawn and written now, in all threads.
class TBarcodeBudget {
 public:
  // Takes Pixels of the budget, waiting while other drawings hold too much
  // of it; raises when the wait runs out.
  void Take(int64_t Pixels) {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FFree.wait_for(lock, kBudgetWait, [&] { return FUsed + Pixels <= kMaxBarcodePixelsAtOnce; }))
      throw Exception("Too many barcodes are being drawn at once; try again later");
    FUsed += Pixels;
  }
  void Give(int64_t Pixels) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FUsed -= Pixels;
    }
    FFree.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FFree;
  int64_t FUsed = 0;
};

TBarcodeBudget gBarcodeBudget;

// A share of the budget, held as long as its picture lives.
class TBarcodeShare {
 public:
  TBarcodeShare() = default;
  ~TBarcodeShare() {
    if (FPixels) gBarcodeBudget.Give(FPixels);
  }
  TBarcodeShare(const TBarcodeShare&) = delete;
  TBarcodeShare& operator=(const TBarcodeShare&) = delete;
  void Take(int64_t Pixels) {
    gBarcodeBudget.Take(Pixels);
    FPixels = Pixels;
  }

 private:
  int64_t FPixels = 0;
};

int DrawBarcodeShared(QImage& Bitmap, const std::string& Text, const TStrings& Parameters, TBarcodeShare* Share);

enum class TPrep { None, Pad, Codabar };

struct TSymbology {
  int Zint;          // for texts shorter than Digits + 1
  int ZintWithCheck;  // for texts of Digits + 1 digits (0: none)
  TPrep Prep;
  int Digits;  // data digits the text is padded to
  const char* Prefix;
};

// In the order of kBarcodeTypeNames.
const TSymbology kSymbologies[] = {
    {BARCODE_C25INTER, 0, TPrep::None, 0, ""},      {BARCODE_C25IND, 0, TPrep::None, 0, ""},
    {BARCODE_C25MATRIX, 0, TPrep::None, 0, ""},     {BARCODE_CODE39, 0, TPrep::None, 0, ""},
    {BARCODE_EXCODE39, 0, TPrep::None, 0, ""},      {BARCODE_CODE128, 0, TPrep::None, 0, ""},
    {BARCODE_CODE128B, 0, TPrep::None, 0, ""},      {BARCODE_CODE128, 0, TPrep::None, 0, ""},
    {BARCODE_CODE93, 0, TPrep::None, 0, ""},        {BARCODE_CODE93, 0, TPrep::None, 0, ""},
    {BARCODE_MSI_PLESSEY, 0, TPrep::None, 0, ""},   {BARCODE_POSTNET, 0, TPrep::None, 0, ""},
    {BARCODE_CODABAR, 0, TPrep::Codabar, 0, ""},    {BARCODE_EANX, BARCODE_EANX_CHK, TPrep::Pad, 7, ""},
    {BARCODE_EANX, BARCODE_EANX_CHK, TPrep::Pad, 12, ""}, {BARCODE_UPCA, BARCODE_UPCA_CHK, TPrep::Pad, 11, ""},
    {BARCODE_UPCE, BARCODE_UPCE_CHK, TPrep::Pad, 6, ""},  {BARCODE_UPCE, BARCODE_UPCE_CHK, TPrep::Pad, 6, "1"},
    {BARCODE_EANX, 0, TPrep::Pad, 2, ""},           {BARCODE_EANX, 0, TPrep::Pad, 5, ""},
    {BARCODE_GS1_128, 0, TPrep::None, 0, ""},       {BARCODE_GS1_128, 0, TPrep::None, 0, ""},
    {BARCODE_GS1_128, 0, TPrep::None, 0, ""},
};
static_assert(std::size(kSymbologies) == std::size(kBarcodeTypeNames));

bool AllDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int TypeIndex(const std::string& Type) {
  for (int i = 0; i < kBarcodeTypeCount; ++i) {
    if (qnSameText("bcCode" + Type, kBarcodeTypeNames[i])) return i;
  }
  return 0;
}

int Param(const TStrings& P, const char* Name, int Default, int Low, int High) {
  return std::clamp(qnToInteger(P.Values(Name), Default), Low, High);
}

// The modules of the encoded symbol, row by row, with each row's share of
// the height.
struct TBars {
  std::vector<std::vector<bool>> Rows;
  std::vector<float> Heights;
  int Width = 0;
  std::string Text;  // the human-readable text
};

TBars Encode(const std::string& Text, int Type) {
  const TSymbology& s = kSymbologies[Type];
  std::string data = Text;
  int symbology = s.Zint;
  if (s.Prep == TPrep::Pad && AllDigits(data)) {
    if (static_cast<int>(data.size()) <= s.Digits) {
      data = s.Prefix + std::string(s.Digits - data.size(), '0') + data;
    } else if (s.ZintWithCheck && static_cast<int>(data.size()) == s.Digits + 1) {
      data = s.Prefix + data;
      symbology = s.ZintWithCheck;
    }
  } else if (s.Prep == TPrep::Codabar && !data.empty()) {
    auto stop = [](char c) { return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'); };
    if (!stop(data.front()) || !stop(data.back()) || data.size() < 2) data = "A" + data + "B";
  }
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> symbol(ZBarcode_Create(), ZBarcode_Delete);
  if (!symbol) throw Exception("Out of memory");
  symbol->symbology = symbology;
  symbol->input_mode = symbology == BARCODE_GS1_128 ? GS1_MODE : DATA_MODE;
  const int rc = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
  if (rc >= ZINT_ERROR) throw Exception(symbol->errtxt[0] ? symbol->errtxt : "Cannot encode the barcode");
  TBars bars;
  bars.Width = symbol->width;
  bars.Text = reinterpret_cast<const char*>(symbol->text);
  for (int r = 0; r < symbol->rows && r < 200; ++r) {
    std::vector<bool> row(static_cast<size_t>(symbol->width));
    for (int x = 0; x < symbol->width && x < 144 * 8; ++x) row[x] = (symbol->encoded_data[r][x >> 3] >> (x & 7)) & 1;
    bars.Rows.push_back(std::move(row));
    bars.Heights.push_back(symbol->row_height[r] > 0 ? symbol->row_height[r] : 1.0f);
  }
  if (bars.Width <= 0 || bars.Rows.empty()) throw Exception("Cannot encode the barcode");
  return bars;
}

}  // namespace

int DrawBarcode(QImage& Bitmap, const std::string& Text, const TStrings& Parameters) {
  TBarcodeShare share;
  return DrawBarcodeShared(Bitmap, Text, Parameters, &share);
}

namespace {

int DrawBarcodeShared(QImage& Bitmap, const std::string& Text, const TStrings& Parameters, TBarcodeShare* Share) {
  const int modul = Param(Parameters, "modul", 1, 1, kMaxModul);
  const int height = Param(Parameters, "height", 100, 1, kMaxLength);
  const int widthParam = Param(Parameters, "width", 0, 0, kMaxLength);
  const int left = Param(Parameters, "left", 0, 0, kMaxLength);
  const int top = Param(Parameters, "top", 0, 0, kMaxLength);
  const int angle = qnToInteger(Parameters.Values("angle"), 0) % 360;
  const bool human = qnToInteger(Parameters.Values("human"), 0) > 0;
  const int type = TypeIndex(Parameters.Values("type"));

  QFont font;
  font.setPointSize(kFontSize);
  const QFontMetrics metrics(font);
  TBars bars;
  std::string error;
  int barsWidth = 0;
  try {
    bars = Encode(Text, type);
    barsWidth = widthParam ? widthParam : std::min(bars.Width * modul, kMaxLength);
  } catch (const std::exception& e) {
    error = e.what();
    barsWidth = widthParam ? widthParam : metrics.horizontalAdvance(QString::fromLatin1(error.c_str())) + 2;
  }
  const int width = barsWidth + 2 * left;
  // Each side is capped, but the margin counts twice on both: the picture's
  // area is what costs memory and time, so it is bounded before any pixel is
  // made.
  const int bitmapWidth = widthParam ? widthParam : width;
  const int bitmapHeight = height + 2 * left;
  const int64_t pixels = static_cast<int64_t>(bitmapWidth) * bitmapHeight;
  if (pixels > kMaxBarcodePixels) {
    throw Exception("Barcode picture of " + std::to_string(bitmapWidth) + " x " + std::to_string(bitmapHeight) +
                    " pixels is larger than " + std::to_string(kMaxBarcodePixels) + " pixels");
  }
  Share->Take(pixels);
  Bitmap = QImage(bitmapWidth, bitmapHeight, QImage::Format_RGB32);
  if (Bitmap.isNull()) throw Exception("Out of memory");
  Bitmap.fill(Qt::white);
  QPainter p(&Bitmap);
  p.setFont(font);
  p.setPen(Qt::black);
  if (!error.empty()) {
    p.setClipRect(QRect(left, top, barsWidth, height));
    p.drawText(QRect(left, top, barsWidth, height), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromLatin1(error.c_str()));
    return width;
  }
  p.translate(left, top);
  p.rotate(-angle);  // counter-clockwise, as angles are measured
  const int textHeight = human ? metrics.height() : 0;
  const double barHeight = std::max(1, height - textHeight);
  const double module = static_cast<double>(barsWidth) / bars.Width;
  float total = 0;
  for (float h : bars.Heights) total += h;
  double y = 0;
  for (size_t r = 0; r < bars.Rows.size(); ++r) {
    const double rowHeight = barHeight * bars.Heights[r] / total;
    const std::vector<bool>& row = bars.Rows[r];
    for (int x = 0; x < bars.Width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < bars.Width && row[end]) ++end;
      p.fillRect(QRectF(x * module, y, (end - x) * module, rowHeight), Qt::black);
      x = end;
    }
    y += rowHeight;
  }
  if (human) {
    p.drawText(QRectF(0, barHeight, barsWidth, textHeight), Qt::AlignHCenter | Qt::AlignTop,
               QString::fromUtf8(bars.Text.c_str()));
  }
  return width;
}

}  // namespace

void RenderBarcodeGif(const std::string& Text, const TStrings& Parameters, TStream* Stream) {
  // The share covers the picture's conversion to GIF too.
  TBarcodeShare share;
  QImage bitmap;
  DrawBarcodeShared(bitmap, Text, Parameters, &share);
  qnBitmapToGif(bitmap, Stream, 0);
}

}  // namespace qn
