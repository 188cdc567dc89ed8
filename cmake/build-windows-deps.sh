#!/usr/bin/env bash
# Builds the Windows-side libraries that Debian ships only as source (bzip2, libzip with it, curl with
# Schannel, libsodium) and fetches the ImGui and GoogleTest sources, all for x86_64 mingw-w64, into a cache
# outside the checkout.
# The cache key holds the compiler version, the Debian source versions and the build options, so a second run
# is a no-op and any change rebuilds from scratch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/deps-common.sh"
triple=x86_64-w64-mingw32

gcc_version=$($triple-g++-posix -dumpversion)
# bzip2 too, so that the Windows build decodes every method the Linux build's libzip does (Debian 12's libzip
# 1.7.3 knows no LZMA or Zstandard).
libzip_opts="-DBUILD_SHARED_LIBS=OFF -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON"
# Static; no stack protector, whose mingw runtime (libssp) every consumer would then have to link.
sodium_opts="--disable-shared --enable-static --disable-dependency-tracking --disable-ssp --with-pic=no"
curl_opts="-DBUILD_SHARED_LIBS=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DZLIB_USE_STATIC_LIBS=ON -DENABLE_UNICODE=ON"
bzip2_version=$(src_version libbz2-dev)
libzip_version=$(src_version libzip-dev)
curl_version=$(src_version libcurl4-openssl-dev)
imgui_version=$(src_version libimgui-dev)
sodium_version=$(src_version libsodium-dev)
versions="gcc=$gcc_version bzip2=$bzip2_version libzip=$libzip_version curl=$curl_version imgui=$imgui_version sodium=$sodium_version"
prefix=$(cache_prefix mingw "$versions" "$libzip_opts" "$curl_opts" "$sodium_opts")
fetch_sources_unless_built "${1:-}" "Windows-side libraries ($versions)" "bzip2=$bzip2_version" \
  "libzip=$libzip_version" "curl=$curl_version" "imgui=$imgui_version" "libsodium=$sodium_version"
mkdir -p "$prefix/src"
toolchain=$here/mingw-toolchain.cmake
bzip2_upstream=${bzip2_version%-*}

# bzip2 ships a Makefile for the host only: its library is seven C files.
mkdir -p "$prefix/include" "$prefix/lib" build-bzip2
for c in blocksort huffman crctable randtable compress decompress bzlib; do
  $triple-gcc-posix -O2 -c "bzip2-$bzip2_upstream/$c.c" -o "build-bzip2/$c.o"
done
$triple-ar rcsD "$prefix/lib/libbz2.a" build-bzip2/*.o
cp "bzip2-$bzip2_upstream/bzlib.h" "$prefix/include/"

cmake -S libzip-*/ -B build-libzip -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DBZIP2_INCLUDE_DIR="$prefix/include" \
  -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" $libzip_opts >/dev/null
grep -q '^#define HAVE_LIBBZ2' build-libzip/config.h ||
  { echo "setup: libzip was configured without bzip2" >&2; exit 1; }
cmake --build build-libzip >/dev/null
cmake --install build-libzip >/dev/null
# libzip's exported target names BZip2::BZip2, which only a find_package(BZip2) of the consumer defines: name
# the library itself, so that a consumer needs nothing more than find_package(libzip).
sed -i 's|\$<LINK_ONLY:BZip2::BZip2>|$<LINK_ONLY:${_IMPORT_PREFIX}/lib/libbz2.a>|' \
  "$prefix/lib/cmake/libzip/libzip-targets.cmake"
grep -q 'BZip2::' "$prefix/lib/cmake/libzip/libzip-targets.cmake" &&
  { echo "setup: libzip's exported target still names BZip2::BZip2" >&2; exit 1; }

cmake -S curl-*/ -B build-curl -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_INSTALL_PREFIX="$prefix" $curl_opts >/dev/null
cmake --build build-curl >/dev/null
cmake --install build-curl >/dev/null

# libsodium's own autotools build; consumers define SODIUM_STATIC (the CMake build does).
(cd libsodium-*/ && autoreconf -fi >/dev/null 2>&1 && ./configure -q --host=$triple CC=$triple-gcc-posix --prefix="$prefix" $sodium_opts \
  >/dev/null && make -s -j"$(nproc)" >/dev/null 2>&1 && make -s install >/dev/null)
[ -f "$prefix/lib/libsodium.a" ] || { echo "setup: libsodium was not built" >&2; exit 1; }

# ImGui is compiled by our own build (it needs the Win32 + DX11 backends); keep only its sources.
imgui_dir=$(ls -d imgui-*/)
mkdir -p "$prefix/src/imgui/backends"
cp "$imgui_dir"/imgui*.cpp "$imgui_dir"/imgui*.h "$imgui_dir"/imstb_*.h "$prefix/src/imgui/"
cp "$imgui_dir"/backends/imgui_impl_win32.* "$imgui_dir"/backends/imgui_impl_dx11.* "$prefix/src/imgui/backends/"

# The header-only JSON library from Debian's packages, so the cross-build never sees /usr/include.
mkdir -p "$prefix/include"
cp -r /usr/include/nlohmann "$prefix/include/"

echo "$versions" > "$prefix/VERSIONS"
touch "$prefix/.complete"
echo "setup: Windows-side libraries ready ($versions)"
