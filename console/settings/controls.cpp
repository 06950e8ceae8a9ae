// Named controls.
#include "console/settings/controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace vg::console {

// Builds the widgets of the settings pages and gives them object names by which they can be found
// again. The numbered makers turn the id into decimal text, so id 1001 becomes "1001", and an id
// should be unique within a view or a search by name becomes ambiguous. Each widget belongs to the
// parent passed in, which deletes it. The remaining functions select a radio button by its group
// id and set up a page that scrolls.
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
  // The range has no 0, so a new slider moves from Qt's initial value 0 to 1.
  slider->setRange(1, 5);
  slider->setSingleStep(1);
  // Qt's default page step is 10, which would jump from one end of this five-step range to the
  // other.
  slider->setPageStep(1);
  slider->setTickPosition(QSlider::TicksBelow);
  return slider;
}

// Checks the button whose group id equals id and clears the others. An id that no button has
// leaves the whole group unchecked, which serves to show that no choice is known.
void checkRadio(QButtonGroup* group, int id) {
  // An exclusive group refuses to uncheck its checked button, so without this the old choice would
  // remain when no button matches id.
  group->setExclusive(false);
  for (QAbstractButton* button : group->buttons()) button->setChecked(group->id(button) == id);
  group->setExclusive(true);
}

// The label starts empty and hidden. Since it is hidden explicitly, showing the parent does not
// reveal it; the caller has to set a text and show it.
QLabel* makeReadStateLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("ReadState"));
  label->setStyleSheet(QStringLiteral("color: rgb(128,0,0)"));
  label->setWordWrap(true);
  label->hide();
  return label;
}

// Returns the layout of the inner page, so rows the caller adds scroll with it. The view must not
// have a layout yet, because Qt does not install a second one.
QVBoxLayout* makeScrollingForm(QWidget* view) {
  auto* scroll = new QScrollArea(view);
  // Lets the page grow with the scroll area instead of staying at its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* layout = new QVBoxLayout(page);
  // The page already has its layout here, as QScrollArea requires; with a layout added later the
  // page would not become visible. The scroll area takes ownership of the page.
  scroll->setWidget(page);
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
  return layout;
}

}  // namespace vg::console
