// What the dialog tests share: the fixture that takes the modal answer away
// after each test, and the picture check: a window taken while it is open
// must be a real picture of its size, drawn in more than a couple of colours
// (frames, texts, buttons), not an empty or single-coloured area.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <set>

#include "qn/common/qnModals.h"
#include "qn/gui/dialogs/qnDlgSupport.h"
#include "tests/gui/GuiTestSupport.h"

namespace qn {

class DialogWindows : public ::testing::Test {
 protected:
  void TearDown() override { ModalAnswerHook = nullptr; }
};

inline QImage ExpectScreenshot(QWidget& W) {
  const QImage shot = W.grab().toImage();
  EXPECT_FALSE(shot.isNull()) << W.metaObject()->className();
  EXPECT_EQ(shot.size(), W.size()) << W.metaObject()->className();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 3u) << W.metaObject()->className();
  return shot;
}

}  // namespace qn
