// The target tree's look: its items' check boxes are the tool's check-state images.
#pragma once

#include <QProxyStyle>

namespace vg::remotesetup {

// Draws an item view's check indicator as the 16-pixel check-state image of the item's state:
// checked, partly checked, unchecked, and greyed for an item that is not enabled (a computer
// that runs the product). Everything else is the application's style. Set it on one view and
// parent it to that view (a widget does not own its style).
class CheckStateStyle : public QProxyStyle {
 public:
  CheckStateStyle();

  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace vg::remotesetup
