// The library's TLS side: contexts, cipher classes, both sides of the negotiation, the
// negotiated cipher and the peer's identity. OpenSSL 3.
// May contain: OpenSSL calls, recv with MSG_PEEK.
#include <sys/socket.h>

#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/nvsc/detail/library.h"
#include "platform/nvsc/negotiation_start.h"

namespace vg::platform::nvsc {
namespace {

struct CipherClass {
  std::string tag;
  std::string suites;
};

// Guards the table that classes() hands out by reference, so a caller holds it for as long as it
// uses the table.
std::mutex g_classLock;
// Order matters: classOfSuite searches from the back, so a class defined later wins over an
// earlier one with the same suite.
std::vector<CipherClass>& classes() {
  static std::vector<CipherClass> defined{{kExportClass, kExportClassSuites},
                                          {kStrongClass, kStrongClassSuites}};
  return defined;
}

std::vector<std::string> namesOf(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    // When no colon is left, find gives npos and min turns it into the end of the text. Empty
    // parts are skipped, so A::B gives A and B.
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ":") + name;
  return text;
}

// Gives a context exactly these suites (TLS 1.3 names start with "TLS_"); the versions follow
// from what is left. False for names OpenSSL does not know.
bool applySuites(SSL_CTX* context, const std::vector<std::string>& names) {
  std::vector<std::string> tls13, tls12;
  for (const std::string& name : names) {
    auto& list = name.starts_with("TLS_") ? tls13 : tls12;
    // Repeats are dropped and the first place kept: lists joined from several classes may share
    // suites, and their order is the order of preference.
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
  if (tls13.empty() && tls12.empty()) return false;
  // Called even without TLS 1.3 names, as the empty text clears the suites a new context starts
  // with. The TLS 1.2 call below refuses an empty list, so it is skipped instead.
  if (SSL_CTX_set_ciphersuites(context, joined(tls13).c_str()) != 1) return false;
  if (!tls12.empty() && SSL_CTX_set_cipher_list(context, joined(tls12).c_str()) != 1) return false;
  // A string with unknown names is taken if one name is known: every name must be there.
  STACK_OF(SSL_CIPHER)* offered = SSL_CTX_get_ciphers(context);
  for (const std::string& name : names) {
    bool found = false;
    for (int i = 0; offered && i < sk_SSL_CIPHER_num(offered); ++i)
      found = found || name == SSL_CIPHER_get_name(sk_SSL_CIPHER_value(offered, i));
    if (!found) return false;
  }
  // Only TLS 1.3 names raise the floor to 1.3, only TLS 1.2 names lower the ceiling to 1.2, and a
  // mix allows 1.2 up to the newest, which 0 stands for. With no TLS 1.2 names the context still
  // holds its earlier TLS 1.2 list, and the floor is what keeps it out of use.
  SSL_CTX_set_min_proto_version(context, tls12.empty() ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context, tls13.empty() ? TLS1_2_VERSION : 0);
  return true;
}

// Returning 1 lets the handshake go on past a failed check, but OpenSSL keeps the failure, and
// noteSession reads it into peer.verified and peer.verifyError.
int acceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

// The names a certificate gives its holder: DNS and IP alternative names, else the common name.
std::vector<std::string> namesOfCertificate(X509* certificate) {
  std::vector<std::string> names;
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* text = name->d.dNSName;
      // Taken by length, so a NUL inside the name survives for the filter at the end to see,
      // instead of cutting the name short.
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                         static_cast<std::size_t>(ASN1_STRING_length(text)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
      if (ASN1_STRING_length(bytes) != 4) continue;
      const unsigned char* at = ASN1_STRING_get0_data(bytes);
      names.push_back(std::to_string(at[0]) + "." + std::to_string(at[1]) + "." +
                      std::to_string(at[2]) + "." + std::to_string(at[3]));
    }
  }
  GENERAL_NAMES_free(alternatives);
  // The common name counts only when no DNS or IPv4 name was found. Without one the length is -1
  // and the list stays empty.
  if (names.empty()) {
    char common[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate),
                                                 NID_commonName, common, sizeof common);
    if (length > 0) names.emplace_back(common, static_cast<std::size_t>(length));
  }
  // A name with a NUL or a blank in it names nobody.
  std::erase_if(names, [](const std::string& name) {
    return name.empty() || std::any_of(name.begin(), name.end(),
                                       [](char c) { return c <= ' ' || c == 0x7F; });
  });
  return names;
}

