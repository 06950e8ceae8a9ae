// The server package's setup pages.
#include "mgmt/entsetuppanel/server_pages.h"

#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace vg::mgmt::entsetup {

using platform::PageControlKind;

namespace {

// Implements the wizard pages that gather the server package's settings. A page fills its controls
// from a settings record when it is constructed, and on Next its accept() checks the boxes and
// writes them back to the record. Where a page has checks, they all come before the first write,
// so a refused Next leaves the record as it was. ServerPage handles the Back, Cancel and Next
// buttons for the wizard pages and passes other ids to pressedOther(). The peer key list also
// opens a nested dialog for a single entry.
constexpr const char* kAllFiles = "All Files (*.*)|*.*";

// The class library's reading of an integer box: the whole text an integer, or nothing.
std::optional<int> integerOf(const std::string& text) {
  // strtol() reads an empty text as 0 with the end pointer on the terminator, so without this test
  // an empty box would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtol() sets errno on overflow but does not clear it on success, so an older error would make
  // a good number fail.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used up: "12" passes and "12a" does not. The range is symmetric, so
  // -2147483647 is accepted and -2147483648 is refused, and the cast to int below cannot lose
  // digits.
  if (errno != 0 || *end != '\0' || value < -0x7fffffffL || value > 0x7fffffffL)
    return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

ServerPage::ServerPage(std::string name, std::string title, CancelRule cancelRule)
    : PageModel(std::move(name), std::move(title)), m_cancel(cancelRule) {
  addWizardPicture();
}

// Maps a button to the page's result. A value ends the page, 12 for Back and 1 for an accepted
// Next, while no value keeps it open. A page therefore refuses Next simply by returning false from
// accept().
std::optional<int> ServerPage::pressed(int id) {
  if (id == platform::kPageBack) return 12;
  if (id == platform::kPageCancel) return cancel(m_cancel);
  if (id == platform::kPageNext) {
    if (accept()) return 1;
    return std::nullopt;
  }
  return pressedOther(id);
}

// ---- Setup type
// ----------------------------------------------------------------------------------

SetupTypePage::SetupTypePage(std::string& setupType, CancelRule cancelRule)
    : ServerPage("SetupTypePage", "Setup Type", {false, cancelRule.leaveResult}),
      m_record(setupType) {
  add(0, PageControlKind::Text,
      "Select the package of the infrastructure to install on this computer.");
  // Only the agent package's exact name selects the agent radio; any other text, even an empty
  // one, starts with the server package. The shared choice number 1 makes the two radios exclude
  // each other.
  const bool agent = setupType == kAgentPack;
  add(kServerChoice, PageControlKind::Radio, "Server package (the Overseer server's data manager)",
      agent ? "0" : "1")
      .choice = 1;
  add(kAgentChoice, PageControlKind::Radio, "Agent package (a managed server)", agent ? "1" : "0")
      .choice = 1;
  addWizardButtons();
}

bool SetupTypePage::accept() {
  // Tests one radio only, with the same fallback as the constructor: whatever is not the agent
  // choice is stored as the server package.
  m_record = checked(kAgentChoice) ? kAgentPack : kServerPack;
  return true;
}

// ---- Dispatcher keys
// -----------------------------------------------------------------------------

DispatcherKeysPage::DispatcherKeysPage(DispatcherKeys& record, CancelRule cancelRule)
    : ServerPage("DispatcherKeysPage", "Dispatcher Private Keys", cancelRule), m_record(record) {
  add(0, PageControlKind::Text,
      "Specify the private keys the message dispatcher signs and decrypts with.");
  add(kKeyFile, PageControlKind::Edit, "Private key file:", record.privateKeyFile);
  add(kBrowse, PageControlKind::Button, "Browse...");
  add(kPassPhrase, PageControlKind::Password, "Pass phrase:", record.passPhrase);
  add(kSecondKey, PageControlKind::Check, "Use a second private key", record.secondKey ? "1" : "0");
  add(kSecondKeyFile, PageControlKind::Edit, "Second private key file:", record.secondKeyFile);
  add(kSecondBrowse, PageControlKind::Button, "Browse...");
  add(kSecondPassPhrase, PageControlKind::Password, "Second pass phrase:", record.secondPassPhrase);
  addWizardButtons();
  // Runs once all controls exist, so that the second key's boxes start enabled or disabled to
  // match the record.
  changed(kSecondKey);
}

void DispatcherKeysPage::changed(int id) {
  if (id != kSecondKey) return;
  // The second file, its Browse button and its pass phrase follow the check box together.
  // Disabling leaves their texts in place, so ticking the box again brings them back.
  for (int box : {kSecondKeyFile, kSecondBrowse, kSecondPassPhrase})
    enable(box, checked(kSecondKey));
}

std::optional<int> DispatcherKeysPage::pressedOther(int id) {
  if (id != kBrowse && id != kSecondBrowse) return std::nullopt;
  const std::string chosen = platform::userPrompter().choosePath("Open", kAllFiles, false);
  // Both Browse buttons share this path, and the pressed id picks the box to fill. An empty choice
  // means the user cancelled, and the typed path stays.
  if (!chosen.empty()) set(id == kBrowse ? kKeyFile : kSecondKeyFile, chosen);
  return std::nullopt;
}

bool DispatcherKeysPage::accept() {
  // A second key without a file counts as not used. This must happen before the box is read into
  // `second` below, or the empty path would be tested as a file.
  if (value(kSecondKeyFile).empty()) setChecked(kSecondKey, false);
  const std::string keyFile = value(kKeyFile);
  if (keyFile.empty()) return false;
  // The key files are read where they lie (never copied): they must be regular files.
  struct stat info {};
  const bool second = checked(kSecondKey);
  // The conditional builds a temporary vector that lives for the whole loop. The second path is
  // tested only when the second key is in use, so a stale path in a disabled box does not block
  // Next.
  for (const std::string& file :
       second ? std::vector{keyFile, value(kSecondKeyFile)} : std::vector{keyFile}) {
    // stat() follows symbolic links, so a link to a regular file passes, while a folder or a
    // missing path is refused.
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !typedTextAllowed(file)) {
      message("The private key file must be an existing regular file.", "Dispatcher Private Keys",
              platform::PromptIcon::Error);
      return false;
    }
  }
  if (!typedTextAllowed(value(kPassPhrase), true) ||
      !typedTextAllowed(value(kSecondPassPhrase), true))
    return false;
  m_record.privateKeyFile = keyFile;
  m_record.passPhrase = value(kPassPhrase);
  m_record.secondKey = second ? 1 : 0;
  // The second path and pass phrase are stored even when secondKey is 0, so the flag and not the
  // path tells whether there is a second key.
  m_record.secondKeyFile = value(kSecondKeyFile);
  m_record.secondPassPhrase = value(kSecondPassPhrase);
  return true;
}

// ---- Peer keys
// -----------------------------------------------------------------------------------

KeyEntryPage::KeyEntryPage(const PeerKey& entryIn)
    : PageModel("KeyEntryPage", "Peer Public Key"), entry(entryIn) {
  // Works on its own entry, filled from the argument. The caller reads `entry` back only when the
  // page ended with 1.
  add(kGuid, PageControlKind::Edit, "GUID:", entry.guid);
  add(kHostId, PageControlKind::Edit, "Host ID:", entry.hostId);
  add(kKeyFile, PageControlKind::Edit, "Key source:", entry.keyFile);
  add(kImport, PageControlKind::Button, "Import");
  addDialogButtons();
}

// This is a plain dialog and not a wizard page, so it has its own results: 2 for Cancel and 1 for
// an accepted entry.
std::optional<int> KeyEntryPage::pressed(int id) {
  if (id == platform::kPageCancel) return 2;
  if (id == kImport) {
    const std::string chosen = platform::userPrompter().choosePath("Open", kAllFiles, false);
    if (!chosen.empty()) set(kKeyFile, chosen);
    return std::nullopt;
  }
  if (id != platform::kPageNext) return std::nullopt;
  // The texts become one record of a KHV.cfg list: no line breaks, no "=".
  for (int box : {kGuid, kHostId, kKeyFile})
    if (!typedTextAllowed(value(box))) return std::nullopt;
  // The values are assigned by position, host ID first, which differs from the order of the boxes
  // on the page. They must follow the member order of PeerKey.
  entry = {value(kHostId), value(kGuid), value(kKeyFile)};
  return 1;
}

PeerKeysPage::PeerKeysPage(PeerKeyList& record, CancelRule cancelRule)
    : ServerPage("PeerKeysPage", "Peer Public Keys", {cancelRule.writeAtOnce, -3}),
      m_record(record),
      m_entries(record.entries) {
  add(0, PageControlKind::Text,
      "Specify the public keys of the peer servers that may send to this server.");
  add(kEnabled, PageControlKind::Check, "Accept messages signed by peer servers",
      record.enabled ? "1" : "0");
  add(kList, PageControlKind::List, "Peer key files:");
  add(kAdd, PageControlKind::Button, "&Add...");
  add(kEdit, PageControlKind::Button, "&Edit...");
  add(kDelete, PageControlKind::Button, "&Delete");
  addWizardButtons();
  // refill() and changed() look the controls up by id, so they have to come after the add() calls.
  // The first entry starts selected.
  refill(0);
  changed(kEnabled);
}

// Rebuilds the list from m_entries and corrects the selection. After deleting index 2 of three
// entries, two remain, so 2 becomes 1; with no entries left the value is "-1", which means no
// selection.
void PeerKeysPage::refill(int selected) {
  platform::PageControl* list = find(kList);
  list->items.clear();
  for (const PeerKey& entry : m_entries) list->items.push_back(entry.keyFile);
  if (selected >= static_cast<int>(m_entries.size()))
    selected = static_cast<int>(m_entries.size()) - 1;
  list->value = std::to_string(m_entries.empty() ? -1 : selected);
}

void PeerKeysPage::changed(int id) {
  if (id != kEnabled) return;
  for (int control : {kList, kAdd, kEdit, kDelete}) enable(control, checked(kEnabled));
  // Overrides the loop's setting for Add, which must also stay off while the list is full.
  enable(kAdd, checked(kEnabled) && m_entries.size() < kMaxPeerKeys);
}

std::optional<int> PeerKeysPage::pressedOther(int id) {
  // The list's value is the selected row as text. It is checked against m_entries before being
  // used as an index, because it is -1 for an empty list.
  const int selected = std::atoi(value(kList).c_str());
  const bool hasSelection = selected >= 0 && selected < static_cast<int>(m_entries.size());
  // The limit is tested here as well as in changed(), so the list cannot grow past kMaxPeerKeys
  // even if the press arrives while the button is disabled.
  if (id == kAdd && m_entries.size() < kMaxPeerKeys) {
    KeyEntryPage page(PeerKey{});
    if (platform::userPrompter().runPage(page) == 1) {
      m_entries.push_back(page.entry);
      refill(static_cast<int>(m_entries.size()) - 1);
    }
  } else if ((id == kEdit || id == kList) && hasSelection) {
    KeyEntryPage page(m_entries[static_cast<std::size_t>(selected)]);
    // The entry is replaced only when the nested page ended with 1; its Cancel result of 2 leaves
    // the list alone.
    if (platform::userPrompter().runPage(page) == 1) {
      m_entries[static_cast<std::size_t>(selected)] = page.entry;
      refill(selected);
    }
  } else if (id == kDelete && hasSelection) {
    m_entries.erase(m_entries.begin() + selected);
    // Keeping the same index selects the entry that moved up into the gap, or the new last one
    // when the end was deleted.
    refill(selected);
  }
  // The number of entries may have reached or left the limit, so Add is enabled or disabled again
  // after each press.
  changed(kEnabled);
  return std::nullopt;
}

bool PeerKeysPage::accept() {
  // The edits were made on m_entries, and the record gets them only here. The list is stored even
  // when the check box is off, so switching it off does not lose the entries.
  m_record.enabled = checked(kEnabled) ? 1 : 0;
  m_record.entries = m_entries;
  return true;
}

// ---- Database
// ------------------------------------------------------------------------------------

DatabasePage::DatabasePage(DatabaseSettings& record, std::vector<std::string> drivers,
                           CancelRule cancelRule)
    : ServerPage("DatabasePage", "Data Manager Database", cancelRule), m_record(record) {
  add(0, PageControlKind::Text,
      "Specify the database server that keeps the data manager's tables.");
  add(kServer, PageControlKind::Edit, "Server:", record.server);
  add(kDatabase, PageControlKind::Edit, "Database:", record.database);
  add(kUserId, PageControlKind::Edit, "User ID:", record.userId);
  add(kPassword, PageControlKind::Password, "Password:", record.password);
  // An empty record starts with "SQL Server". The installed drivers are only suggestions: the
  // combo is drawn editable, so the text need not be one of its items.
  platform::PageControl& driver =
      add(kDriver, PageControlKind::Combo,
          "ODBC driver:", record.driver.empty() ? "SQL Server" : record.driver);
  driver.items = std::move(drivers);
  addWizardButtons();
}

bool DatabasePage::accept() {
  // These texts are composed into an ODBC connection text: no ";" or braces, which would add
  // attributes of their own, and nothing that cannot be stored in KHV.cfg.
  for (int box : {kServer, kDatabase, kUserId, kDriver}) {
    const std::string text = value(box);
    if (!typedTextAllowed(text) || text.find_first_of(";{}") != std::string::npos) {
      message("Verify the database information.", "Data Manager Database",
              platform::PromptIcon::Error);
      return false;
    }
  }
  // Reached only when each box in the loop has passed, so the record never gets a partly accepted
  // set of values.
  m_record.driver = value(kDriver);
  m_record.server = value(kServer);
  m_record.database = value(kDatabase);
  m_record.userId = value(kUserId);
  m_record.password = value(kPassword);
  return true;
}

// Returns whatever the ODBC driver manager lists. A failure to get or set up the environment gives
// an empty list and not an error, and the driver name can then still be typed.
std::vector<std::string> installedOdbcDrivers() {
  std::vector<std::string> drivers;
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) return drivers;
  // The driver manager needs the ODBC version set on the environment before it lists drivers. The
  // attribute is an integer passed in the pointer argument itself, hence the double cast.
  if (SQL_SUCCEEDED(SQLSetEnvAttr(
          environment, SQL_ATTR_ODBC_VERSION,
          reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(SQL_OV_ODBC3)), 0))) {
    SQLCHAR description[4096];
    SQLCHAR attributes[4096];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    // The first call asks for the first driver and later ones for the next. The end of the list is
    // reported as SQL_NO_DATA, which is not a success code, so it ends the loop just as an error
    // does.
    while (SQL_SUCCEEDED(SQLDrivers(environment, direction, description, sizeof description,
                                    &descriptionLength, attributes, sizeof attributes,
                                    &attributesLength))) {
      drivers.emplace_back(reinterpret_cast<const char*>(description));
      direction = SQL_FETCH_NEXT;
    }
  }
  // Runs whether or not the version could be set, since the handle was allocated in both cases.
  SQLFreeHandle(SQL_HANDLE_ENV, environment);
  return drivers;
}

