// The server package's setup pages: setup type, dispatcher keys, peer keys (with the key entry
// page), database, super user, display, debug, tuning, authentication and product registration.
// Each works on a copy of its record and hands it back when it ends with 1.
#pragma once

#include <string>
#include <vector>

#include "mgmt/entsetuppanel/infrastructure_state.h"
#include "mgmt/entsetuppanel/page_model.h"

namespace vg::mgmt::entsetup {

// The wizard buttons and Cancel (as `cancel` says) shared by the server pages.
class ServerPage : public PageModel {
 public:
  ServerPage(std::string name, std::string title, CancelRule cancel);

 protected:
  // Next's checks and the record's update: true to end with 1.
  virtual bool accept() = 0;
  std::optional<int> pressed(int id) override;
  virtual std::optional<int> pressedOther(int id) {
    (void)id;
    return std::nullopt;
  }

 private:
  CancelRule m_cancel;
};

class SetupTypePage final : public ServerPage {
 public:
  static constexpr int kServerChoice = 2001;
  static constexpr int kAgentChoice = 2002;
  SetupTypePage(std::string& setupType, CancelRule cancel);

 protected:
  bool accept() override;

 private:
  std::string& m_record;
};

class DispatcherKeysPage final : public ServerPage {
 public:
  static constexpr int kKeyFile = 2011;
  static constexpr int kBrowse = 2012;
  static constexpr int kPassPhrase = 2013;
  static constexpr int kSecondKey = 2014;
  static constexpr int kSecondKeyFile = 2015;
  static constexpr int kSecondBrowse = 2016;
  static constexpr int kSecondPassPhrase = 2017;
  DispatcherKeysPage(DispatcherKeys& record, CancelRule cancel);

 protected:
  void changed(int id) override;
  bool accept() override;
  std::optional<int> pressedOther(int id) override;

 private:
  DispatcherKeys& m_record;
};

// The key entry page: GUID, host ID and key source (OK takes them without checks).
class KeyEntryPage final : public PageModel {
 public:
  static constexpr int kGuid = 2031;
  static constexpr int kHostId = 2032;
  static constexpr int kKeyFile = 2033;
  static constexpr int kImport = 2034;
  explicit KeyEntryPage(const PeerKey& entry);
  PeerKey entry;

 protected:
  std::optional<int> pressed(int id) override;
};

class PeerKeysPage final : public ServerPage {
 public:
  static constexpr int kEnabled = 2021;
  static constexpr int kList = 2022;
  static constexpr int kAdd = 2023;
  static constexpr int kEdit = 2024;
  static constexpr int kDelete = 2025;
  PeerKeysPage(PeerKeyList& record, CancelRule cancel);
  const std::vector<PeerKey>& entries() const { return m_entries; }

 protected:
  void changed(int id) override;
  bool accept() override;
  std::optional<int> pressedOther(int id) override;

 private:
  void refill(int selected);
  PeerKeyList& m_record;
  std::vector<PeerKey> m_entries;
};

class DatabasePage final : public ServerPage {
 public:
  static constexpr int kServer = 2041;
  static constexpr int kDatabase = 2042;
  static constexpr int kUserId = 2043;
  static constexpr int kPassword = 2044;
  static constexpr int kDriver = 2045;
  // `drivers`: the installed ODBC drivers (listed by the driver manager).
  DatabasePage(DatabaseSettings& record, std::vector<std::string> drivers, CancelRule cancel);

 protected:
  bool accept() override;

 private:
  DatabaseSettings& m_record;
};

class SuperUserPage final : public ServerPage {
 public:
  static constexpr int kId = 2051;
  static constexpr int kPassword = 2052;
  SuperUserPage(SuperUser& record, CancelRule cancel);

 protected:
  bool accept() override;

 private:
  SuperUser& m_record;
};

class DisplayPage final : public ServerPage {
 public:
  static constexpr int kCompany = 2061;
  static constexpr int kLanguage = 2062;
  DisplayPage(DisplaySettings& record, CancelRule cancel);

 protected:
  bool accept() override;

 private:
  DisplaySettings& m_record;
};

class DebugPage final : public ServerPage {
 public:
  static constexpr int kDebugMessage = 2071;
  static constexpr int kDebugLog = 2072;
  static constexpr int kText = 2073;
  DebugPage(DebugSettings& record, CancelRule cancel);

 protected:
  bool accept() override;

 private:
  DebugSettings& m_record;
};

// 13 number boxes (ids kFirstBox + index, in the order of kTuningKeys), each with spin buttons
// (kFirstUp + index, kFirstDown + index).
class TuningPage final : public ServerPage {
 public:
  static constexpr int kFirstBox = 2100;
  static constexpr int kFirstUp = 2120;
  static constexpr int kFirstDown = 2140;
  TuningPage(std::array<int, 13>& record, CancelRule cancel);

 protected:
  bool accept() override;
  std::optional<int> pressedOther(int id) override;

 private:
  std::array<int, 13>& m_record;
};

class AuthenticationPage final : public ServerPage {
 public:
  static constexpr int kCgiQueryOff = 2081;
  static constexpr int kScAttachOff = 2082;
  static constexpr int kFirstText = 2083;
  static constexpr int kSecondText = 2084;
  AuthenticationPage(AuthenticationSettings& record, CancelRule cancel);

 protected:
  void changed(int id) override;
  bool accept() override;

 private:
  AuthenticationSettings& m_record;
};

class ProductPage final : public ServerPage {
 public:
  static constexpr int kRegister = 2091;
  static constexpr int kProductId = 2092;
  static constexpr int kName = 2093;
  static constexpr int kFolder = 2094;
  static constexpr int kFolderBrowse = 2095;
  static constexpr int kFile = 2096;
  static constexpr int kFileBrowse = 2097;
  ProductPage(ProductRegistration& record, const std::string& setupType, CancelRule cancel);

 protected:
  void changed(int id) override;
  bool accept() override;
  std::optional<int> pressedOther(int id) override;

 private:
  ProductRegistration& m_record;
};

// The installed ODBC drivers' descriptions (empty when the driver manager fails).
std::vector<std::string> installedOdbcDrivers();

}  // namespace vg::mgmt::entsetup
