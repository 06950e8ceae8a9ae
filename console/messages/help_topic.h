// Opening the console's help file at a topic.
#pragma once

#include <QString>

#include <functional>

class QBoxLayout;
class QDialog;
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

// Adds a dialog's right-aligned OK (default), Cancel and Help buttons to the layout, named by
// their control ids (IDOK, IDCANCEL and 1053); OK accepts, Cancel rejects, Help opens the topic.
void addOkCancelHelpButtons(QDialog& dialog, QBoxLayout& layout, int helpContext);

}  // namespace vg::console