// What the finished handshake tells about the peer and the cipher.
void noteSession(NVSC_Conn& connection, const std::string& contextClass) {
  std::lock_guard guard(connection.tlsLock);
  connection.peer.tls = true;
  X509* certificate = SSL_get0_peer_certificate(connection.tls);
  const long result = SSL_get_verify_result(connection.tls);
  // The certificate has to be asked for too: OpenSSL reports X509_V_OK when the peer sent none at
  // all.
  connection.peer.verified = certificate && result == X509_V_OK;
  connection.peer.names = certificate ? namesOfCertificate(certificate) : std::vector<std::string>{};
  connection.peer.verifyError =
      connection.peer.verified ? ""
      : certificate            ? X509_verify_cert_error_string(result)
                               : "no certificate";
  const SSL_CIPHER* cipher = SSL_get_current_cipher(connection.tls);
  connection.cipherTag = detail::classOfSuite(cipher ? SSL_CIPHER_get_name(cipher) : "",
                                              contextClass);
}

// Starts TLS on the connection and runs the handshake as `accepting` or opening side.
int handshake(NVSC_Conn& connection, NVSC_Ctx& context, bool accepting, MonoTime deadline) {
  SSL* tls = SSL_new(context.ssl);
  if (!tls || SSL_set_fd(tls, connection.socket.descriptor()) != 1) {
    SSL_free(tls);
    return kNvscError;
  }
  {
    std::lock_guard guard(connection.tlsLock);
    connection.tls = tls;
  }
  int error = 0;
  const int result = detail::runTls(
      connection, deadline,
      [accepting](SSL* session) { return accepting ? SSL_accept(session) : SSL_connect(session); },
      error);
  if (result != 1) {
    // A failed handshake takes the session off the connection again, so no later call finds a
    // half-made one.
    std::lock_guard guard(connection.tlsLock);
    SSL_free(connection.tls);
    connection.tls = nullptr;
    return kNvscError;
  }
  noteSession(connection, context.classTag);
  return kNvscOk;
}

// Reads the rest of the plain marker away (its first byte is known to be there): true when
// the whole marker came before the deadline.
bool readPlainMarker(NVSC_Conn& connection, MonoTime deadline) {
  unsigned char received[kPlainMarker.size()];
  std::size_t have = 0;
  while (have < kPlainMarker.size()) {
    if (!detail::waitUntilReady(connection.socket, false, deadline)) return false;
    // Asks for no more than the marker still lacks, so bytes sent right behind it stay in the
    // socket for NVSC_Recv.
    const ssize_t got = ::recv(connection.socket.descriptor(), received + have,
                               kPlainMarker.size() - have, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    have += static_cast<std::size_t>(got);
    // Judged after each piece, so a wrong byte ends it at once instead of waiting for the rest
    // until the deadline.
    if (classifyNegotiationStart({received, have}) == NegotiationStart::Foreign) return false;
  }
  return true;
}

}  // namespace

namespace detail {

// The context's own class wins if it lists the suite, then the latest defined class that does;
// failing both, the suite's own name comes back. For a suite in both starting classes, a context
// set to kExportClass reports that tag, and one without a class reports kStrongClass.
std::string classOfSuite(const std::string& suite, const std::string& contextClass) {
  std::lock_guard guard(g_classLock);
  const auto lists = [&](const CipherClass& entry) {
    const auto names = namesOf(entry.suites);
    return std::find(names.begin(), names.end(), suite) != names.end();
  };
  for (const CipherClass& entry : classes()) {
    if (entry.tag == contextClass && lists(entry)) return entry.tag;
  }
  for (auto it = classes().rbegin(); it != classes().rend(); ++it) {
    if (lists(*it)) return it->tag;
  }
  return suite;
}

}  // namespace detail

// Tries the names on a throwaway context first, so a list OpenSSL refuses leaves the table as it
// was. Defining a tag again replaces it and moves it to the back, where classOfSuite looks first.
// Contexts already made keep their suites.
int NVSC_Define_Cipher_Class(const char* tag, const char* suites) {
  if (!tag || !*tag || !suites) return kNvscError;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> scratch(SSL_CTX_new(TLS_method()),
                                                            SSL_CTX_free);
  if (!scratch || !applySuites(scratch.get(), namesOf(suites))) return kNvscError;
  std::lock_guard guard(g_classLock);
  auto& defined = classes();
  std::erase_if(defined, [&](const CipherClass& entry) { return entry.tag == tag; });
  defined.push_back({tag, suites});
  return kNvscOk;
}

