// The Qt window of a setup page.
#include "mgmt/entsetuppanel/qt/setup_page_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vg::mgmt::entsetup {

using platform::PageControl;
using platform::PageControlKind;

namespace {

// Turns the control list of a SetupPage into a Qt window and keeps the two in step. build() runs
// once and creates the widgets, which are remembered by control id; refresh() then copies the
// page's current state into them. A user's edit goes through changed() and a click through
// pressButton() to the page, and refresh() shows whatever the page altered in answer. The page
// holds the state and decides when the window ends; the widgets only mirror it.
QString qt(const std::string& text) {
  return QString::fromStdString(text);
}

// Tells the wizard's own buttons, which go into the bottom row, from the buttons that belong to
// the page's content.
bool isPageButton(const PageControl& control) {
  return control.kind == PageControlKind::Button &&
         (control.id == platform::kPageNext || control.id == platform::kPageCancel ||
          control.id == platform::kPageBack);
}

// The wizard picture, drawn in code: a shaded panel with the product's shield.
QPixmap wizardPicture() {
  QPixmap picture(118, 282);
  QPainter painter(&picture);
  QLinearGradient shade(0, 0, 0, 282);
  shade.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  shade.setColorAt(1, QColor(0x0b, 0x21, 0x44));
  // A new pixmap has undefined content, so the gradient must cover the whole rectangle before the
  // shield is drawn on it.
  painter.fillRect(picture.rect(), shade);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0xe8, 0xf0, 0xff), 3));
  painter.setBrush(QColor(0x3c, 0x7d, 0xd9));
  const QPointF shield[] = {{59, 40}, {94, 54}, {90, 98}, {59, 124}, {28, 98}, {24, 54}};
  painter.drawPolygon(shield, 6);
  return picture;
}

}  // namespace

SetupPageDialog::SetupPageDialog(platform::SetupPage& page, QWidget* parent)
    : QDialog(parent), m_page(page) {
  setObjectName(qt(page.name()));
  setWindowTitle(qt(page.title()));
  // The widgets must exist before refresh(), which finds them by id. build() sets mostly labels
  // and layout; values, enabling and visibility come from refresh().
  build();
  refresh();
}

void SetupPageDialog::build() {
  auto* outer = new QVBoxLayout(this);
  auto* body = new QHBoxLayout;
  outer->addLayout(body);
  auto* content = new QVBoxLayout;
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  bool hasPicture = false;
  // A button right after a box goes beside it (Browse, Import, the spin buttons).
  QHBoxLayout* boxRow = nullptr;
  for (const PageControl& control : m_page.controls()) {
    QWidget* widget = nullptr;
    const int id = control.id;
    QHBoxLayout* previousRow = boxRow;
    // The row is offered to the next control only. An edit, "+", "-" sequence shares one row
    // because each button hands the row on again, while any control that does not set boxRow ends
    // it.
    boxRow = nullptr;
    switch (control.kind) {
      case PageControlKind::Picture: {
        auto* label = new QLabel(this);
        label->setPixmap(wizardPicture());
        label->setAlignment(Qt::AlignTop);
        body->insertWidget(0, label);
        widget = label;
        hasPicture = true;
        break;
      }
      case PageControlKind::Text: {
        auto* label = new QLabel(qt(control.text), this);
        label->setWordWrap(true);
        content->addWidget(label);
        widget = label;
        break;
      }
      case PageControlKind::Group: {
        auto* label = new QLabel(qt(control.text), this);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        content->addSpacing(6);
        content->addWidget(label);
        widget = label;
        break;
      }
      case PageControlKind::Edit:
      case PageControlKind::Password: {
        auto* row = new QHBoxLayout;
        auto* edit = new QLineEdit(this);
        if (control.kind == PageControlKind::Password) edit->setEchoMode(QLineEdit::Password);
        if (!control.text.empty()) {
          auto* label = new QLabel(qt(control.text), this);
          label->setMinimumWidth(150);
          label->setBuddy(edit);
          label->setObjectName(QStringLiteral("label-%1").arg(id));
          row->addWidget(label);
        }
        row->addWidget(edit, 1);
        content->addLayout(row);
        boxRow = row;
        // textEdited fires for typing but not for setText(), so values written by refresh() do not
        // come back as user edits.
        connect(edit, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { changed(id, text); });
        widget = edit;
        break;
      }
      case PageControlKind::Check: {
        auto* check = new QCheckBox(qt(control.text), this);
        content->addWidget(check);
        connect(check, &QCheckBox::clicked, this, [this, id](bool on) {
          changed(id, on ? QStringLiteral("1") : QStringLiteral("0"));
        });
        widget = check;
        break;
      }
      case PageControlKind::Radio: {
        auto* radio = new QRadioButton(qt(control.text), this);
        // The reference lets the first radio of a choice number create its group in the map, and
        // later ones with the same number join it. Without groups, Qt would treat all radios under
        // this dialog as one exclusive set.
        QButtonGroup*& choice = m_choices[control.choice];
        if (choice == nullptr) choice = new QButtonGroup(this);
        choice->addButton(radio);
        content->addWidget(radio);
        connect(radio, &QRadioButton::clicked, this,
                [this, id] { changed(id, QStringLiteral("1")); });
        widget = radio;
        break;
      }
      case PageControlKind::Button: {
        auto* button = new QPushButton(qt(control.text), this);
        // Qt makes buttons in a dialog auto-default, so Enter in an edit box could press Browse.
        // Turning that off leaves Enter to Next.
        button->setAutoDefault(false);
        if (id == platform::kPageNext) button->setDefault(true);
        if (isPageButton(control)) {
          buttons->addWidget(button);
        } else if (previousRow != nullptr) {
          // One-character captions such as "+" and "-" get a narrow fixed width, so that they sit
          // beside their box as spin buttons.
          if (control.text.size() == 1) button->setFixedWidth(28);
          previousRow->addWidget(button);
          boxRow = previousRow;
        } else {
          auto* row = new QHBoxLayout;
          row->addWidget(button);
          row->addStretch();
          content->addLayout(row);
        }
        connect(button, &QPushButton::clicked, this, [this, id] { pressButton(id); });
        widget = button;
        break;
      }
      case PageControlKind::Combo: {
        auto* row = new QHBoxLayout;
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        for (const std::string& item : control.items) combo->addItem(qt(item));
        auto* label = new QLabel(qt(control.text), this);
        label->setMinimumWidth(150);
        row->addWidget(label);
        row->addWidget(combo, 1);
        content->addLayout(row);
        boxRow = row;
        // Connected after the items are added: inserting the first item makes it current, and that
        // signal would overwrite the page's own value. The items are filled here only; refresh()
        // sets just the text.
        connect(combo, &QComboBox::currentTextChanged, this,
                [this, id](const QString& text) { changed(id, text); });
        widget = combo;
        break;
      }
      case PageControlKind::List: {
        auto* list = new QListWidget(this);
        list->setMaximumHeight(90);
        if (!control.text.empty()) content->addWidget(new QLabel(qt(control.text), this));
        content->addWidget(list);
        connect(list, &QListWidget::currentRowChanged, this,
                [this, id](int row) { changed(id, QString::number(row)); });
        // A double click is sent as a press of the list's own id, which lets a page treat it like
        // an Edit button.
        connect(list, &QListWidget::itemDoubleClicked, this, [this, id] { pressButton(id); });
        widget = list;
        break;
      }
    }
    // Controls with id 0 are not remembered, so refresh() never touches them and they keep the
    // look they were built with.
    if (widget != nullptr && id != 0) {
      widget->setObjectName(QString::number(id));
      m_widgets[id] = widget;
    }
  }
  content->addStretch();
  body->addLayout(content, 1);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  outer->addLayout(buttons);
  // The wizard frame is 332 x 218 dialog units (about 500 x 355 pixels at this font).
  if (hasPicture) setMinimumSize(500, 355);
}

