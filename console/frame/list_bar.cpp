// Building the list bar's groups from the shell's images and captions.
#include "console/frame/list_bar.h"

#include <QListWidget>

#include "console/resources/resource_strings.h"

namespace vg::console {
namespace {

// Builds one icon list per entry of the group table and stacks them as the pages of a tool box.
// Each icon carries its view number as item data, so a click goes out as viewChosen with that
// number, whatever group or row it sits in.
struct Group {
  UINT caption;
  std::initializer_list<int> views;
};

// The position here is the group number the command table gives for its views: view 6 is in entry
// 3, as in the Update command. Reordering entries means changing both tables.
const Group kGroups[ListBar::kGroupCount] = {
    {61595, {0, 1}},      {61597, {2}},     {61600, {3, 4, 5}}, {61599, {6, 7}},
    {61601, {8}},         {61596, {9, 10, 11}}, {61598, {12, 13}}, {61711, {14}},
};

}  // namespace

ListBar::ListBar(const ListBarImages& images, QWidget* parent) : QToolBox(parent) {
  setObjectName(QStringLiteral("ListBar"));
  QFont font(QStringLiteral("Arial"));
  setFont(font);
  for (int g = 0; g < kGroupCount; ++g) {
    auto* list = new QListWidget(this);
    list->setObjectName(QString::number(kFirstGroupId + g));
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(32, 32));
    list->setFlow(QListView::TopToBottom);
    list->setMovement(QListView::Static);
    list->setResizeMode(QListView::Adjust);
    list->setWrapping(false);
    list->setGridSize(QSize(110, 64));
    list->setWordWrap(true);
    for (const int view : kGroups[g].views) {
      const auto index = static_cast<std::size_t>(view);
      // The view number also indexes the icons and captions; a view beyond the icons gets an empty
      // one.
      auto* item = new QListWidgetItem(
          index < images.large.size() ? images.large[index] : QIcon(), images.captions.value(view),
          list);
      item->setData(Qt::UserRole, view);
      item->setTextAlignment(Qt::AlignHCenter);
    }
    connect(list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit viewChosen(item->data(Qt::UserRole).toInt()); });
    addItem(list, resString(kGroups[g].caption));
  }
  setCurrentIndex(0);
}

void ListBar::openGroupAt(int group) {
  if (group >= 0 && group < count() && group != currentIndex()) setCurrentIndex(group);
}

// Null when g is outside the pages, as widget() then returns null.
QListWidget* ListBar::group(int g) const { return qobject_cast<QListWidget*>(widget(g)); }

}  // namespace vg::console
