// The alert channel dialogs' browse list.
#include "console/tree/channel_browse_list.h"

#include "console/tree/add_server_dialogs.h"

namespace vg::console {

// Builds the list with an empty request, so it browses over a connection of its own, and ties both
// callbacks to the list's lifetime by making it their context object.
QWidget* makeChannelBrowseList(QWidget* parent, bool printers, std::function<void(QString)> chosen,
                               std::function<void(QString)> selected) {
  NetworkBrowseModel::Options options;
  options.showPrinters = printers;
  auto* list = new NetworkBrowseList(options, {}, networkPasswordPrompt(parent), parent);
  if (chosen) QObject::connect(list, &NetworkBrowseList::itemChosen, list, std::move(chosen));
  if (selected) {
    QObject::connect(list, &QListWidget::currentRowChanged, list,
                     [list, selected = std::move(selected)] {
                       if (list->selectedKind() == 'E') selected(list->selectedName());
                     });
  }
  // Comes last so that both callbacks are connected before the first rows can arrive.
  list->attach();
  return list;
}

}  // namespace vg::console
