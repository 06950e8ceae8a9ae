// Building and reading the central-management registration record.
#include "console/alerts/ov_agent_record.h"

#include <QRegularExpression>

#include <cstring>

#include "common/crypt_text.h"
#include "console/resources/resource_strings.h"
#include "platform/core/text.h"

namespace vg::console {
namespace {

// Converts between the agent view's typed fields and the fixed-size registration record, and words
// the results of its commands. buildOvRecord copies the fields first and then checks blanks and
// ports, so its record counts only when the refusal names no control. fieldsOfRecord goes the
// other way and puts a placeholder where a password is stored. The texts with inserted values go
// through formatNumbered, which fills a resource string's placeholders from left to right.
constexpr int kEntityChars = 64;
constexpr int kGroupChars = 19;
constexpr int kSaltedCapacity = 4095;

// Writes the text as UTF-8 bytes. The span is limited to chars + 1 elements, or to the field if
// that is smaller: 19 gives at most 20, one more than the text may use.
template <std::size_t N>
void putAnsi(char (&field)[N], const QString& text, std::size_t chars) {
  const QByteArray bytes = text.toUtf8();
  (void)platform::copyToField(
      std::span<char>(field, std::min(N, chars + 1)),
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

template <std::size_t N>
QString ansiOf(const char (&field)[N]) {
  const std::string_view text = platform::fieldText(std::span<const char>(field, N));
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <std::size_t N>
QString wideOf(const WCHAR (&field)[N]) {
  const std::u16string_view text = platform::fieldText(std::span<const char16_t>(field, N));
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// An empty password leaves the field as the cleared record has it, with a zero first byte, and
// that byte is what fieldsOfRecord tests to see whether a password is stored. The pointer carries
// no size, so kSaltedCapacity is the only bound passed on.
void putSalted(char* field, const QString& password) {
  if (password.isEmpty()) return;
  const QByteArray plain = password.toUtf8();
  (void)common::EncryptSaltedString(plain.constData(), field, kSaltedCapacity);
}

// Text that is empty or no integer fails through `ok`; 1 and 65535 pass, 0 and 65536 do not.
bool validPort(const QString& text) {
  bool ok = false;
  const int port = text.toInt(&ok);
  return ok && port >= 1 && port <= 65535;
}

}  // namespace

QString formatNumbered(UINT id, const QStringList& arguments) {
  QString text = resString(id);
  static const QRegularExpression placeholder(QStringLiteral("%[sdx]"));
  int next = 0;
  qsizetype from = 0;
  for (;;) {
    const QRegularExpressionMatch match = placeholder.match(text, from);
    // Ends when either side runs out: placeholders without an argument stay in the text, and
    // surplus arguments are dropped.
    if (!match.hasMatch() || next >= arguments.size()) break;
    text.replace(match.capturedStart(), match.capturedLength(), arguments[next]);
    // The search resumes behind the inserted argument, so a placeholder inside it is not filled.
    // With "%s: %d" and the arguments "a%sb" and "5", the search goes on at position 4 and the
    // result is "a%sb: 5".
    from = match.capturedStart() + arguments[next].size();
    ++next;
  }
  return text;
}

OvRefusal buildOvRecord(const OvFields& fields, OVRegisterInfo& record) {
  record = {};
  // Too long a name is refused before it is copied, so it is not silently shortened. The length
  // counts UTF-16 units: 64 pass, 65 are refused.
  if (fields.entity.size() > kEntityChars)
    return {
        11309, true,
        formatNumbered(61785, {resString(61740), QString::number(kEntityChars), resString(61740)})};
  if (fields.group.size() > kGroupChars)
    return {
        11307, true,
        formatNumbered(61785, {resString(61741), QString::number(kGroupChars), resString(61741)})};
  (void)platform::copyToField(std::span<char16_t>(record.wstrEntityName),
                              fields.entity.toStdU16String());
  (void)platform::copyToField(std::span<char16_t>(record.wstrGroupName),
                              fields.group.toStdU16String());
  putAnsi(record.strVGServerAndIP, fields.server, 128);
  putAnsi(record.strOVServerName, fields.ovServer, 128);
  putAnsi(record.strOVServerPort, fields.port, 19);
  putAnsi(record.strUserName, fields.user, 128);
  putSalted(record.strPassWord, fields.password);
  record.iSSLEnable = fields.https ? 1 : 0;
  record.iProxyOrNot = fields.proxy ? 1 : 0;
  // Without a proxy these fields stay zero, whatever was typed in them.
  if (fields.proxy) {
    const char* type = fields.protocol == 0 ? "http" : fields.protocol == 1 ? "socks4" : "socks5";
    // No terminator is copied; the zero after the text comes from clearing the record at the
    // start.
    std::memcpy(record.strProxyType, type, std::strlen(type));
    putAnsi(record.strProxyServer, fields.proxyServer, 128);
    putAnsi(record.strProxyPort, fields.proxyPort, 19);
    putAnsi(record.strProxyUserName, fields.proxyUser, 128);
    putSalted(record.strProxyPassWord, fields.proxyPassword);
  }
  struct Required {
    const QString& text;
    int control;
    UINT label;
  };
  // The order is the order of reporting, and the proxy rows must stay last because the loop stops
  // at the first of them when no proxy is used.
  const Required required[] = {{fields.entity, 11309, 61740},   {fields.group, 11307, 61741},
                               {fields.server, 11305, 61742},   {fields.ovServer, 11312, 61744},
                               {fields.port, 11314, 61745},     {fields.proxyServer, 11328, 61756},
                               {fields.proxyPort, 11330, 61757}};
  for (const Required& field : required) {
    if (!fields.proxy && field.control >= 11328) break;
    if (field.text.isEmpty())
      return {field.control, false,
              formatNumbered(61784, {resString(field.label), resString(field.label)})};
  }
  // Comes after the check for blanks, so an empty port is reported as missing (61784) and not as
  // invalid (61786).
  if (!validPort(fields.port)) return {11314, true, formatNumbered(61786, {resString(61745)})};
  if (fields.proxy && !validPort(fields.proxyPort))
    return {11330, true, formatNumbered(61786, {resString(61757)})};
  return {};
}

OvFields fieldsOfRecord(const OVRegisterInfo& record, int previousProtocol) {
  OvFields fields;
  const bool registered = ovRegistered(record.eRegister);
  fields.entity = wideOf(record.wstrEntityName);
  fields.group = wideOf(record.wstrGroupName);
  fields.server = ansiOf(record.strVGServerAndIP);
  fields.ovServer = ansiOf(record.strOVServerName);
  fields.port = ansiOf(record.strOVServerPort);
  fields.user = ansiOf(record.strUserName);
  fields.https = record.iSSLEnable != 0;
  // Passwords are never shown in plain text.
  if (registered && record.strPassWord[0] != 0)
    fields.password = QString::fromLatin1(kShownPassword);
  fields.proxy = record.iProxyOrNot != 0;
  // The earlier choice survives a record without a proxy, and also one whose proxy type is none of
  // the three names below.
  fields.protocol = previousProtocol;
  if (fields.proxy) {
    const QString type = ansiOf(record.strProxyType);
    if (type.compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0)
      fields.protocol = 0;
    else if (type.compare(QStringLiteral("socks4"), Qt::CaseInsensitive) == 0)
      fields.protocol = 1;
    else if (type.compare(QStringLiteral("socks5"), Qt::CaseInsensitive) == 0)
      fields.protocol = 2;
    fields.proxyServer = ansiOf(record.strProxyServer);
    fields.proxyPort = ansiOf(record.strProxyPort);
    fields.proxyUser = ansiOf(record.strProxyUserName);
    if (registered && record.strProxyPassWord[0] != 0)
      fields.proxyPassword = QString::fromLatin1(kShownPassword);
  }
  return fields;
}

bool ovRegistered(DWORD registered) { return registered == protocol::kOVRegistered; }

QString ovStatusText(DWORD registered) {
  switch (registered) {
    case protocol::kOVRegistered:
      return resString(61737);
    case protocol::kOVNotRegistered:
    case protocol::kOVNotRegisteredAgentStopped:
      return resString(61738);
    default:
      return resString(61788);
  }
}

// Results -1403 and -1407 name the proxy server, -1400, -1402 and -1406 name the other server, and
// the rest carry the code alone. An unlisted result falls back to 61773 with its code.
QString ovTestFailureText(std::int32_t result, const QString& ovServer,
                          const QString& proxyServer) {
  const QString code = QString::number(result);
  switch (result) {
    case -1400:
      return formatNumbered(61774, {ovServer, code});
    case -1402:
      return formatNumbered(61776, {ovServer, code});
    case -1403:
      return formatNumbered(61775, {proxyServer, code});
    case -1406:
      return formatNumbered(61769, {ovServer, code});
    case -1407:
      return formatNumbered(61770, {proxyServer, code});
    case -1409:
      return formatNumbered(61780, {code});
    case -1410:
      return formatNumbered(61771, {code});
    case -1411:
      return formatNumbered(61772, {code});
    default:
      return formatNumbered(61773, {code});
  }
}

}  // namespace vg::console
