// The tray's picture, as a panel shows it: at each size a tray asks for, over
// a dark and over a light panel.
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lib/tray.h"

using namespace corvane::lib;

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The icon drawn over a panel of this colour.
QImage on_panel(const QIcon& icon, int size, QColor panel) {
  QImage out(size, size, QImage::Format_RGB32);
  out.fill(panel);
  QPainter p(&out);
  p.drawPixmap(0, 0, icon.pixmap(QSize(size, size)));
  return out;
}

}  // namespace

TEST(TrayIcon, ReadsOnDarkAndLightPanelsAtEveryTraySize) {
  const QIcon icon = tray_icon();
  for (int size : kTrayIconSizes) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << "drawn for this size, not scaled";
    // No tile: most of the square is the panel's own.
    const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
    EXPECT_LT(opaque, size * size / 2) << "the picture covers its square like a tile";
    // On each panel a good part of the picture stands apart from it, with the
    // 3:1 contrast a glyph needs to be made out.
    for (QColor panel :
         {QColor(0x20, 0x21, 0x24), QColor(0x3C, 0x3C, 0x44), QColor(0xF3, 0xF3, 0xF3), QColor(Qt::white)}) {
      SCOPED_TRACE(panel.name().toStdString());
      const QImage shown = on_panel(icon, size, panel);
      int apart = 0;
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) apart += contrast(shown.pixel(x, y), panel.rgb()) >= 3.0;
      EXPECT_GT(apart, size * size / 10) << "too little of the picture stands out from the panel";
    }
  }
}
