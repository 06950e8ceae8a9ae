// The tree refresh thread: full loads, the per-server information pass, reconnects and notices.
#include "console/tree/tree_refresher.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "console/bus/console_messages.h"
#include "console/bus/message_bus.h"
#include "console/bus/thread_queue.h"
#include "console/channel/command_channel.h"
#include "console/channel/send_socket.h"
#include "console/datetime/date_time.h"
#include "console/frame/busy_count.h"
#include "console/frame/worker_registry.h"
#include "console/messages/user_prompts.h"
#include "console/resources/resource_strings.h"
#include "console/state/console_state.h"
#include "console/state/profile.h"
#include "console/text/console_trace.h"
#include "console/tree/server_tree_view.h"
#include "platform/core/clock.h"
#include "platform/core/error.h"
#include "protocol/is_commands.h"

namespace vg::console {
namespace {

// Runs one worker thread that fills the server tree over a socket of its own. Each wake first
// brings the connection up to date, then either works through queued notices or does a full
// refresh: clear the tree, list the domains, list the servers of each, and read the servers'
// details in a second pass. Requests run on the worker while work on the tree goes through onView
// to the UI thread, so the worker may be waiting for that thread whenever it is told to stop.
constexpr int kConnectTimeOutMs = 180000;
constexpr int kListTimeOutMs = 10000;
constexpr int kInformationTimeOutMs = 5000;
constexpr DWORD kNotRegistered = 0x20120407;
constexpr DWORD kRegistrationRetryMs = 2000;
constexpr int kRegistrationRetries = 3;
constexpr DWORD kTimedOut = 10060;
constexpr auto kDrainBound = std::chrono::seconds(10);

std::string nameOf(const nodelink::structServerName& record) {
  return std::string(fieldText(record.szServerName));
}

}  // namespace

TreeRefresher::TreeRefresher(ConsoleState& state, MessageBus& bus, ServerTreeView* view,
                             Endpoint frame)
    : m_state(state), m_bus(bus), m_view(view), m_frame(frame) {
  if (auto quit = platform::NamedEvent::create({}, platform::ResetMode::Manual, false))
    m_quit = std::move(*quit);
}

TreeRefresher::~TreeRefresher() {
  // A thread never started has also left m_handle null, so this return protects the reads below.
  if (!m_thread.joinable()) return;
  (void)m_quit.set();
  // The thread may be waiting for the UI thread right now: serve it until it has ended.
  const auto giveUp = std::chrono::steady_clock::now() + kDrainBound;
  while (!m_handle->ended.load() && std::chrono::steady_clock::now() < giveUp)
    (void)m_bus.waitPumping([this] { return m_handle->ended.load(); }, 50);
  if (m_handle->ended.load()) {
    // `ended` is set as the thread's last step, so this join has next to nothing left to wait for.
    m_thread.join();
  } else {
    TracePrintf("Read tree thread did not end in time");
    m_thread.detach();
  }
}

void TreeRefresher::start() {
  // Also true for a thread that has already ended by itself, so one object starts at most one
  // thread in its life.
  if (m_thread.joinable()) return;
  m_handle = std::make_shared<WorkerHandle>();
  m_queue = std::make_shared<ThreadQueue>();
  m_queueEndpoint = m_bus.registerQueue(m_queue);
  // The endpoint is published before the thread exists; notices sent during the slow first connect
  // can wait in the queue.
  m_state.receivers.dwTreeRefreshThreadId = m_queueEndpoint;
  RegisterWorkerThread(m_handle);
  m_thread = std::thread([this] {
    run();
    m_handle->ended = true;
  });
}

void TreeRefresher::clearLastVirusNotice() {
  std::lock_guard lock(m_noticeLock);
  m_lastVirusNotice.clear();
}

// Tests the console-wide stop and this object's own quit event. The zero timeout makes it a poll
// that can be called between requests.
bool TreeRefresher::stopping() const {
  return m_state.stopRequested() || waitOne(m_quit, 0) == platform::kWaitObject0;
}

// Callers capture locals by reference and read them straight afterwards, so this relies on invoke
// returning only after the call has run.
template <typename Call>
void TreeRefresher::onView(Call&& call) {
  (void)m_bus.invoke([&]() -> LRESULT {
    // The pointer is tested on the UI thread, right before its use, so the view cannot be
    // destroyed between the test and the call.
    if (ServerTreeView* view = m_view.data()) call(*view);
    return 0;
  });
}

bool TreeRefresher::connectSocket(const std::string& address, DWORD port) {
  auto socket = std::make_unique<CSendSocket>();
  // The new socket replaces the old one only after it has connected. On failure m_connectedAddress
  // keeps its old value, so a changed server address still differs at the next wake and is tried
  // again.
  if (socket->Initial(address, static_cast<int>(port), kConnectTimeOutMs) != 0) return false;
  m_socket = std::move(socket);
  m_connectedAddress = address;
  return true;
}

void TreeRefresher::run() {
  const InformationServer server = m_state.server();
  // Without a first connection the thread ends here and withdraws its endpoint; later refresh
  // events do not bring it back.
  if (!connectSocket(server.strISAddress, server.nISPort)) {
    TracePrintf("Socket Initial error!!!\n");
    m_state.receivers.dwTreeRefreshThreadId = kNoEndpoint;
    m_bus.unregisterQueue(m_queueEndpoint);
    return;
  }
  const std::string topText =
      resString(32771).toStdString() + " (" + server.strISName + ")";
  onView([&](ServerTreeView& view) { view.treeModel().setTopText(topText); });

  auto& events = m_state.events;
  // The code below goes by position: 0 and 1 end the loop, 2 asks for a refresh, 3 is the notice
  // queue, 4 a server switch, 5 an outbreak notice. A new event must not shift these.
  const platform::SyncHandle* objects[] = {&events.hStopEvent,   &m_quit,
                                           &events.hTreeRefreshEvent, &m_queue->readyEvent(),
                                           &events.hServerSwitchEvent, &events.hOutbreakStatusEvent};
  bool first = true;
  while (true) {
    const DWORD woke = platform::waitAny(objects, kInfinite);
    // An index past the array, such as a failed wait would give, also ends the loop instead of
    // being taken for an event.
    if (woke == platform::kWaitObject0 || woke == platform::kWaitObject0 + 1 ||
        woke >= platform::kWaitObject0 + std::size(objects))
      break;
    const std::size_t index = woke - platform::kWaitObject0;
    const bool reconnectEvent = index == 4;
    bool reconnected = false;
    const InformationServer current = m_state.server();
    // The address is compared at each wake, so a changed server is noticed whatever woke the
    // thread. The switch event forces a new connection even when the address is the same.
    if (reconnectEvent || current.strISAddress != m_connectedAddress) {
      if (!connectSocket(current.strISAddress, current.nISPort)) {
        (void)UserPrompts::current().messageBox(
            resFormat(kStrFailedToConnectServer, QString::fromStdString(current.strISName)), {},
            BoxIcon::Error, BoxButtons::Ok);
        continue;
      }
      const std::string text = resString(32771).toStdString() + " (" + current.strISName + ")";
      onView([&](ServerTreeView& view) { view.treeModel().setTopText(text); });
      reconnected = true;
    }
    if (index == 3 || index == 5) {
      handleNotices(index == 5);
      // An event still set would end the next wait at once, so it is reset after the queue has
      // been worked through.
      if (index == 5) (void)events.hOutbreakStatusEvent.reset();
      continue;
    }
    TracePrintf("Check refresh count...");
    // A refresh under a running command would pull the tree, and the view the command works
    // on, away from under it.
    if (consoleBusy()) {
      ++m_dropped;
      continue;
    }
    if (events.hTaskRefreshEvent.valid()) (void)events.hTaskRefreshEvent.set();
    TracePrintf("Tree refresh!");
    // The first load has no old tree to clear, and only a load right after a reconnect retries a
    // registration error.
    fullRefresh(first, reconnected);
    first = false;
    ++m_refreshes;
  }
  // fullRefresh can return from its domain loop while stopping with the flag still set; it is
  // cleared here for that case.
  m_loading = false;
  m_socket.reset();
  TracePrintf("Read tree thread is about to quit!");
  // The published id goes first, so a sender that reads it from now on finds no endpoint rather
  // than one about to be unregistered.
  m_state.receivers.dwTreeRefreshThreadId = kNoEndpoint;
  m_bus.unregisterQueue(m_queueEndpoint);
  TracePrintf("Read tree thread : over");
}

void TreeRefresher::fullRefresh(bool first, bool reconnected) {
  using namespace protocol;
  // The selection is let go before the nodes are removed, so the view does not keep working on a
  // node that is gone.
  if (!first) onView([](ServerTreeView& view) {
      view.SelectionChanged(nullptr, false);
      view.treeModel().clearTree();
    });
  // The rebuilt nodes no longer show the earlier virus image, so a repeated notice for the same
  // server has to count as new.
  clearLastVirusNotice();
  (void)m_socket->SetTimeOut(kListTimeOutMs);

  DWORD domainCount = 0, result = 0;
  BOOL ok = IOCommand(CMD_GET_DOMAIN_NUMBER, m_socket.get(), 0, &domainCount, {}, {}, {}, {}, {},
                      &result, kFalse, kFalse, kFalse);
  // Up to three more tries, 2000 ms apart, and only for the not-registered result after a
  // reconnect. Other errors fall through to the failure path at once.
  for (int retry = 0; !ok && result == kNotRegistered && reconnected && retry < kRegistrationRetries;
       ++retry) {
    // The pause waits on the quit event instead of sleeping, so the destructor does not have to
    // sit it out.
    if (waitOne(m_quit, kRegistrationRetryMs) == platform::kWaitObject0) return;
    ok = IOCommand(CMD_GET_DOMAIN_NUMBER, m_socket.get(), 0, &domainCount, {}, {}, {}, {}, {},
                   &result, kFalse, kFalse, kFalse);
  }
  auto afterFailure = [&] {
    (void)m_bus.post(m_frame, Message(WM_STATUS_COUNT, 2, 0));
    (void)m_bus.post(m_frame, Message(WM_REFRESH_VIEW, 0, 0));
    if (m_state.events.hTaskRefreshEvent.valid()) (void)m_state.events.hTaskRefreshEvent.set();
  };
  // A good reply with no domains takes the failure path as well, but only a timed-out request
  // shows the message.
  if (!ok || domainCount < 1) {
    // Runs before the message box, so the status count and the other views are updated without
    // waiting for the user's answer.
    afterFailure();
    if (!ok && result == kTimedOut)
      (void)UserPrompts::current().messageBox(
          QCoreApplication::translate(
              "TreeRefresher",
              "The network communication between the Management Console and Information Server "
              "is disconnected. Or the Information Server itself is busy so and is not able to "
              "display the server tree. Please check the environment and try again."),
          {}, BoxIcon::Error, BoxButtons::Ok);
    onView([](ServerTreeView& view) { view.presence() = {}; });
    return;
  }

  // Counts from the wire size nothing before they are bounded by the reply that came.
  std::vector<nodelink::structServerName> domains(std::min<DWORD>(domainCount, 65536));
  TracePrintf("before CMD_GET_ALL_DOMAINNAME!");
  m_loading = true;
  RefreshDateTimeFormat();
  DWORD replied = 0;
  ok = IOCommand(CMD_GET_ALL_DOMAINNAME, m_socket.get(), 0, &replied, {}, {}, {},
                 {domains.data(), static_cast<DWORD>(domains.size() * sizeof(domains[0]))}, {},
                 &result, kFalse, kFalse, kFalse);
  std::vector<nodelink::structServerName> pending;
  ServerNode* toSelect = nullptr;
  std::string lastName;
  int lastType = 3;
  onView([&](ServerTreeView& view) {
    view.presence() = {};
    view.hiddenServerNames().clear();
    lastName = view.lastClientName();
    lastType = view.lastSelectedType();
    // The top node is the fallback when the last selected domain or server does not turn up in the
    // new lists.
    toSelect = view.treeModel().tree().top();
  });
  int total = 0;
  int domainsShown = 0;
  if (ok) {
    // The reply's own count is bounded by the number of records allocated for it before the array
    // is resized to it.
    domains.resize(clampCount(replied, static_cast<DWORD>(domains.size())));
    for (const auto& domain : domains) {
      if (stopping()) return;
      const std::string domainName = nameOf(domain);
      std::vector<nodelink::structServerName> names;
      // A domain that reports no servers costs no request but is still added to the tree, empty.
      if (domain.dwServerCount > 0) {
        names.resize(std::min<DWORD>(domain.dwServerCount, 65536));
        TracePrintf("before CMD_GET_ALL_SERVERNAME!");
        DWORD count = 0;
        if (IOCommand(CMD_GET_ALL_SERVERNAME, m_socket.get(), 1, &count, {&domain, sizeof(domain)},
                      {}, {}, {names.data(), static_cast<DWORD>(names.size() * sizeof(names[0]))},
                      {}, &result, kFalse, kFalse, kFalse))
          names.resize(clampCount(count, static_cast<DWORD>(names.size())));
        else
          names.clear();
      }
      // The tree is filled one domain per call, which leaves the UI thread free while the next
      // domain's list is being fetched.
      onView([&](ServerTreeView& view) {
        const auto& filter = view.domainFilter();
        if (std::find(filter.begin(), filter.end(), domainName) != filter.end()) {
          // Servers of a filtered domain are remembered by name only: they get no node, do not
          // enter the total and are not asked for details.
          for (const auto& name : names) view.hiddenServerNames().push_back(nameOf(name));
          return;
        }
        ++domainsShown;
        ServerTreeModel& model = view.treeModel();
        ServerNode* node = model.addDomain(domainName);
        if (lastType == 1 && domainName == lastName) toSelect = node;
        // nodes[i] is used below as the node of names[i], so addServers must return one node per
        // name in the same order.
        const auto nodes = model.addServers(*node, names);
        auto& presence = view.presence();
        for (std::size_t i = 0; i < names.size(); ++i) {
          const std::string name = nameOf(names[i]);
          if ((lastType == 3 || lastType == 4) && name == lastName) {
            // The server selected last goes to the front so its details are read first: with A, B,
            // C and B selected, the order becomes B, A, C.
            pending.insert(pending.begin(), names[i]);
            toSelect = nodes[i];
          } else {
            pending.push_back(names[i]);
          }
          const BYTE type = names[i].ServerType;
          presence.hasWindows |= type == kServerTypeWindows;
          presence.hasSpx |= type == kServerTypeSpx;
          presence.hasTcp |= type == kServerTypeTcp;
        }
        total += static_cast<int>(names.size());
        presence.domainCount = domainsShown;
      });
      (void)m_bus.post(m_frame, Message(WM_STATUS_COUNT, 2, total));
    }
  }
  // The selection is restored before the details pass, which may take long, so the user can
  // already work with the tree.
  onView([&](ServerTreeView& view) {
    (void)view.handle(Message(WM_CONSOLE_NOTICE, kTreeSelectNode, reinterpret_cast<LPARAM>(toSelect)));
  });
  readPendingInformation(pending);
  m_loading = false;
  if (!stopping())
    onView([&](ServerTreeView& view) {
      (void)view.handle(
          Message(WM_CONSOLE_NOTICE, kTreeAfterRefresh, reinterpret_cast<LPARAM>(toSelect)));
    });
}

// Asks for the details one server at a time, with the socket timeout lowered from 10 to 5 seconds
// so that a silent server holds up the rest for less time.
void TreeRefresher::readPendingInformation(std::vector<nodelink::structServerName>& pending) {
  (void)m_socket->SetTimeOut(kInformationTimeOutMs);
  for (const auto& name : pending) {
    // Leaves the loop rather than the method, so the list timeout is put back on the socket.
    if (stopping()) break;
    // The request carries just the name and type; the other fields of the listed record go out as
    // zeros.
    nodelink::structServerName request{};
    std::memcpy(request.szServerName, name.szServerName, sizeof(request.szServerName));
    request.ServerType = name.ServerType;
    ServerInformation info{};
    DWORD count = 0, result = 0;
    const bool ok = IOCommand(protocol::CMD_GET_SERVER_INFO_EX, m_socket.get(), 1, &count,
                              {&request, sizeof(request)}, {}, {}, {&info, sizeof(info)}, {},
                              &result, kFalse, kFalse, kFalse) != 0;
    const std::string text = nameOf(name);
    onView([&](ServerTreeView& view) {
      ServerTreeModel& model = view.treeModel();
      // The node is looked up again by name instead of being kept as a pointer, since the tree may
      // have changed while the request ran. If it is gone, the reply is dropped.
      ServerNode* node = model.tree().findServerByKey(serverKey(text), text);
      if (!node || !node->record) return;
      // A failed request leaves the record's information as it was; the image below is set in both
      // cases.
      if (ok) {
        node->record->info = info;
        node->record->bReachable = true;
        auto& presence = view.presence();
        const BYTE type = node->record->ServerName.ServerType;
        presence.windowsReachable |= type == kServerTypeWindows;
        presence.spxReachable |= type == kServerTypeSpx;
        presence.tcpReachable |= type == kServerTypeTcp;
      }
      model.setServerImage(*node, serverImage(ok, *node->record));
    });
    // The task list formats its first rows in the servers' zones once one bias is known.
    if (ok)
      if (platform::NamedEvent* firstInit = m_state.timeZoneFirstInit()) (void)firstInit->set();
  }
  (void)m_socket->SetTimeOut(kListTimeOutMs);
}

// Takes messages until the queue is empty, so one wake can serve several notices. Messages other
// than WM_EVENT_BACK are discarded.
void TreeRefresher::handleNotices(bool outbreak) {
  while (auto message = m_queue->take()) {
    if (stopping()) return;
    if (message->id() != WM_EVENT_BACK) continue;
    const auto data = message->data();
    // The copy below reads a whole name record, so shorter data must be skipped here.
    if (data.size() < sizeof(nodelink::structServerName)) continue;
    nodelink::structServerName name{};
    std::memcpy(&name, data.data(), sizeof(name));
    const std::string text = nameOf(name);
    if (!outbreak) {
      TracePrintf("=> [Virus Found]!");
      {
        // The lock covers just the compare and the store. Held across onView, it could block
        // against a UI thread that is itself waiting in clearLastVirusNotice.
        std::lock_guard lock(m_noticeLock);
        // Only a direct repeat is dropped: notices for A, A, B, A are handled as A, B, A.
        if (text == m_lastVirusNotice) continue;
        m_lastVirusNotice = text;
      }
      onView([&](ServerTreeView& view) {
        ServerTreeModel& model = view.treeModel();
        ServerNode* node = model.tree().findServerByKey(serverKey(text), text);
        if (!node || !node->record || isInfectedImage(node->image)) return;
        // The flame is added without losing the alarm: a 64-bit Windows server in alarm gets the
        // 64-bit alarm flame, any other 64-bit one the plain flame. Servers that are not Windows
        // share one image.
        int image;
        if (name.ServerType != kServerTypeWindows)
          image = kImageOtherOsFlame;
        else if (node->record->info.WinPlatform != 0)
          image = node->image == kImageServer64Alarm ? kImageServer64AlarmFlame : kImageServer64Flame;
        else
          image = node->image == kImageServer32Alarm ? kImageServer32AlarmFlame : kImageServer32Flame;
        model.setServerImage(*node, image);
      });
      continue;
    }
    TracePrintf("=> [NvLDX Apply]!");
    if (name.ServerType != kServerTypeWindows) continue;
    // The details are fetched on the worker before the step to the UI thread, so a slow reply does
    // not freeze the window.
    ServerInformation info{};
    DWORD count = 0, result = 0;
    const bool ok = IOCommand(protocol::CMD_GET_SERVER_INFO_EX, nullptr, 1, &count,
                              {&name, sizeof(name)}, {}, {}, {&info, sizeof(info)}, {}, &result,
                              kFalse, kFalse, kFalse) != 0;
    onView([&](ServerTreeView& view) {
      ServerTreeModel& model = view.treeModel();
      ServerNode* node = model.tree().findServerByKey(serverKey(text), text);
      if (!node || !node->record) return;
      int image = node->image;
      if (ok) {
        node->record->info = info;
        const int platform = info.WinPlatform != 0 ? 1 : 0;
        // The range test needs the four alarm images to have consecutive values.
        const bool alarmImage = image >= kImageServer32Alarm && image <= kImageServer64AlarmFlame;
        // The image changes only when the alarm state does. The offsets depend on the order of the
        // image constants: a 64-bit server with Inf set becomes kImageServer32Alarm + 3 on
        // entering the alarm and kImageServer32 + 5 on leaving it.
        if (info.dwLdxEnable == 1 && !alarmImage)
          image = kImageServer32Alarm + platform + (info.Inf != 0 ? 2 : 0);
        else if (info.dwLdxEnable != 1 && alarmImage)
          image = kImageServer32 + platform + (info.Inf != 0 ? 4 : 0);
      }
      // The notice clears the unavailable mark whatever the image.
      model.setServerImage(*node, image);
      node->unavailable = false;
      // `unavailable` is written straight to the node, after the image call, so the model has to
      // be told of it separately.
      model.nodeChanged(*node);
    });
  }
}

}  // namespace vg::console
