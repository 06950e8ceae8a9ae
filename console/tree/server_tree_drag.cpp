// Dragging servers from one domain to another in the server tree, and the debug-log keys.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cstring>

#include "console/bus/ui_wait.h"
#include "console/channel/command_channel.h"
#include "console/frame/busy_count.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/tree/node_images.h"
#include "console/tree/server_tree_view.h"
#include "platform/os/paths.h"
#include "platform/registry/registry.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

constexpr UINT kStrCannotDrop = 3400;
constexpr UINT kStrMoveToDomainQuestion = 3662;
constexpr char kDebugLogKey[] = "Software\\NorvaleSoft\\DebugLog\\VGLR";

// The two domains of a move, zero-filled.
struct MovePair {
  char from[52];
  char to[52];
  BYTE reserved[76];
};
// 52 + 52 + 76 = 180. The pair goes out as raw bytes, so its size must not drift when a field is
// changed.
static_assert(sizeof(MovePair) == 180);

// Copies at most 51 bytes and writes no terminator, so it relies on the pair having been zeroed.
void putName(char (&field)[52], const std::string& name) {
  std::memcpy(field, name.data(), std::min(name.size(), sizeof(field) - 1));
}

bool isServerKind(int kind) { return kind == kKindServer || kind == kKindServer64; }

}  // namespace

// Switching on adds bits to the masks and keeps those already set; switching off clears the single
// bit 0x1000 of ModuleMask and leaves the other values alone. A ModuleMask of 0x1 becomes 0x1201
// when switched on and 0x201 when switched off again.
void ServerTreeView::SetDebugLogKeys(bool on) {
  using platform::RegistryKey;
  auto created = RegistryKey::create(platform::RootKey::LocalMachine, std::string_view(kDebugLogKey));
  // When the key can be neither opened nor created, the call ends without a message.
  if (!created) return;
  const RegistryKey& key = created->key;
  // A missing value reads as 0, so the bits below are then added to an empty mask.
  const auto dword = [&](const char* name) {
    auto value = key.dwordValue(std::string_view(name));
    return value ? *value : DWORD{0};
  };
  if (on) {
    // A directory that is already set is kept; only a missing one is filled in.
    if (!key.stringValue(std::string_view("HomeDirectory")))
      (void)key.setString(std::string_view("HomeDirectory"),
                          std::string_view(platform::logDir().string()));
    (void)key.setDword(std::string_view("MethodMask"), dword("MethodMask") | 0x2);
    (void)key.setDword(std::string_view("TypeMask"), dword("TypeMask") | 0x1);
    (void)key.setDword(std::string_view("ModuleMask"), dword("ModuleMask") | 0x1200);
  } else {
    (void)key.setDword(std::string_view("ModuleMask"), dword("ModuleMask") & ~DWORD{0x1000});
  }
}

// Null when no row was reached or when that row has since left the model: a persistent index turns
// invalid when its row is removed.
ServerNode* ServerTreeView::dropTarget() const {
  return m_dropIndex.isValid() ? ServerTreeModel::nodeOf(m_dropIndex) : nullptr;
}

// Only notes where the press happened; mouseMoveEvent decides later whether it becomes a drag. The
// base class still gets the event, so the press changes the selection as usual, and beginDrag
// reads that selection.
void ServerTreeView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_pressed = true;
    m_pressPosition = event->position().toPoint();
  }
  QTreeView::mousePressEvent(event);
}

void ServerTreeView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint position = event->position().toPoint();
  // During a drag the base class sees no moves, so it cannot extend the selection or start a drag
  // of its own.
  if (m_dragging) {
    moveDrag(position);
    event->accept();
    return;
  }
  // The distance is the sum of both axes. With Qt's default of 10 pixels, a move of 6 to the right
  // and 4 down is enough.
  if (m_pressed && (event->buttons() & Qt::LeftButton) &&
      (position - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
    // Starts from the pressed position, since the pointer may have reached another row by now.
    // beginDrag may decline, so m_dragging is tested again afterwards.
    beginDrag(m_pressPosition);
    if (m_dragging) {
      moveDrag(position);
      event->accept();
      return;
    }
  }
  QTreeView::mouseMoveEvent(event);
}

