// The management stack's result codes: 0 for success, a negative KHV_ERR_* code for failure.
#pragma once

#include <cstdint>

namespace vg::mgmt {

// Defines the numeric result codes as typed constants that can be shared by including this header.
// The failures are distinct negative numbers, grouped in blocks with gaps between them. The error
// trace stores these numbers in its frames and prints them beside the text from khvErrorName, so
// changing a value also changes what the log shows. A code for which khvErrorName returns nullptr
// is logged with a row of question marks in place of its name.
inline constexpr std::int32_t KHV_OK = 0;
// The unspecific failure, which the trace treats specially: setInherentError replaces it with the
// stack's last explicit code if there is one. Passing a specific code instead makes that code the
// one later -1 frames take over.
inline constexpr std::int32_t KHV_ERROR = -1;
// The buffer codes run from -10 to -16. Their allocation failures, -12 and -13, are separate from
// the general -471 and -470 further down, so a check for running out of memory has to consider
// both pairs.
inline constexpr std::int32_t KHV_ERR_BUF_INVALID = -10;
inline constexpr std::int32_t KHV_ERR_BUF_DESC_INVALID = -11;
inline constexpr std::int32_t KHV_ERR_BUF_MEM_REALLOC_FAILED = -12;
inline constexpr std::int32_t KHV_ERR_BUF_MEM_AllOC_FAILED = -13;
inline constexpr std::int32_t KHV_ERR_BUF_GET_ONLY = -14;
inline constexpr std::int32_t KHV_ERR_BUF_PUT_ONLY = -15;
inline constexpr std::int32_t KHV_ERR_BUF_LIMIT_VIOLATION = -16;
// Starts the longest unbroken run, -100 to -133, which mixes connection, parameter, host, file and
// message failures. A range test on it therefore says little about the kind of failure.
inline constexpr std::int32_t KHV_ERR_TIMEOUT = -100;
inline constexpr std::int32_t KHV_ERR_ILLEGAL_PARAM = -101;
inline constexpr std::int32_t KHV_ERR_NOT_IMPLEMENTED = -102;
inline constexpr std::int32_t KHV_ERR_CONNECTION_BROKEN = -103;
inline constexpr std::int32_t KHV_ERR_NOT_CONNECTED = -104;
inline constexpr std::int32_t KHV_ERR_MULTI_CONNECTED = -105;
inline constexpr std::int32_t KHV_ERR_RES_UNAVAILABLE = -106;
inline constexpr std::int32_t KHV_ERR_BQX_UNREACHABLE = -107;
inline constexpr std::int32_t KHV_ERR_REPLY_MSG_MISMATCH = -108;
inline constexpr std::int32_t KHV_ERR_HOST_OFFHOUR = -109;
inline constexpr std::int32_t KHV_ERR_MSG_FILTERED = -110;
inline constexpr std::int32_t KHV_ERR_ILLEGAL_HOST = -111;
inline constexpr std::int32_t KHV_ERR_ILLEGAL_GUID = -112;
inline constexpr std::int32_t KHV_ERR_NO_MAGNT_HOST = -113;
inline constexpr std::int32_t KHV_ERR_TOO_MANY_MAGNT_HOSTS = -114;
inline constexpr std::int32_t KHV_ERR_TOO_MANY_ENTITIES = -115;
inline constexpr std::int32_t KHV_ERR_TOO_MANY_SC = -116;
inline constexpr std::int32_t KHV_ERR_HOST_REG = -117;
inline constexpr std::int32_t KHV_ERR_ILLEGAL_ENTITY = -118;
inline constexpr std::int32_t KHV_ERR_ILLEGAL_SC = -119;
inline constexpr std::int32_t KHV_ERR_HOST_UNREACHABLE = -120;
// The four file codes, -121 to -124, sit in the middle of the general run.
inline constexpr std::int32_t KHV_ERR_FILE_OPEN = -121;
inline constexpr std::int32_t KHV_ERR_FILE_READ = -122;
inline constexpr std::int32_t KHV_ERR_FILE_WRITE = -123;
inline constexpr std::int32_t KHV_ERR_FILE_SEEK = -124;
inline constexpr std::int32_t KHV_ERR_NOT_DIRECTORY_MODULE = -125;
inline constexpr std::int32_t KHV_ERR_NOT_SERVICE_COMPONENT = -126;
inline constexpr std::int32_t KHV_ERR_DESTINATION_ERROR = -127;
inline constexpr std::int32_t KHV_ERR_MULTI_ATTACHMENT = -128;
inline constexpr std::int32_t KHV_ERR_PROHIBIT_MSG_TYPE = -129;
inline constexpr std::int32_t KHV_ERR_INVALID_SENDER = -130;
inline constexpr std::int32_t KHV_ERR_CONNECT_REJECTED = -131;
inline constexpr std::int32_t KHV_ERR_MSG_SECURITY_NOT_MATCH = -132;
inline constexpr std::int32_t KHV_ERR_MAX_TOKEN_LEN = -133;
// These two carry another prefix but share the same number space, so a new code must avoid their
// values too.
inline constexpr std::int32_t DM_ERR_ENTITY_NOT_EXIST = -298;
inline constexpr std::int32_t DM_ERR_AGENT_NOT_EXIST = -299;
inline constexpr std::int32_t KHV_ERR_QUEUEEMPTY = -300;
inline constexpr std::int32_t KHV_ERR_QUEUENOTFOUND = -301;
// The E2E codes run from -320 to -330, but KHV_ERR_E2E_TTL_EAT_SELF stands apart at -359, so a
// test for this range alone misses it.
inline constexpr std::int32_t KHV_ERR_E2E_NO_ASYM_KEY = -320;
inline constexpr std::int32_t KHV_ERR_E2E_GEN_ASYM_KEY = -321;
inline constexpr std::int32_t KHV_ERR_E2E_GEN_SYM_KEY = -322;
inline constexpr std::int32_t KHV_ERR_E2E_ENCRYPT = -323;
inline constexpr std::int32_t KHV_ERR_E2E_DECRYPT = -324;
inline constexpr std::int32_t KHV_ERR_E2E_HDR_CKSUM = -325;
inline constexpr std::int32_t KHV_ERR_E2E_MSG_DIGEST = -326;
inline constexpr std::int32_t KHV_ERR_E2E_HDR_MISMATCH = -327;
inline constexpr std::int32_t KHV_ERR_E2E_IMPORT_ASYM_KEY = -328;
inline constexpr std::int32_t KHV_ERR_E2E_REMOVE_ASYM_KEY = -329;
inline constexpr std::int32_t KHV_ERR_E2E_OPENSSL = -330;
inline constexpr std::int32_t KHV_ERR_NAME_RESOLVE_FAILED = -340;
inline constexpr std::int32_t KHV_ERR_ROUTE_NAME_CACHE = -341;
inline constexpr std::int32_t KHV_ERR_E2E_TTL_EAT_SELF = -359;
inline constexpr std::int32_t KHV_ERR_PQUEUE_INSERTQN_FAILED = -360;
inline constexpr std::int32_t KHV_ERR_PQUEUE_DELETEQN_FAILED = -361;
// The run from -380 to -394 keeps TCP and UDP apart: sending fails with -386 or -387, receiving
// with -388 or -389. The peek code, -390, exists for UDP only.
inline constexpr std::int32_t KHV_ERR_RSC_INIT_FAILED = -380;
inline constexpr std::int32_t KHV_ERR_RSC_HDRFMT_ERROR = -381;
inline constexpr std::int32_t KHV_ERR_SOCKET_INIT_FAILED = -382;
inline constexpr std::int32_t KHV_ERR_SOCKET_CONNECT_FAILED = -383;
inline constexpr std::int32_t KHV_ERR_NEGO_SEND_FAILED = -384;
inline constexpr std::int32_t KHV_ERR_NEGO_RECV_FAILED = -385;
inline constexpr std::int32_t KHV_ERR_TCP_SEND_FAILED = -386;
inline constexpr std::int32_t KHV_ERR_UDP_SEND_FAILED = -387;
inline constexpr std::int32_t KHV_ERR_TCP_RECV_FAILED = -388;
inline constexpr std::int32_t KHV_ERR_UDP_RECV_FAILED = -389;
inline constexpr std::int32_t KHV_ERR_UDP_RECVPEEK_FAILED = -390;
inline constexpr std::int32_t KHV_ERR_SOCKET_SELECT_FAILED = -391;
inline constexpr std::int32_t KHV_ERR_SOCKET_ACCEPT_FAILED = -392;
inline constexpr std::int32_t KHV_ERR_SOCKET_CLOSE_FAILED = -393;
inline constexpr std::int32_t KHV_ERR_SSL_INIT_FAILED = -394;
// General allocation failures, not tied to a message buffer.
inline constexpr std::int32_t KHV_ERR_MEM_ALLOC_FAILED = -470;
inline constexpr std::int32_t KHV_ERR_MEM_REALLOC_FAILED = -471;
inline constexpr std::int32_t KHV_ERR_THREAD_HANDLE_INVALID = -480;
// Mutex, PV and event codes repeat the order init, lock, unlock, destroy, each set four below the
// last: the lock failures are -482, -486 and -490. Inserting a code within a set would break this
// pattern.
inline constexpr std::int32_t KHV_ERR_MUTEX_INIT = -481;
inline constexpr std::int32_t KHV_ERR_MUTEX_LOCK = -482;
inline constexpr std::int32_t KHV_ERR_MUTEX_UNLOCK = -483;
inline constexpr std::int32_t KHV_ERR_MUTEX_DESTROY = -484;
inline constexpr std::int32_t KHV_ERR_PV_INIT = -485;
inline constexpr std::int32_t KHV_ERR_PV_LOCK = -486;
inline constexpr std::int32_t KHV_ERR_PV_UNLOCK = -487;
inline constexpr std::int32_t KHV_ERR_PV_DESTROY = -488;
inline constexpr std::int32_t KHV_ERR_EVENT_INIT = -489;
inline constexpr std::int32_t KHV_ERR_EVENT_LOCK = -490;
inline constexpr std::int32_t KHV_ERR_EVENT_UNLOCK = -491;
inline constexpr std::int32_t KHV_ERR_EVENT_DESTROY = -492;

// The name of a code ("KHV_ERR_TIMEOUT"), or nullptr for a value without a name (0 included).
const char* khvErrorName(std::int32_t code);

}  // namespace vg::mgmt