void SetupPageDialog::refresh() {
  m_refreshing = true;
  for (const PageControl& control : m_page.controls()) {
    auto found = m_widgets.find(control.id);
    if (found == m_widgets.end()) continue;
    QWidget* widget = found->second;
    // Writing to a combo or list emits the same signals as a user's change. They are blocked here,
    // and m_refreshing also makes changed() ignore any that get through, since otherwise refresh()
    // and changed() could call each other.
    const QSignalBlocker blocker(widget);
    widget->setEnabled(control.enabled);
    widget->setVisible(control.visible);
    if (auto* label = findChild<QLabel*>(QStringLiteral("label-%1").arg(control.id)))
      label->setVisible(control.visible);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      // setText() moves the cursor to the end. Skipping it when the text is equal keeps the cursor
      // in place while the user types in the middle of a word.
      if (edit->text() != qt(control.value)) edit->setText(qt(control.value));
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      check->setChecked(control.value == "1");
    } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
      // Only the chosen radio is set. Its exclusive group unchecks the others, and a checked radio
      // in such a group cannot be cleared by itself.
      if (control.value == "1") radio->setChecked(true);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      combo->setCurrentText(qt(control.value));
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      list->clear();
      for (const std::string& item : control.items) list->addItem(qt(item));
      // Row -1 leaves nothing selected, which is the value an empty list carries.
      list->setCurrentRow(std::atoi(control.value.c_str()));
    }
  }
  m_refreshing = false;
}

// Stores the new value in the page, then redraws every control, because the page may change others
// in answer to one edit.
void SetupPageDialog::changed(int id, const QString& value) {
  if (m_refreshing) return;
  m_page.setValue(id, value.toStdString());
  refresh();
}

void SetupPageDialog::pressButton(int id) {
  const auto result = m_page.press(id);
  // No result means that the page stays open, for instance after a refused Next or a Browse, but
  // its values may have changed.
  if (!result) {
    refresh();
    return;
  }
  m_result = *result;
  // The exact result is read through pageResult(); Qt's own code only tells 1 from everything
  // else, such as 12 for Back.
  done(m_result == 1 ? QDialog::Accepted : QDialog::Rejected);
}

void SetupPageDialog::reject() {
  // The close box and Escape are the page's Cancel.
  pressButton(platform::kPageCancel);
}

}  // namespace vg::mgmt::entsetup