// Notes where the drag began, collects the affected servers by name, shows the drag image and
// grabs the mouse. It declines when nothing is selected or when the first selected row is neither
// a domain nor a server; m_dragging then stays false.
void ServerTreeView::beginDrag(const QPoint& position) {
  if (m_dragging || m_dragImage) return;
  const std::vector<ServerNode*> selected = selectedNodes();
  if (selected.empty()) return;
  const int firstKind = selected.front()->kind();
  if (firstKind != kKindDomain && !isServerKind(firstKind)) return;
  m_dragging = true;
  const QModelIndex start = indexAt(position);
  const ServerNode* startNode = start.isValid() ? ServerTreeModel::nodeOf(start) : nullptr;
  // Text and kind are kept instead of the node pointer, because the tree may change before dropOn
  // compares them with the target.
  m_dragStartText = startNode ? startNode->text : std::string();
  m_dragStartKind = startNode ? startNode->kind() : kKindNone;
  m_dragStartParent = startNode && startNode->parent ? startNode->parent->text : std::string();
  // The servers below the selected rows, held by name until the drop.
  m_dragged.clear();
  // Name and domain together identify a server for findRef later, so a node that lacks a record or
  // a parent cannot be listed.
  const auto addServer = [this](const ServerNode& node) {
    if (node.record && node.parent)
      m_dragged.push_back({std::string(recordName(*node.record)), node.parent->text});
  };
  for (const ServerNode* node : selected) {
    // A domain stands for the servers in it: dragging a domain with three servers lists those
    // three, and the domain node itself is not moved.
    if (node->kind() == kKindDomain) {
      for (const auto& child : node->children) addServer(*child);
    } else if (isServerKind(node->kind())) {
      addServer(*node);
    }
  }
  // The image: the row's own image and text for one row, the servers' image for several.
  auto* image = new QWidget(viewport());
  image->setObjectName(QStringLiteral("dragImage"));
  // The image is a child of the viewport and moves close to the pointer, so it must not take mouse
  // events meant for the tree.
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QHBoxLayout(image);
  layout->setContentsMargins(2, 1, 2, 1);
  auto* icon = new QLabel(image);
  const ServerNode* first = selected.front();
  icon->setPixmap(nodeImage(selected.size() > 1 ? kImageServer32 : first->image).pixmap(16, 16));
  layout->addWidget(icon);
  if (selected.size() == 1) layout->addWidget(new QLabel(QString::fromStdString(first->text), image));
  image->adjustSize();
  image->show();
  m_dragImage = image;
  // Moves and the release keep coming to the viewport even when the pointer leaves it; endDrag
  // gives the mouse back.
  viewport()->grabMouse();
}

void ServerTreeView::moveDrag(const QPoint& position) {
  if (m_dragImage) m_dragImage->move(position + QPoint(8, 8));
  const QModelIndex index = indexAt(position);
  // Reduced to column 0, so pointing at another column of the same row does not count as a new
  // target.
  const QModelIndex row = index.isValid() ? index.siblingAtColumn(0) : QModelIndex();
  // Over empty space the index is invalid and the last row pointed at stays the target.
  if (row.isValid() && QPersistentModelIndex(row) != m_dropIndex) {
    // The old row has to be repainted as well as the new one, since drawRow highlights just the
    // current target and the old highlight would remain on screen.
    const QPersistentModelIndex old = m_dropIndex;
    m_dropIndex = row;
    if (old.isValid()) viewport()->update(visualRect(old));
    viewport()->update(visualRect(row));
  }
}

void ServerTreeView::clearDragImage() {
  if (m_dragImage) {
    delete m_dragImage;
    // beginDrag refuses to start while this pointer is set, so it must be reset for the next drag.
    m_dragImage = nullptr;
  }
}