// A new context offers the suites of every defined class and demands a verified peer until
// NVSC_Set_Peer_Verification says otherwise. The caller frees it with NVSC_SSL_Free.
int NVSC_SSL_Initiate(NVSC_Ctx** out) {
  if (!out) return kNvscError;
  *out = nullptr;
  auto context = std::make_unique<NVSC_Ctx>();
  context->ssl = SSL_CTX_new(TLS_method());
  if (!context->ssl) return kNvscError;
  std::vector<std::string> every;
  {
    std::lock_guard guard(g_classLock);
    for (const CipherClass& entry : classes()) {
      for (std::string& name : namesOf(entry.suites)) every.push_back(std::move(name));
    }
  }
  SSL_CTX_set_security_level(context->ssl, 2);
  SSL_CTX_set_options(context->ssl, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Partial writes let SSL_write return after one record, so NVSC_Send can report fewer bytes than
  // asked. The moving buffer lets a retry pass the same bytes from another address.
  SSL_CTX_set_mode(context->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Whole reads of what the socket holds, not a header and a body per record.
  SSL_CTX_set_read_ahead(context->ssl, 1);
  SSL_CTX_set_verify(context->ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  if (!applySuites(context->ssl, every)) {
    SSL_CTX_free(context->ssl);
    return kNvscError;
  }
  *out = context.release();
  return kNvscOk;
}

// Each session made by SSL_new holds its own reference to the OpenSSL context, so connections in
// use keep working after this.
int NVSC_SSL_Free(NVSC_Ctx* context) {
  if (!context) return kNvscOk;
  SSL_CTX_free(context->ssl);
  delete context;
  return kNvscOk;
}

// The list is a class tag or a colon-separated list of suites, and a tag match wins. A plain list
// leaves classTag empty, so classOfSuite goes on to the latest class with the suite.
int NVSC_Set_Cipher_List(const char* list, NVSC_Ctx* context) {
  if (!list || !context) return kNvscError;
  std::string suites = list;
  std::string tag;
  {
    std::lock_guard guard(g_classLock);
    for (const CipherClass& entry : classes()) {
      if (entry.tag == list) {
        suites = entry.suites;
        tag = entry.tag;
      }
    }
  }
  if (!applySuites(context->ssl, namesOf(suites))) return kNvscError;
  context->classTag = tag;
  return kNvscOk;
}

namespace {

// OpenSSL works out a certificate's extensions (its key identifiers among them) the first time
// it is used and marks them done in a flag that later uses read without a lock: two first
// handshakes at once on one context race on the certificates the context holds. Worked out here,
// while the context is made, every handshake only reads them.
void settleExtensions(X509* certificate) {
  // Purpose -1 checks no purpose; the call only makes OpenSSL work out the extensions.
  if (certificate) (void)X509_check_purpose(certificate, -1, 0);
}

// Covers the context's own certificate, the chain sent with it and the store that peers are
// checked against. The get0 calls only lend their results, so nothing is freed here.
void settleCertificates(SSL_CTX* ssl) {
  settleExtensions(SSL_CTX_get0_certificate(ssl));
  STACK_OF(X509)* chain = nullptr;
  if (SSL_CTX_get0_chain_certs(ssl, &chain) == 1) {
    for (int i = 0; i < sk_X509_num(chain); ++i) settleExtensions(sk_X509_value(chain, i));
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ssl);
  STACK_OF(X509_OBJECT)* objects = store ? X509_STORE_get0_objects(store) : nullptr;
  for (int i = 0; objects && i < sk_X509_OBJECT_num(objects); ++i)
    settleExtensions(X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i)));
}

}  // namespace

int NVSC_Use_Certificate_File(const char* file, NVSC_Ctx* context) {
  if (!file || !context) return kNvscError;
  if (SSL_CTX_use_certificate_chain_file(context->ssl, file) != 1) return kNvscError;
  X509* certificate = SSL_CTX_get0_certificate(context->ssl);
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate) : nullptr;
  // 112 bits is the strength of a 2048-bit RSA key, so a 1024-bit one, at 80, is refused.
  if (!key || EVP_PKEY_get_security_bits(key) < 112) return kNvscError;
  settleCertificates(context->ssl);
  return kNvscOk;
}

int NVSC_Use_Private_Key_File(const char* file, const char* passPhrase, NVSC_Ctx* context) {
  if (!file || !context) return kNvscError;
  std::string secret = passPhrase ? passPhrase : "";
  // With this pointer set, OpenSSL's default callback uses the text instead of asking at the
  // terminal, which is why a null passPhrase becomes an empty one.
  SSL_CTX_set_default_passwd_cb_userdata(context->ssl, secret.data());
  const int loaded = SSL_CTX_use_PrivateKey_file(context->ssl, file, SSL_FILETYPE_PEM);
  // Taken back before the text is wiped, as the context must not keep a pointer into a local
  // string.
  SSL_CTX_set_default_passwd_cb_userdata(context->ssl, nullptr);
  std::fill(secret.begin(), secret.end(), '\0');
  // The key is compared with the certificate already in the context, so NVSC_Use_Certificate_File
  // has to come first.
  if (loaded != 1 || SSL_CTX_check_private_key(context->ssl) != 1) return kNvscError;
  return kNvscOk;
}

