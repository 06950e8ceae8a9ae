// Controls of the settings views and dialogs, each named by its control id.
#pragma once

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QWidget;

namespace vg::console {

QPushButton* makeButton(QWidget* parent, int id, const QString& text);
QCheckBox* makeCheck(QWidget* parent, int id, const QString& text);
QRadioButton* makeRadio(QWidget* parent, int id, const QString& text);
QLabel* makeLabel(QWidget* parent, int id, const QString& text);
// A horizontal slider of 1 to 5 with line and page steps of 1.
QSlider* makeLayerSlider(QWidget* parent, int id);

}  // namespace vg::console