// All drag state and the mouse grab are given up before dropOn, which opens message boxes that
// need the mouse. The target is read before m_dropIndex is reset, and m_dragged is emptied last
// because dropOn still reads it.
void ServerTreeView::endDrag() {
  m_dragging = false;
  m_pressed = false;
  viewport()->releaseMouse();
  clearDragImage();
  ServerNode* target = dropTarget();
  m_dropIndex = QPersistentModelIndex();
  viewport()->update();
  if (target) dropOn(target);
  m_dragged.clear();
}

// Refuses drops that make no sense, asks once for all servers together and then sends one move
// request per server, moving each node only after its request succeeded.
void ServerTreeView::dropOn(ServerNode* target) {
  UserPrompts& prompts = UserPrompts::current();
  const bool onStart = target->text == m_dragStartText && target->kind() == m_dragStartKind;
  // A server dropped on the domain it came from is refused like a drop on the starting row, as
  // nothing would move.
  const bool onStartParent = !m_dragStartParent.empty() && target->kind() == kKindDomain &&
                             target->text == m_dragStartParent && isServerKind(m_dragStartKind);
  if (onStart || onStartParent || target->kind() != kKindDomain) {
    QApplication::beep();
    (void)prompts.messageBox(resString(kStrCannotDrop), {}, BoxIcon::Error, BoxButtons::Ok);
    return;
  }
  if (m_dragged.empty()) return;
  // Copied because the target node may be gone by the time the question is answered.
  const std::string targetName = target->text;
  // Only the first server is named: three servers starting with FS1 are shown as "FS1...".
  QString first = QString::fromStdString(m_dragged.front().name);
  if (m_dragged.size() > 1) first += QStringLiteral("...");
  if (first.isEmpty() || targetName.empty()) return;
  if (prompts.messageBox(resFormatAll(kStrMoveToDomainQuestion,
                                      {first, QString::fromStdString(targetName)}),
                         {}, BoxIcon::Question, BoxButtons::YesNo) != IDYES)
    return;
  {
    // The moves hold the tree: no refresh runs between them.
    BusyScope busy;
    // Runs over a copy, so the loop does not depend on the member, which beginDrag empties and
    // fills anew.
    for (const ServerRef& ref : std::vector<ServerRef>(m_dragged)) {
      // Looked up again for each: the question and every request let events change the tree.
      ServerNode* node = findRef(ref);
      ServerNode* to = ServerTree::findTreeNode(m_model.tree().top(), targetName, kKindDomain);
      // Skips a server that has gone or is already in the target domain, and skips them all if the
      // target itself has disappeared.
      if (!node || !to || node->parent == to || !isServerKind(node->kind())) continue;
      if (!isExpanded(m_model.indexOf(node->parent))) expand(m_model.indexOf(node->parent));
      MovePair pair{};
      putName(pair.from, node->parent->text);
      putName(pair.to, targetName);
      const nodelink::structServerName server = node->record->ServerName;
      DWORD result = 0;
      if (!IOCommand(protocol::CMD_MOVE_SERVER, nullptr, 1, nullptr, {&server, sizeof(server)},
                     {&pair, sizeof(pair)}, {}, {}, {}, &result, kTrue, kFalse, kFalse))
        continue;  // not shown: the node stays
      // Both pointers are looked up again after the request. A pushed event may already have moved
      // the node; its parent is then the target and moveNode is not called a second time.
      node = findRef(ref);
      to = ServerTree::findTreeNode(m_model.tree().top(), targetName, kKindDomain);
      if (node && to && node->parent != to) m_model.moveNode(*node, *to);
    }
    ClearSelection();
    viewport()->update();
  }
  // Done once after the loop rather than after each move.
  m_model.updateDomainImages();
}

// Paints the drop target as selected while a drag is on, without touching the real selection that
// the drag was started from. The index is reduced to column 0 because m_dropIndex is stored that
// way.
void ServerTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  if (m_dragging && m_dropIndex.isValid() && index.siblingAtColumn(0) == m_dropIndex) {
    QStyleOptionViewItem highlighted = option;
    highlighted.state |= QStyle::State_Selected;
    painter->fillRect(option.rect, option.palette.highlight());
    QTreeView::drawRow(painter, highlighted, index);
    return;
  }
  QTreeView::drawRow(painter, option, index);
}

}  // namespace vg::console
