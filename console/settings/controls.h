// Controls of the settings views and dialogs, each named by its control id.
#pragma once

#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QVBoxLayout;
class QWidget;

namespace vg::console {

QPushButton* makeButton(QWidget* parent, int id, const QString& text);
QCheckBox* makeCheck(QWidget* parent, int id, const QString& text);
QRadioButton* makeRadio(QWidget* parent, int id, const QString& text);
QLabel* makeLabel(QWidget* parent, int id, const QString& text);
// A horizontal slider of 1 to 5 with line and page steps of 1.
QSlider* makeLayerSlider(QWidget* parent, int id);
// Checks the group's button of that id; -1 leaves every button unchecked.
void checkRadio(QButtonGroup* group, int id);
// The dark red line ("ReadState", hidden) in which a view says that its settings could not be read.
QLabel* makeReadStateLabel(QWidget* parent);
// A view's form inside a scroll area filling the view, so that a tall form does not raise the
// right pane's minimum height: the layout to fill.
QVBoxLayout* makeScrollingForm(QWidget* view);

}  // namespace vg::console
