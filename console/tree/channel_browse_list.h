// The network browse list the alert channel dialogs show: computers or printers, over the list's
// own connection to the current information server.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vg::console {

// A browse list of both networks' computers (printers = false) or of their printers too. The
// name of an item double-clicked and not opened by the list goes to `chosen`; the name of a
// selected computer to `selected` (may be null). The list asks for an account where a container
// refuses, and is owned by `parent`.
QWidget* makeChannelBrowseList(QWidget* parent, bool printers, std::function<void(QString)> chosen,
                               std::function<void(QString)> selected);

}  // namespace vg::console
