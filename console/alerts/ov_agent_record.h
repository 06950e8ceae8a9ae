// The central-management registration record as the agent view builds and shows it, and the
// result texts of its commands.
#pragma once

#include <QString>

#include "console/alerts/alert_records.h"

namespace vg::console {

// The view's fields as typed.
struct OvFields {
  QString entity, group, server, ovServer, port, user, password;
  bool https = false;
  bool proxy = false;
  int protocol = -1;  // 0 HTTP, 1 SOCKS4, 2 SOCKS5, -1 none
  QString proxyServer, proxyPort, proxyUser, proxyPassword;
};

// Why a record could not be built: the control to focus (0: built) and the message.
struct OvRefusal {
  int control = 0;
  bool selectText = false;
  QString message;
};

// Builds the register and test record from the fields (passwords enciphered salted), checking
// lengths, blanks and ports in that order; the first failure wins.
OvRefusal buildOvRecord(const OvFields& fields, OVRegisterInfo& record);

// The fields a record shows (passwords as "******" when registered and stored, else empty; the
// proxy part only with a proxy).
OvFields fieldsOfRecord(const OVRegisterInfo& record, int previousProtocol);
// Whether eRegister says registered (the information server's 2).
bool ovRegistered(DWORD registered);
// The status text of eRegister: 61737 registered, 61738 not registered (also with the agent
// stopped, 1), 61788 any other value.
QString ovStatusText(DWORD registered);
// The message of a negative test result.
QString ovTestFailureText(std::int32_t result, const QString& ovServer, const QString& proxyServer);
// A numbered text with "%s", "%d" and "%x" replaced in order.
QString formatNumbered(UINT id, const QStringList& arguments);

inline constexpr char kShownPassword[] = "******";

}  // namespace vg::console