// ---- Super user, display, debug
// ------------------------------------------------------------------

SuperUserPage::SuperUserPage(SuperUser& record, CancelRule cancelRule)
    : ServerPage("SuperUserPage", "Super User", cancelRule), m_record(record) {
  add(0, PageControlKind::Text, "Specify the data manager's super user account.");
  add(kId, PageControlKind::Edit, "User ID:", record.id);
  add(kPassword, PageControlKind::Password, "Password:", record.password);
  addWizardButtons();
}

bool SuperUserPage::accept() {
  // The user ID is required, and both texts are checked before either is stored.
  if (value(kId).empty() || !typedTextAllowed(value(kId)) ||
      !typedTextAllowed(value(kPassword), true))
    return false;
  m_record.id = value(kId);
  m_record.password = value(kPassword);
  return true;
}

DisplayPage::DisplayPage(DisplaySettings& record, CancelRule cancelRule)
    : ServerPage("DisplayPage", "Display Settings", cancelRule), m_record(record) {
  add(0, PageControlKind::Text,
      "Specify the company name and the language the data manager shows.");
  add(kCompany, PageControlKind::Edit, "Company name:", record.companyName);
  platform::PageControl& language = add(kLanguage, PageControlKind::Combo, "Language:", "English");
  // The position in this list is what accept() stores: English is 0, Japanese 1, Simple Chinese 2
  // and Traditional Chinese 3. Reordering the items would change the meaning of stored numbers.
  language.items = {"English", "Japanese", "Simple Chinese", "Traditional Chinese"};
  addWizardButtons();
}

