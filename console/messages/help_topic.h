// Opening the console's help file at a topic.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace vg::console {

// Opens a help file (full path) at a context number. The default hands the file, with the topic
// as the fragment "context-<n>", to the desktop's handler for it.
using HelpOpener = std::function<void(const QString& file, int context)>;
void setHelpOpener(HelpOpener opener);

// The help file: the program folder followed by the resource library's help file name (set by
// the application at start).
void setHelpFile(const QString& file);
QString helpFile();

// Opens the console's help file at the context; nothing when no help file is set.
void ShowHelpTopic(QWidget* owner, int context);
// Opens another help file (a full path) at a context, through the same opener.
void openHelpFile(const QString& file, int context);

}  // namespace vg::console