// Sets how sessions made later from this context judge their peer; running ones keep what SSL_new
// copied. A null caFile leaves the store as it is.
int NVSC_Set_Peer_Verification(NVSC_Ctx* context, const char* caFile, bool allowUnverified) {
  if (!context) return kNvscError;
  if (caFile && SSL_CTX_load_verify_locations(context->ssl, caFile, nullptr) != 1)
    return kNvscError;
  settleCertificates(context->ssl);
  if (allowUnverified) {
    // Without the fail flag an accepting side also takes a peer that sends no certificate, which
    // noteSession records as unverified.
    SSL_CTX_set_verify(context->ssl, SSL_VERIFY_PEER, acceptAnyPeer);
  } else {
    SSL_CTX_set_verify(context->ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return kNvscOk;
}

// The opening side's step, done once per connection: negotiated is set only on success and makes a
// second call fail. Plain mode needs no context.
int NVSC_Nego_Send(NVSC_Ctx* context, int mode, NVSC_Conn* connection) {
  if (!connection || connection->kind != kNvscTcp || connection->listening ||
      connection->negotiated)
    return kNvscError;
  const MonoTime deadline = detail::deadlineAfterSeconds(connection->timeoutSeconds);
  if (mode == kNvscModePlain) {
    std::size_t sent = 0;
    while (sent < kPlainMarker.size()) {
      if (!detail::waitUntilReady(connection->socket, true, deadline)) return kNvscError;
      const ssize_t n = ::send(connection->socket.descriptor(), kPlainMarker.data() + sent,
                               kPlainMarker.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return kNvscError;
      }
      sent += static_cast<std::size_t>(n);
    }
  } else if (mode == kNvscModeTls && context) {
    if (handshake(*connection, *context, false, deadline) != kNvscOk) return kNvscError;
  } else {
    return kNvscError;
  }
  connection->negotiated = true;
  return kNvscOk;
}

// The accepting side's step. mode comes in as what is allowed and goes out as what the peer chose,
// so it must be set again before reuse; a failure leaves it unchanged. One deadline covers the
// first byte and the handshake or marker after it.
int NVSC_Nego_Recv(NVSC_Ctx* context, int* mode, NVSC_Conn* connection) {
  if (!mode || !connection || connection->kind != kNvscTcp || connection->listening ||
      connection->negotiated)
    return kNvscError;
  const int accepted = *mode;
  const MonoTime deadline = detail::deadlineAfterSeconds(connection->timeoutSeconds);
  unsigned char first = 0;
  for (;;) {
    if (!detail::waitUntilReady(connection->socket, false, deadline)) return kNvscError;
    // Peeked, not read: SSL_accept and readPlainMarker both need to find the first byte still in
    // the socket.
    const ssize_t got =
        ::recv(connection->socket.descriptor(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 1) break;
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return kNvscError;
  }
  switch (classifyNegotiationStart({&first, 1})) {
    case NegotiationStart::Tls:
      if (!context || (accepted != kNvscModeTls && accepted != kNvscModeEither)) return kNvscError;
      if (handshake(*connection, *context, true, deadline) != kNvscOk) return kNvscError;
      *mode = kNvscModeTls;
      break;
    case NegotiationStart::NeedMore:
      // A single byte cannot be the whole marker, so a plain peer shows up here as NeedMore.
      if (accepted != kNvscModePlain && accepted != kNvscModeEither) return kNvscError;
      if (!readPlainMarker(*connection, deadline)) return kNvscError;
      *mode = kNvscModePlain;
      break;
    default:
      return kNvscError;
  }
  connection->negotiated = true;
  return kNvscOk;
}

int NVSC_Get_Cipher(char* buffer, int size, NVSC_Conn* connection) {
  if (!buffer || size <= 0 || !connection || !connection->negotiated) return kNvscError;
  if (!connection->tls) {
    buffer[0] = '\0';
    return kNvscPlainConnection;
  }
  // The NUL needs a place too: a 6-character tag takes a size of 7. A buffer that is too small is
  // left unwritten.
  if (connection->cipherTag.size() >= static_cast<std::size_t>(size)) return kNvscError;
  std::copy(connection->cipherTag.begin(), connection->cipherTag.end(), buffer);
  buffer[connection->cipherTag.size()] = '\0';
  return kNvscOk;
}

// Works before the negotiation as well, but the certificate names and the verify result are there
// only after noteSession has run.
int NVSC_Get_Peer(NVSC_Conn* connection, NVSC_PeerInfo* peer) {
  if (!connection || !peer) return kNvscError;
  *peer = connection->peer;
  return kNvscOk;
}

}  // namespace vg::platform::nvsc