bool DisplayPage::accept() {
  const std::string company = value(kCompany);
  if (company.empty() || !typedTextAllowed(company)) return false;
  const platform::PageControl* language = find(kLanguage);
  // Turns the shown text back into its position by exact comparison; "Japanese" differs from item
  // 0 and stops the loop at 1.
  int index = 0;
  while (index < static_cast<int>(language->items.size()) &&
         language->items[static_cast<std::size_t>(index)] != language->value)
    ++index;
  // Keeps at most the first 1024 bytes; a shorter name is stored whole.
  m_record.companyName = company.substr(0, 1024);
  m_record.language = index;
  return true;
}

DebugPage::DebugPage(DebugSettings& record, CancelRule cancelRule)
    : ServerPage("DebugPage", "Debug Settings", cancelRule), m_record(record) {
  add(0, PageControlKind::Text, "Specify what the data manager records for diagnosis.");
  add(kDebugMessage, PageControlKind::Check, "Record debug messages",
      record.debugMessage ? "1" : "0");
  add(kDebugLog, PageControlKind::Check, "Write the debug log", record.debugLog ? "1" : "0");
  add(kText, PageControlKind::Edit, "Debug log folder:", record.text);
  addWizardButtons();
}

bool DebugPage::accept() {
  m_record.debugMessage = checked(kDebugMessage) ? 1 : 0;
  m_record.debugLog = checked(kDebugLog) ? 1 : 0;
  // The folder is stored whether or not the log is switched on, so it is still there when the log
  // is enabled later.
  m_record.text = value(kText);
  return true;
}

