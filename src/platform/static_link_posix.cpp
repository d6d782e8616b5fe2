// Linked into the fully static Linux programs only, whose link redirects these C library
// functions here (-Wl,--wrap). In a static program they would load NSS modules or shared
// objects of whatever C library the machine has, which may not match ours or exist at all.
// Nothing the program does reaches them: libcurl resolves names with c-ares, OpenSSL's socket
// helpers and its module loading are never used (its configuration is never read), and
// c-ares is only given numeric ports. Should a library path ever reach one, it fails closed
// instead of loading foreign code.
#include <cerrno>
#include <cstddef>

#include <netdb.h>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): names the linker asks for
extern "C" {

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** result) {
  *result = nullptr;
  return EAI_FAIL;
}

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) {
  return nullptr;
}

int __wrap_getservbyport_r(int, const char*, servent*, char*, std::size_t, servent** result) {
  *result = nullptr;
  return ENOENT;
}

void* __wrap_dlopen(const char*, int) {
  return nullptr;
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
