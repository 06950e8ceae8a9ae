// Named controls.
#include "console/settings/controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

namespace vg::console {

QPushButton* makeButton(QWidget* parent, int id, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(id));
  return button;
}

QCheckBox* makeCheck(QWidget* parent, int id, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QString::number(id));
  return box;
}

QRadioButton* makeRadio(QWidget* parent, int id, const QString& text) {
  auto* radio = new QRadioButton(text, parent);
  radio->setObjectName(QString::number(id));
  return radio;
}

QLabel* makeLabel(QWidget* parent, int id, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(id));
  return label;
}

QSlider* makeLayerSlider(QWidget* parent, int id) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::number(id));
  slider->setRange(1, 5);
  slider->setSingleStep(1);
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  return slider;
}

void checkRadio(QButtonGroup* group, int id) {
  group->setExclusive(false);
  for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == id);
  group->setExclusive(true);
}

QLabel* makeReadStateLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("ReadState"));
  label->setStyleSheet(QStringLiteral("color: rgb(128,0,0)"));
  label->setWordWrap(true);
  label->hide();
  return label;
}

}  // namespace vg::console