// ---- Tuning
// --------------------------------------------------------------------------------------

TuningPage::TuningPage(std::array<int, 13>& record, CancelRule cancelRule)
    : ServerPage("TuningPage", "Advanced Settings", {cancelRule.writeAtOnce, -3}),
      m_record(record) {
  // The labels are matched to the record by position: index 7 is the fast queue's thread count,
  // for example. accept() uses the same indexes for its ranges, so the two tables must change
  // together.
  static constexpr const char* kLabels[13] = {
      "Elements per memory block:", "Folder memory block:", "Agent memory block:",
      "Entity memory block:",       "Menu memory block:",   "Menu version memory block:",
      "Maximum SC number:",         "Fast queue threads:",  "Task queue threads:",
      "Fast queue size:",           "Task queue size:",     "Message queue size:",
      "Update queue size:"};
  add(0, PageControlKind::Text, "Tune the data manager's memory blocks, queues and threads.");
  for (int i = 0; i < 13; ++i) {
    // A row's three ids are its index added to three bases, which lets pressedOther() work out the
    // box from the button. Adding "+" and "-" right after the edit also puts them on its row in
    // the window.
    add(kFirstBox + i, PageControlKind::Edit, kLabels[i],
        std::to_string(record[static_cast<std::size_t>(i)]));
    add(kFirstUp + i, PageControlKind::Button, "+");
    add(kFirstDown + i, PageControlKind::Button, "-");
  }
  addWizardButtons();
}

