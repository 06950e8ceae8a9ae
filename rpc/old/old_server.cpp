// Typed calls of the old interface's procedures and the old server's registry keys.
#include "rpc/old/old_server.h"

#include <cstring>

#include "platform/core/error.h"
#include "platform/rpc/runtime/client.h"
#include "platform/rpc/runtime/nv_rpc_io.h"

namespace vg::rpc::old {
namespace {

// Turns typed calls into stub data for the old server and wraps its registry keys in objects that
// own a remote handle. A request passes through one path: look up the procedure's shape, encode
// the fields, send the stub by the transport, decode the reply by the same shape. The callers then
// pick result and outputs by position in the reply, so their indexes must match the table. OldKey
// keeps a plain pointer to its OldServer, which must outlive it.
constexpr DWORD kNameCapacity = 256;    // characters of a key or value name
constexpr DWORD kTextCapacity = 2048;   // bytes of a text value read without a stated size
constexpr DWORD kRegSz = 1;

// UTF-16LE bytes up to the first terminator.
std::u16string wideFromBytes(std::span<const BYTE> bytes) {
  std::u16string text;
  // The condition i + 1 < size drops an odd last byte instead of reading past the end. Bytes 41 00
  // 42 00 00 00 43 00 give "AB": the zero unit at i = 4 ends the loop.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// Counts the terminator, as the WideString fields do: "abc" gives 4 and an empty name gives 1.
DWORD chars(std::u16string_view text) {
  return static_cast<DWORD>(text.size() + 1);
}

}  // namespace

OldServer::OldServer(platform::rpc::RpcBinding& binding)
    : m_transport([&binding](WORD opnum, std::span<const BYTE> stub) {
        // The binding is captured by reference, so it must live as long as this object and any
        // copy of its transport.
        return binding.call(platform::rpc::oldRpcInterface(), opnum, stub);
      }) {}

// An unknown procedure number or values that don't fit the shape fail before anything is sent.
// Success means only that a well-formed reply came back; the procedure's own result is still in
// the last field.
Expected<std::vector<Field>> OldServer::call(WORD opnum, const std::vector<Field>& request) {
  const auto shape = procedureShape(opnum);
  if (!shape) return fail(err::kRpcCannotSupport);
  auto stub = encodeFields(shape->request, request);
  if (!stub) return fail(stub.code());
  auto reply = m_transport(opnum, *stub);
  if (!reply) return fail(reply.code());
  return decodeFields(shape->reply, *reply);
}

// Relies on the result word being the last field. A nonzero error from the old server comes back
// as a value, not as a failure, so callers must test both.
Expected<DWORD> OldServer::callResult(WORD opnum, const std::vector<Field>& request) {
  auto reply = call(opnum, request);
  if (!reply) return fail(reply.code());
  return static_cast<DWORD>(reply->back().number);
}

Expected<std::u16string> OldServer::computerName() {
  constexpr DWORD kCapacity = 64;
  auto reply = call(proc::kGetComputerName, {Field::u32(kCapacity)});
  if (!reply) return fail(reply.code());
  // The reply states its own length, so it is held against the 64 asked for before the text is
  // used.
  if ((*reply)[0].bytes.size() > kCapacity) return fail(err::kRpcCallFailed);
  // Here zero means failure, the reverse of the registry procedures, where zero is success.
  if ((*reply)[2].number == 0) return fail(err::kInvalidFunction);
  return wideFromBytes((*reply)[0].bytes);
}

Expected<std::pair<DWORD, std::u16string>> OldServer::homeFolder() {
  constexpr DWORD kCapacity = 520;
  auto reply = call(proc::kProductQuery, {Field::u32(kQueryHomeFolder), Field::u32(kCapacity)});
  if (!reply) return fail(reply.code());
  if ((*reply)[0].bytes.size() > kCapacity) return fail(err::kRpcCallFailed);
  // The result word is handed on without being judged, so the caller must look at it before
  // trusting the text.
  return std::pair{static_cast<DWORD>((*reply)[2].number), wideFromBytes((*reply)[0].bytes)};
}

// Runtime errors and the old server's errors share the one return value. *key stays untouched when
// the call itself fails but is written for any decoded reply, so it means something only when 0 is
// returned.
DWORD OldServer::regOpenKey(DWORD parent, std::u16string_view name, DWORD access, DWORD* key) {
  auto reply = call(proc::kRegOpenKey, {Field::u32(parent), Field::u32(chars(name)),
                                        Field::wide(std::u16string(name)), Field::u32(0),
                                        Field::u32(access)});
  if (!reply) return reply.code();
  *key = static_cast<DWORD>((*reply)[0].number);
  return static_cast<DWORD>((*reply)[1].number);
}

DWORD OldServer::regCreateKey(DWORD parent, std::u16string_view name, DWORD access, DWORD* key) {
  auto reply = call(proc::kRegCreateKey,
                    {Field::u32(parent), Field::u32(chars(name)), Field::wide(std::u16string(name)),
                     Field::u32(0), Field::wide(u""), Field::u32(0), Field::u32(access),
                     Field::u32(0)});
  if (!reply) return reply.code();
  *key = static_cast<DWORD>((*reply)[0].number);
  // The result is field 2 here, not field 1 as in regOpenKey, because this reply carries one more
  // field after the key.
  return static_cast<DWORD>((*reply)[2].number);
}

namespace {
// Shared tail of the wide and ANSI queries. The reply is taken by non-const reference so that its
// bytes can be moved out instead of copied. Either output pointer may be null when the caller
// doesn't want that part.
DWORD queryReply(Expected<std::vector<Field>>& reply, DWORD capacity, DWORD* type,
                 std::vector<BYTE>* data) {
  if (!reply) return reply.code();
  const DWORD result = static_cast<DWORD>((*reply)[3].number);
  // Checked before the outputs are written, so an oversized reply leaves them unchanged. Past this
  // point they are filled even when the result is an error.
  if ((*reply)[1].bytes.size() > capacity) return err::kRpcCallFailed;
  if (type != nullptr) *type = static_cast<DWORD>((*reply)[0].number);
  if (data != nullptr) *data = std::move((*reply)[1].bytes);
  return result;
}
}  // namespace

DWORD OldServer::regQueryValue(DWORD key, std::u16string_view name, DWORD capacity, DWORD* type,
                               std::vector<BYTE>* data) {
  auto reply = call(proc::kRegQueryValue, {Field::u32(key), Field::u32(chars(name)),
                                           Field::wide(std::u16string(name)), Field::u32(0),
                                           Field::u32(capacity)});
  return queryReply(reply, capacity, type, data);
}

DWORD OldServer::regQueryValueAnsi(DWORD key, std::string_view name, DWORD capacity, DWORD* type,
                                   std::vector<BYTE>* data) {
  std::vector<BYTE> ansi(name.begin(), name.end());
  // The view carries no terminator of its own, so one is added and counted: "Path" goes out as 5
  // bytes with a count of 5.
  ansi.push_back(0);
  auto reply = call(proc::kRegQueryValueAnsi,
                    {Field::u32(key), Field::u32(static_cast<DWORD>(ansi.size())),
                     Field::data(ansi), Field::u32(0), Field::u32(capacity)});
  return queryReply(reply, capacity, type, data);
}

DWORD OldServer::regSetValue(DWORD key, std::u16string_view name, DWORD type,
                             std::span<const BYTE> data) {
  // The data's length travels twice, as the array's own count and as the last field; both come
  // from the same span and so agree.
  auto result = callResult(
      proc::kRegSetValue,
      {Field::u32(key), Field::u32(chars(name)), Field::wide(std::u16string(name)), Field::u32(0),
       Field::u32(type), Field::data({data.begin(), data.end()}),
       Field::u32(static_cast<DWORD>(data.size()))});
  // Folds both outcomes into one number: the old server's result if a reply came, otherwise the
  // error of the call.
  return result ? *result : result.code();
}

DWORD OldServer::regCloseKey(DWORD key) {
  auto result = callResult(proc::kRegCloseKey, {Field::u32(key)});
  return result ? *result : result.code();
}

DWORD OldServer::regEnumKey(DWORD key, DWORD index, std::u16string* name) {
  auto reply = call(proc::kRegEnumKey, {Field::u32(key), Field::u32(index),
                                        Field::u32(kNameCapacity)});
  if (!reply) return reply.code();
  // The capacity is in characters but the reply is in bytes, so the limit is 256 * 2 = 512.
  if ((*reply)[0].bytes.size() > kNameCapacity * 2) return err::kRpcCallFailed;
  *name = wideFromBytes((*reply)[0].bytes);
  return static_cast<DWORD>((*reply)[1].number);
}

DWORD OldServer::regEnumValue(DWORD key, DWORD index, std::u16string* name) {
  auto reply = call(proc::kRegEnumValue, {Field::u32(key), Field::u32(index),
                                          Field::u32(kNameCapacity), Field::u32(0)});
  if (!reply) return reply.code();
  // The request's last field asks for no value data, so a reply that brings some in field 2 is
  // refused along with an overlong name.
  if ((*reply)[0].bytes.size() > kNameCapacity * 2 || !(*reply)[2].bytes.empty())
    return err::kRpcCallFailed;
  *name = wideFromBytes((*reply)[0].bytes);
  return static_cast<DWORD>((*reply)[4].number);
}

DWORD OldServer::regDeleteValue(DWORD key, std::u16string_view name) {
  // The name goes before its count here and in regDeleteKey, the other way round from the open,
  // create and query calls.
  auto result = callResult(proc::kRegDeleteValue, {Field::u32(key), Field::wide(std::u16string(name)),
                                                   Field::u32(chars(name))});
  return result ? *result : result.code();
}

DWORD OldServer::regDeleteKey(DWORD key, std::u16string_view name) {
  auto result = callResult(proc::kRegDeleteKey, {Field::u32(key), Field::wide(std::u16string(name)),
                                                 Field::u32(chars(name))});
  return result ? *result : result.code();
}

Expected<OldKey> OldKey::openMachine(OldServer& server, std::u16string_view path, DWORD access) {
  DWORD handle = 0;
  if (const DWORD error = server.regOpenKey(kHkeyLocalMachine, path, access, &handle); error != 0)
    return fail(error);
  // From here the returned object owns the handle and closes it on the old server when it is
  // destroyed.
  return OldKey(server, handle);
}

Expected<OldKey> OldKey::open(OldServer& server, std::u16string_view subkey, DWORD access) {
  std::u16string path = kOldProductKey;
  // An empty subkey means the product key itself, so no trailing backslash is added; u"X" gives
  // the product key followed by \X.
  if (!subkey.empty()) path += u"\\" + std::u16string(subkey);
  return openMachine(server, path, access);
}

Expected<OldKey> OldKey::create(OldServer& server, std::u16string_view subkey) {
  std::u16string path = kOldProductKey;
  if (!subkey.empty()) path += u"\\" + std::u16string(subkey);
  DWORD handle = 0;
  if (const DWORD error = server.regCreateKey(kHkeyLocalMachine, path, kKeyAllAccess, &handle);
      error != 0)
    return fail(error);
  return OldKey(server, handle);
}

// Can be called repeatedly: both fields are cleared, so a later call or the destructor sends
// nothing. The remote result is dropped because a destructor has no way to report it. Afterwards
// the object must not be used for reads or writes, which dereference m_server; the same holds for
// a default-constructed or moved-from key.
void OldKey::close() {
  if (m_server != nullptr && m_handle != 0) (void)m_server->regCloseKey(m_handle);
  m_server = nullptr;
  m_handle = 0;
}

Expected<std::vector<BYTE>> OldKey::bytes(std::u16string_view name, DWORD capacity) const {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (const DWORD error = m_server->regQueryValue(m_handle, name, capacity, &type, &data);
      error != 0)
    return fail(error);
  return data;
}

Expected<DWORD> OldKey::dword(std::u16string_view name) const {
  // Asking for 4 bytes makes queryReply refuse a longer reply; the size test below catches a
  // shorter one, such as 2 bytes. The value's type is not compared.
  auto data = bytes(name, 4);
  if (!data) return fail(data.code());
  if (data->size() != 4) return fail(err::kInvalidData);
  DWORD value = 0;
  std::memcpy(&value, data->data(), 4);
  return value;
}

Expected<std::u16string> OldKey::text(std::u16string_view name, DWORD capacity) const {
  // A capacity of 0 selects the default of 2048 bytes, room for 1023 UTF-16 units and a
  // terminator.
  auto data = bytes(name, capacity == 0 ? kTextCapacity : capacity);
  if (!data) return fail(data.code());
  return wideFromBytes(*data);
}

Status OldKey::setBytes(std::u16string_view name, DWORD type, std::span<const BYTE> data) const {
  if (const DWORD error = m_server->regSetValue(m_handle, name, type, data); error != 0)
    return fail(error);
  return {};
}

Status OldKey::setDword(std::u16string_view name, DWORD value) const {
  BYTE data[4];
  std::memcpy(data, &value, 4);
  // Type 4 is REG_DWORD.
  return setBytes(name, 4, data);
}

Status OldKey::setText(std::u16string_view name, std::u16string_view text) const {
  std::vector<BYTE> data;
  for (char16_t unit : text) {
    data.push_back(static_cast<BYTE>(unit & 0xFF));
    data.push_back(static_cast<BYTE>(unit >> 8));
  }
  // The terminator is part of the stored value, so "A" is written as 41 00 00 00 and an empty text
  // as two zero bytes.
  data.push_back(0);
  data.push_back(0);
  return setBytes(name, kRegSz, data);
}

Expected<std::vector<std::u16string>> OldKey::valueNames() const {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    std::u16string name;
    const DWORD error = m_server->regEnumValue(m_handle, index, &name);
    // The old server's end-of-list error is the only normal way out. Any other error discards the
    // names gathered so far, so a caller never takes a partial list for a full one.
    if (error == err::kNoMoreItems) return names;
    if (error != 0) return fail(error);
    names.push_back(std::move(name));
  }
}

Expected<std::vector<std::u16string>> OldKey::subkeyNames() const {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    std::u16string name;
    const DWORD error = m_server->regEnumKey(m_handle, index, &name);
    if (error == err::kNoMoreItems) return names;
    if (error != 0) return fail(error);
    names.push_back(std::move(name));
  }
}

Status OldKey::deleteValue(std::u16string_view name) const {
  if (const DWORD error = m_server->regDeleteValue(m_handle, name); error != 0) return fail(error);
  return {};
}

// Works depth first, since the subkeys have to go before their parent: for A\B\C the order is C,
// B, A. One handle is open per level during the descent.
Status OldKey::deleteTree(std::u16string_view name) const {
  {
    DWORD handle = 0;
    if (const DWORD error = m_server->regOpenKey(m_handle, name, kKeyAllAccess, &handle);
        error != 0)
      return fail(error);
    OldKey child(*m_server, handle);
    // The names are all collected before the first deletion, because removing a subkey while
    // enumerating by index would shift the ones after it.
    auto children = child.subkeyNames();
    if (!children) return fail(children.code());
    for (const auto& grandchild : *children) {
      // The first failure ends the whole walk; subkeys deleted by then stay deleted.
      if (auto removed = child.deleteTree(grandchild); !removed) return removed;
    }
  }
  // The block above has ended, so the child's handle is already closed when its key is deleted.
  if (const DWORD error = m_server->regDeleteKey(m_handle, name); error != 0) return fail(error);
  return {};
}

}  // namespace vg::rpc::old
