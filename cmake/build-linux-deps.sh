#!/usr/bin/env bash
# Builds the Linux build's libcurl and libzip from Debian's source packages, static, into a cache outside the
# checkout: curl with HTTP and HTTPS only, libzip with the methods Debian's has (deflate, bzip2), both on
# OpenSSL, zlib and bzip2 from Debian's static archives. Debian's shared libcurl pulls in some 30 libraries
# (LDAP, Kerberos, SSH, RTMP with GnuTLS, IDN, PSL, HTTP/2, brotli, zstd) that the installer never uses, and
# every shared object is one more for the window to load and search through at every start.
# The cache key holds the compiler version, the Debian source version and the build options, so a second run
# is a no-op and any change rebuilds from scratch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps-common.sh"

gcc_version=$(gcc -dumpversion)
archives=/usr/lib/$(gcc -print-multiarch)
static_deps="-DOPENSSL_USE_STATIC_LIBS=TRUE -DZLIB_USE_STATIC_LIBS=ON -DBZIP2_LIBRARY_RELEASE=$archives/libbz2.a"
libzip_opts="-DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=ON -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF $static_deps"
# The same certificate store as Debian's own libcurl.
curl_opts="-DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON $static_deps -DCURL_USE_OPENSSL=ON -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_USE_GSSAPI=OFF -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs"
curl_version=$(src_version libcurl4-openssl-dev)
libzip_version=$(src_version libzip-dev)
versions="gcc=$gcc_version curl=$curl_version libzip=$libzip_version"
prefix=$(cache_prefix linux "$versions" "$libzip_opts" "$curl_opts")
fetch_sources_unless_built "${1:-}" "the Linux libcurl and libzip ($versions)" "curl=$curl_version" \
  "libzip=$libzip_version"
cmake -S libzip-*/ -B build-libzip -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  $libzip_opts >/dev/null
grep -q '^#define HAVE_LIBBZ2' build-libzip/config.h ||
  { echo "setup: libzip was configured without bzip2" >&2; exit 1; }
cmake --build build-libzip >/dev/null
cmake --install build-libzip >/dev/null
cmake -S curl-*/ -B build-curl -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  $curl_opts >/dev/null
cmake --build build-curl >/dev/null
cmake --install build-curl >/dev/null
echo "$versions" > "$prefix/VERSIONS"
touch "$prefix/.complete"
echo "setup: Linux libcurl and libzip ready ($versions)"