std::optional<int> TuningPage::pressedOther(int id) {
  const bool up = id >= kFirstUp && id < kFirstUp + 13;
  const bool down = id >= kFirstDown && id < kFirstDown + 13;
  if (!up && !down) return std::nullopt;
  // Subtracting the base gives the row, so kFirstUp + 3 and kFirstDown + 3 both lead to kFirstBox
  // + 3.
  const int box = kFirstBox + (up ? id - kFirstUp : id - kFirstDown);
  // A box that holds no integer counts as 0, so "+" turns it into 1 and "-" into -1.
  const long current = integerOf(value(box)).value_or(0);
  const long next = up ? current + 1 : current - 1;
  // At 2147483647 a press of "+" leaves the box as it is, because integerOf() would refuse the
  // next value. The narrower ranges are checked only in accept().
  if (next >= -0x7fffffffL && next <= 0x7fffffffL) set(box, std::to_string(next));
  return std::nullopt;
}

bool TuningPage::accept() {
  struct Range {
    int index;
    int low;
    int high;
  };
  // Queue sizes (indexes 9 to 12) must be 100 to 10000 and thread counts (7 and 8) 1 to 200; the
  // other seven boxes take any integer. The table's order decides which box is reported first when
  // several are out of range.
  static constexpr Range kRanges[] = {{9, 100, 10000},  {10, 100, 10000}, {11, 100, 10000},
                                      {12, 100, 10000}, {7, 1, 200},      {8, 1, 200}};
  // The numbers are collected here and copied to the record in one step at the end, so a bad box
  // halfway through changes nothing.
  std::array<int, 13> values{};
  for (int i = 0; i < 13; ++i) {
    const auto number = integerOf(value(kFirstBox + i));
    if (!number) {
      message("Please enter an integer.", "Setup", platform::PromptIcon::Warning);
      return false;
    }
    values[static_cast<std::size_t>(i)] = *number;
  }
  for (const Range& range : kRanges) {
    const int number = values[static_cast<std::size_t>(range.index)];
    // Both limits are allowed. With 0 fast queue threads, 0 < 1 holds and the message asks for an
    // integer between 1 and 200.
    if (number < range.low || number > range.high) {
      message("Please enter an integer between " + std::to_string(range.low) + " and " +
                  std::to_string(range.high) + ".",
              "Setup", platform::PromptIcon::Warning);
      return false;
    }
  }
  m_record = values;
  return true;
}

