// Build step of the stock icons: reads the icon table, copies the pictures
// it takes from the icon theme, draws the others, and writes them as PNG
// files with the Qt resource collection that lists them.
//
//   qnIconBake <table> <theme folder> <output folder>
//
// Fails (exit 1, message on stderr) when a picture is missing or a stock
// icon is not 16x16: a broken picture must stop the build, not show up as an
// empty button. Drawing uses no fonts (digits are our own pixel glyphs), so
// the result is the same on every machine.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace {

QImage Blank(int Size = 16) {
  QImage img(Size, Size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  return img;
}

// 3x5 glyphs, one row per five bits from the top, "1" a set pixel.
const std::map<char, const char*> kGlyphs = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
};

QImage Digits(const QString& Text) {
  QImage img = Blank();
  // Each glyph is 3 pixels wide drawn at scale s, with s pixels between.
  const int n = static_cast<int>(Text.size());
  const int s = n == 1 ? 2 : 1;
  const int width = n * 3 * s + (n - 1) * s;
  const int x0 = (16 - width) / 2, y0 = (16 - 5 * s) / 2;
  QPainter p(&img);
  for (int k = 0; k < n; ++k) {
    const char* g = kGlyphs.at(static_cast<char>(Text[k].toLatin1()));
    for (int row = 0; row < 5; ++row)
      for (int col = 0; col < 3; ++col)
        if (g[row * 3 + col] == '1')
          p.fillRect(x0 + k * 4 * s + col * s, y0 + row * s, s, s, QColor(0x20, 0x4a, 0x87));
  }
  return img;
}

QImage Swatch(const QString& Colour) {
  QImage img = Blank();
  QPainter p(&img);
  p.setPen(QColor(0x2e, 0x34, 0x36));
  p.setBrush(QColor(Colour));
  p.drawRect(2, 2, 11, 11);
  return img;
}

QImage Drawing(const QString& Kind) {
  QImage img = Blank();
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor dark(0x2e, 0x34, 0x36);
  if (Kind == "check" || Kind == "checkbox") {
    if (Kind == "checkbox") {
      p.setPen(dark);
      p.setBrush(Qt::white);
      p.drawRect(QRectF(1.5, 1.5, 12, 12));
    }
    QPen pen(QColor(0x4e, 0x9a, 0x06), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({{3.5, 8.5}, {6.5, 11.5}, {12.5, 4.5}}));
  } else if (Kind == "bed") {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8f, 0x59, 0x02));
    p.drawRect(1, 5, 2, 9);
    p.drawRect(13, 9, 2, 5);
    p.setBrush(QColor(0x72, 0x9f, 0xcf));
    p.drawRect(3, 9, 10, 3);
    p.setBrush(Qt::white);
    p.setPen(dark);
    p.drawRoundedRect(QRectF(3.5, 6.5, 4, 2.5), 1, 1);
  } else if (Kind == "coin") {
    p.setPen(QPen(QColor(0xc4, 0xa0, 0x00), 1));
    p.setBrush(QColor(0xfc, 0xe9, 0x4f));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.drawEllipse(QRectF(4.5, 4.5, 7, 7));
  } else if (Kind == "submenu") {
    p.setPen(Qt::NoPen);
    p.setBrush(dark);
    p.drawPolygon(QPolygonF({{6, 4}, {11, 8}, {6, 12}}));
  } else if (Kind == "table") {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(dark);
    p.setBrush(Qt::white);
    p.drawRect(1, 2, 14, 12);
    p.fillRect(2, 3, 13, 3, QColor(0x72, 0x9f, 0xcf));
    for (int y : {6, 10}) p.drawLine(1, y, 15, y);
    for (int x : {6, 11}) p.drawLine(x, 2, x, 14);
  } else if (Kind == "car") {
    p.setPen(dark);
    p.setBrush(QColor(0xcc, 0x00, 0x00));
    QPainterPath body;
    body.moveTo(1.5, 11.5);
    body.lineTo(1.5, 8.5);
    body.lineTo(4.5, 8.5);
    body.lineTo(6.5, 5.5);
    body.lineTo(11.5, 5.5);
    body.lineTo(13.5, 8.5);
    body.lineTo(14.5, 8.5);
    body.lineTo(14.5, 11.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(dark);
    p.drawEllipse(QRectF(3, 10, 3.5, 3.5));
    p.drawEllipse(QRectF(10, 10, 3.5, 3.5));
  } else if (Kind == "clock") {
    p.setPen(QPen(dark, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(dark, 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(8, 4));
    p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
  } else {
    throw std::runtime_error("unknown drawing " + Kind.toStdString());
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qnIconBake <table> <theme folder> <output folder>\n");
    return 2;
  }
  const QString theme = QString::fromLocal8Bit(argv[2]);
  const QString out = QString::fromLocal8Bit(argv[3]);
  QFile table(QString::fromLocal8Bit(argv[1]));
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "qnIconBake: cannot read %s\n", argv[1]);
    return 1;
  }
  QString qrc = "<RCC>\n  <qresource prefix=\"/qnicons\">\n";
  QTextStream in(&table);
  try {
    while (!in.atEnd()) {
      const QString line = in.readLine();
      if (line.isEmpty() || line.startsWith('#')) continue;
      const QStringList cols = line.split('\t');
      if (cols.size() != 2) throw std::runtime_error("bad line: " + line.toStdString());
      const QString name = cols[0];
      const QString source = cols[1].section(':', 0, 0);
      const QString arg = cols[1].section(':', 1);
      QImage img;
      if (source == "tango") {
        const QString path = theme + "/" + arg + ".png";
        if (!img.load(path)) throw std::runtime_error("cannot read " + path.toStdString());
      } else if (source == "swatch") {
        img = Swatch(arg);
      } else if (source == "digits") {
        img = Digits(arg);
      } else if (source == "draw") {
        img = Drawing(arg);
      } else {
        throw std::runtime_error("unknown source " + cols[1].toStdString());
      }
      if (name.startsWith("QNSI_") && img.size() != QSize(16, 16))
        throw std::runtime_error(name.toStdString() + " is not 16x16");
      const QString file = name + ".png";
      if (!img.convertToFormat(QImage::Format_ARGB32).save(out + "/" + file, "PNG"))
        throw std::runtime_error("cannot write " + file.toStdString());
      qrc += "    <file>" + file + "</file>\n";
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qnIconBake: %s\n", e.what());
    return 1;
  }
  qrc += "  </qresource>\n</RCC>\n";
  QFile f(out + "/qnicons.qrc");
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(qrc.toUtf8()) < 0) {
    std::fprintf(stderr, "qnIconBake: cannot write the resource list\n");
    return 1;
  }
  return 0;
}
