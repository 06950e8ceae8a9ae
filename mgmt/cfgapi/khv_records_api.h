// KHVCfgApi: the value formats of KHV.cfg keys (host and proxy lists, HostID and route texts,
// ProxyInfo, key and product records, private-key and pair entries). They work on caller
// buffers only; see khv_cfg_api.h for the room each buffer needs. Results: 0, -2008 a missing
// or unusable argument (also an add whose list would not fit into kCfgListCapacity), -2100 the
// item is not there or the text is malformed, -1 a cipher failure.
#pragma once

#include "platform/core/export.h"

namespace vg::mgmt {

extern "C" {

// HostID: [relay ">"] [proxy list] host list. Parts absent from the text are left untouched.
VG_EXPORT int KHV_makeHostID(const char* relay, const char* proxyList, const char* hostList,
                             char* out);
VG_EXPORT int KHV_parseHostID(char* relay, char* proxyList, char* hostList, const char* text);
// OutboundPath: [proxy list] [relay ">"]. The parse gives -1 for text after the proxy list
// without a ">".
VG_EXPORT int KHV_makeOutboundPath(const char* proxyList, const char* relay, char* out);
VG_EXPORT int KHV_parseOutboundPath(char* proxyList, char* relay, const char* text);
// One hop: exactly one of a proxy list and a relay.
VG_EXPORT int KHV_makeOutboundHop(const char* proxyList, const char* relay, char* out);
VG_EXPORT int KHV_parseOutboundHop(char* proxyList, char* relay, const char* text);

// Host lists "host:port|host:port"; n counts from 1.
VG_EXPORT int KHV_addHost(const char* host, unsigned short port, char* list);
VG_EXPORT int KHV_removeHost(const char* host, unsigned short port, char* list);
VG_EXPORT int KHV_countHosts(const char* list);
VG_EXPORT int KHV_getHost(int n, char* host, unsigned short* port, const char* list);

// Proxy lists "host:port[#credential]kind|…"; kind 0 '&', 1 '~', 2 '*' (999 read when missing).
// id and password: both given or both null.
VG_EXPORT int KHV_addProxyHost(const char* host, unsigned short port, int kind, const char* id,
                               const char* password, char* list);
VG_EXPORT int KHV_removeProxyHost(const char* host, unsigned short port, char* list);
VG_EXPORT int KHV_countProxyHosts(const char* list);
VG_EXPORT int KHV_getProxyHost(int n, char* host, unsigned short* port, int* kind, char* id,
                               char* password, const char* list);

// ProxyInfo records "\thost port type credential".
VG_EXPORT int KHV_addProxyInfo(const char* host, unsigned short port, unsigned short type,
                               const char* id, const char* password, char* list);
VG_EXPORT int KHV_removeProxyInfo(const char* host, unsigned short port, char* list);
// The number of records; -2008 for a null or malformed (not tab-led) list.
VG_EXPORT int KHV_countProxyInfo(const char* list);
VG_EXPORT int KHV_getProxyInfo(int n, char* host, unsigned short* port, unsigned short* type,
                               char* id, char* password, const char* list);
VG_EXPORT int KHV_findProxyInfo(const char* host, unsigned short port, unsigned short* type,
                                char* id, char* password, const char* list);

// Key records "\tname;OV;host;OV;key".
VG_EXPORT int KHV_addE2EPublicKey(const char* name, const char* host, const char* key,
                                  char* list);
VG_EXPORT int KHV_removeE2EPublicKey(const char* name, const char* host, char* list);
// The number of records; -2008 for a null or invalid list.
VG_EXPORT int KHV_countE2EPublicKeys(const char* list);
VG_EXPORT int KHV_getE2EPublicKey(int n, char* name, char* host, char* key, const char* list);
// Puts the record first in a list of *size bytes: -2023 an invalid list, -2001 with *size set to
// the room needed, -2024 when the new list is longer than 1024 characters (it is stored all the
// same).
VG_EXPORT int KHV_mergeE2EPublicKey(const char* name, const char* host, const char* key,
                                    char* list, unsigned int* size);

// Private-key entries "name;OV;<cipher of "nonesenseID" and the secret>".
VG_EXPORT int KHV_makeE2EPrivateKey(const char* name, const char* secret, char* out);
VG_EXPORT int KHV_parseE2EPrivateKey(char* name, char* secret, const char* text);
VG_EXPORT int KHV_makeSSLPrivateKey(const char* name, const char* secret, char* out);
VG_EXPORT int KHV_parseSSLPrivateKey(char* name, char* secret, const char* text);
// Plain pairs "first;OV;second".
VG_EXPORT int KHV_makePairEntry(const char* first, const char* second, char* out);
VG_EXPORT int KHV_parsePairEntry(char* first, char* second, const char* text);

// Product records "\tproduct;OV;second;OV;third", found by product.
VG_EXPORT int OV_addProductInfo(const char* product, const char* second, const char* third,
                                char* list);
VG_EXPORT int OV_removeProductInfo(const char* product, char* list);
VG_EXPORT int OV_countProductInfo(const char* list);
VG_EXPORT int OV_getProductInfo(int n, char* product, char* second, char* third,
                                const char* list);
VG_EXPORT int OV_findProductInfo(const char* product, char* second, char* third,
                                 const char* list);

// The names the agent binds, with its fixed buffers (-2001 when a part does not fit):
// relay, proxy list and host list of 256 bytes each.
VG_EXPORT int KHV_splitHostString(char* relay, char* proxyList, char* hostList, const char* text);
VG_EXPORT int KHV_getHostCount(const char* list);
// A host of 256 bytes.
VG_EXPORT int KHV_getHostItem(int n, char* host, unsigned short* port, const char* list);
// A key record: name 80 bytes, host 1024, key 80.
VG_EXPORT int KHV_getCfgListEntry(int n, char* name, char* host, char* key, const char* list);

}  // extern "C"

}  // namespace vg::mgmt