// ---- Authentication
// ------------------------------------------------------------------------------

AuthenticationPage::AuthenticationPage(AuthenticationSettings& record, CancelRule cancelRule)
    : ServerPage("AuthenticationPage", "Authentication", cancelRule), m_record(record) {
  add(0, PageControlKind::Text,
      "Specify which requests the data manager accepts without authentication.");
  add(kCgiQueryOff, PageControlKind::Check, "Turn off authentication of CGI queries",
      record.cgiQueryOff ? "1" : "0");
  add(kScAttachOff, PageControlKind::Check, "Turn off authentication of SC attachments",
      record.scAttachOff ? "1" : "0");
  add(kFirstText, PageControlKind::Edit, "Authentication user:", record.first);
  add(kSecondText, PageControlKind::Edit, "Authentication realm:", record.second);
  addWizardButtons();
  // Either check box id would do here, since changed() reads both boxes; the call sets the initial
  // state of the two text boxes.
  changed(kCgiQueryOff);
}

void AuthenticationPage::changed(int id) {
  if (id != kCgiQueryOff && id != kScAttachOff) return;
  // The user and realm matter as long as one kind of authentication is still on, so the boxes are
  // disabled only when both are turned off.
  const bool both = checked(kCgiQueryOff) && checked(kScAttachOff);
  enable(kFirstText, !both);
  enable(kSecondText, !both);
}

