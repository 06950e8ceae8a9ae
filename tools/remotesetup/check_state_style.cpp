// The target tree's check-state images in place of the style's check boxes.
#include "tools/remotesetup/check_state_style.h"

#include <QPainter>
#include <QStyleOption>

#include <array>

#include "tools/remotesetup/node_images.h"

namespace vg::remotesetup {
namespace {

// Paints an item view's check indicator from four ready-made pixmaps and leaves other drawing to
// the proxied style. pixelMetric() reserves the indicator's space; drawPrimitive() then maps the
// option's flags to a CheckState with stateOf() and paints what imageOf() returns. Both sides use
// this one constant, so the space laid out and the image drawn agree.
constexpr int kImageSide = 16;

const QPixmap& imageOf(CheckState state) {
  static const std::array<QPixmap, 4> images = {
      checkStateImage(CheckState::Unchecked), checkStateImage(CheckState::Checked),
      checkStateImage(CheckState::Partial), checkStateImage(CheckState::Greyed)};
  // Value 1 picks the first image, so the array must keep the order of the enum's values.
  return images[static_cast<std::size_t>(state) - 1];
}

// The enabled test comes first, so a disabled item is greyed even when it is also checked.
CheckState stateOf(QStyle::State state) {
  if (!(state & QStyle::State_Enabled)) return CheckState::Greyed;
  if (state & QStyle::State_On) return CheckState::Checked;
  if (state & QStyle::State_NoChange) return CheckState::Partial;
  return CheckState::Unchecked;
}

}  // namespace

// QProxyStyle() follows the application's style, whichever it is when the tree is drawn.
CheckStateStyle::CheckStateStyle() = default;

int CheckStateStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
  if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kImageSide;
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void CheckStateStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                    QPainter* painter, const QWidget* widget) const {
  if (element != PE_IndicatorItemViewItemCheck || option == nullptr) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  // Centres the image: a 20 by 20 rectangle leaves 2 pixels on each side.
  const QRect box = QStyle::alignedRect(option->direction, Qt::AlignCenter,
                                        QSize(kImageSide, kImageSide), option->rect);
  painter->drawPixmap(box.topLeft(), imageOf(stateOf(option->state)));
}

}  // namespace vg::remotesetup