bool AuthenticationPage::accept() {
  m_record.cgiQueryOff = checked(kCgiQueryOff) ? 1 : 0;
  m_record.scAttachOff = checked(kScAttachOff) ? 1 : 0;
  // With both turned off, the record keeps its earlier user and realm, and the texts in the
  // disabled boxes are not stored.
  if (!m_record.cgiQueryOff || !m_record.scAttachOff) {
    m_record.first = value(kFirstText);
    m_record.second = value(kSecondText);
  }
  return true;
}

// ---- Product registration
// ------------------------------------------------------------------------

ProductPage::ProductPage(ProductRegistration& record, const std::string& setupType,
                         CancelRule cancelRule)
    : ServerPage("ProductPage", "Product Registration", cancelRule), m_record(record) {
  add(0, PageControlKind::Text, "Register the product that this server manages.");
  // The package type decides the flag: 0 for the agent package and 1 for the server package. Only
  // another type takes it from the record.
  int flag = record.flag;
  if (setupType == kAgentPack) flag = 0;
  if (setupType == kServerPack) flag = 1;
  platform::PageControl& registration =
      add(kRegister, PageControlKind::Check, "Register the product ID", flag ? "1" : "0");
  // The check box is shown only when the package type leaves the choice open. While hidden it
  // still carries the forced flag, which accept() reads from it.
  registration.visible = setupType != kAgentPack && setupType != kServerPack;
  add(kProductId, PageControlKind::Edit, "Product ID:", record.productId).visible =
      setupType != kAgentPack;
  add(kName, PageControlKind::Edit, "Product name:", record.name);
  add(kFolder, PageControlKind::Edit, "Product folder:", record.folder);
  add(kFolderBrowse, PageControlKind::Button, "Browse...");
  add(kFile, PageControlKind::Edit, "Product file:", record.file);
  add(kFileBrowse, PageControlKind::Button, "Browse...");
  addWizardButtons();
  // Has to follow the add() calls. It uses the computed flag and not the record's, so the server
  // package can always edit its product ID.
  enable(kProductId, flag != 0);
}

void ProductPage::changed(int id) {
  if (id == kRegister) enable(kProductId, checked(kRegister));
}

std::optional<int> ProductPage::pressedOther(int id) {
  if (id == kFolderBrowse) {
    // A folder choice needs no file filter, so an empty one is passed.
    const std::string chosen = platform::userPrompter().choosePath("Select a folder", {}, true);
    if (!chosen.empty()) set(kFolder, chosen);
  } else if (id == kFileBrowse) {
    const std::string chosen = platform::userPrompter().choosePath("Open", kAllFiles, false);
    if (!chosen.empty()) set(kFile, chosen);
  }
  return std::nullopt;
}

bool ProductPage::accept() {
  // All four boxes are checked, the product ID even when it is hidden or disabled, before anything
  // is written.
  for (int box : {kProductId, kName, kFolder, kFile})
    if (!typedTextAllowed(value(box))) return false;
  m_record.flag = checked(kRegister) ? 1 : 0;
  // Without registration the record's product ID is left untouched and not cleared.
  if (m_record.flag) m_record.productId = value(kProductId);
  m_record.name = value(kName);
  m_record.folder = value(kFolder);
  m_record.file = value(kFile);
  return true;
}

}  // namespace vg::mgmt::entsetup
