# The recipe of the Windows dependency prefix: one function per dependency, each building from
# the unpacked Debian source (source_dir) in $WORK and installing into $WIN (the Windows
# prefix) or $HOSTQT (the host tools Qt's cross-build needs). Sourced by scripts/windows/build
# after lib.sh, once WIN and HOSTQT are set; its content is part of the prefix's key.

CMAKE_CROSS=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake"
    -DCMAKE_INSTALL_PREFIX="$WIN" -DCMAKE_PREFIX_PATH="$WIN" -DCMAKE_FIND_ROOT_PATH="$WIN")

# The order they build in; each step's stamp in the prefix makes a later run skip it.
DEPENDENCIES=(host_qtbase host_qtshadertools host_qtdeclarative qtbase qtshadertools qtdeclarative
    zlib curl libxml2 qrcodegen qtkeychain qcoro freetype fribidi harfbuzz libass ffmpeg mpv)

# fresh_build NAME: an empty build folder for one step.
fresh_build() {
    rm -rf "$WORK/$1"
    mkdir -p "$WORK/$1"
    echo "$WORK/$1"
}

# logged LOG COMMAND...: the command's output goes to LOG, shown (its end) only when it fails.
logged() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "Failed; the whole log: $log" >&2; return 1; }
}

cmake_install() {
    logged "$1/build.log" cmake --build "$1" -j"$JOBS"
    logged "$1/install.log" cmake --install "$1"
}

# --- Qt for the build machine: only its tools are used (moc, rcc, qdbusxml2cpp, qsb,
# qmlcachegen, ...), which cross-building Qt and the app needs at the very version of the
# Windows Qt. D-Bus is on for its tools alone (no libdbus needed: it would be loaded at run time).
QT_COMMON=(-DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF)
QT_BASE_LEAN=(-DFEATURE_widgets=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_icu=OFF
    -DFEATURE_openssl=OFF -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_androiddeployqt=OFF
    -DFEATURE_pkg_config=OFF)

dep_host_qtbase() {
    local build
    build=$(fresh_build host-qtbase)
    logged "$build/configure.log" cmake -S "$(source_dir qt6-base)" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$HOSTQT" "${QT_COMMON[@]}" "${QT_BASE_LEAN[@]}" \
        -DFEATURE_dbus=ON -DFEATURE_dbus_linked=OFF -DFEATURE_testlib=OFF -DFEATURE_opengl=OFF -DFEATURE_xcb=OFF -DFEATURE_xlib=OFF \
        -DFEATURE_glib=OFF -DFEATURE_fontconfig=OFF -DFEATURE_libudev=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_libinput=OFF -DFEATURE_tslib=OFF -DFEATURE_evdev=OFF -DFEATURE_mtdev=OFF \
        -DFEATURE_xkbcommon=OFF -DFEATURE_gssapi=OFF -DFEATURE_libproxy=OFF -DFEATURE_brotli=OFF \
        -DFEATURE_sctp=OFF -DFEATURE_journald=OFF -DFEATURE_slog2=OFF -DFEATURE_eglfs=OFF \
        -DFEATURE_linuxfb=OFF -DFEATURE_vnc=OFF -DFEATURE_directfb=OFF -DFEATURE_egl=OFF -DFEATURE_kms=OFF \
        -DFEATURE_gbm=OFF -DFEATURE_system_sqlite=OFF
    cmake_install "$build"
}

dep_host_qtshadertools() {
    local build
    build=$(fresh_build host-qtshadertools)
    logged "$build/configure.log" "$HOSTQT/bin/qt-cmake" -S "$(source_dir qt6-shadertools)" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "${QT_COMMON[@]}"
    cmake_install "$build"
}

dep_host_qtdeclarative() {
    local build
    build=$(fresh_build host-qtdeclarative)
    logged "$build/configure.log" "$HOSTQT/bin/qt-cmake" -S "$(source_dir qt6-declarative)" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "${QT_COMMON[@]}" -DFEATURE_qml_debug=OFF -DFEATURE_quick_designer=OFF
    cmake_install "$build"
}

# Qt 6.8's Windows platform plug-in needs the UI Automation headers of MinGW-w64 11 or later
# (bookworm has 10): trixie's, in a folder of their own that the compiler searches before its own.
uiautomation_headers() {
    local dir=$WORK/uiautomation-include header
    mkdir -p "$dir"
    for header in uiautomation.h uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h; do
        cp "$(source_dir mingw-w64)/mingw-w64-headers/include/$header" "$dir/"
    done
    echo "$dir"
}

# --- Qt for Windows: desktop OpenGL (libmpv renders through it), Schannel, DirectWrite; Qt's own
# copies of zlib, PCRE2, libpng, libjpeg, FreeType and HarfBuzz. D-Bus (loaded at run time, absent
# on Windows) and QtTest stay in because the project's CMake asks for them.
dep_qtbase() {
    local build
    build=$(fresh_build qtbase)
    # Debian's +dfsg tree lacks src/3rdparty/wintab, which tablet events need. MinGW's gcc 12
    # fails with an internal error (i386_pe_seh_unwind_emit) on stack-clash protection and
    # Intel CET's shadow stack beside SEH unwinding; its stack protector would need libssp,
    # which is not part of the toolchain's runtime. The Direct2D platform plug-in (not used:
    # the player draws with OpenGL) does not compile with MinGW's headers.
    logged "$build/configure.log" cmake -S "$(source_dir qt6-base)" -B "$build" "${CMAKE_CROSS[@]}" -DBUILD_SHARED_LIBS=ON \
        -DQT_HOST_PATH="$HOSTQT" -DQT_HOST_PATH_CMAKE_DIR="$HOSTQT/lib/cmake" \
        -DINPUT_opengl=desktop "${QT_COMMON[@]}" "${QT_BASE_LEAN[@]}" -DFEATURE_tabletevent=OFF -DFEATURE_intelcet=OFF \
        -DFEATURE_stack_clash_protection=OFF -DFEATURE_stack_protector=OFF -DFEATURE_direct2d1_1=OFF \
        -DFEATURE_dbus=ON -DFEATURE_dbus_linked=OFF -DFEATURE_testlib=ON \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_doubleconversion=OFF
    (
        export CPLUS_INCLUDE_PATH
        CPLUS_INCLUDE_PATH=$(uiautomation_headers)
        cmake_install "$build"
    )
}

# qt-cmake builds a Qt module into Qt's own prefix; any other project is given the prefix, or it
# would install into the build machine's /usr/local.
qt_module() {
    local name=$1 package=$2 build
    shift 2
    build=$(fresh_build "$name")
    logged "$build/configure.log" "$WIN/bin/qt-cmake" -S "$(source_dir "$package")" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        "${QT_COMMON[@]}" "$@"
    cmake_install "$build"
}

dep_qtshadertools() { qt_module qtshadertools qt6-shadertools; }
# Without Qt Quick Test: its qmltestrunner would need a host QtTest, and the player needs neither.
dep_qtdeclarative() {
    qt_module qtdeclarative qt6-declarative -DFEATURE_qml_debug=OFF -DFEATURE_quick_designer=OFF \
        -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON
}

# --- The app's other libraries.

# Debian's dfsg tarball drops zlib's win32/ folder, which its CMake needs on Windows: a static
# libz.a from the C files does the same job.
dep_zlib() {
    local src build file
    src=$(source_dir zlib)
    build=$(fresh_build zlib)
    for file in "$src"/*.c; do
        case $(basename "$file") in example.c | minigzip.c) continue ;; esac
        $TARGET-gcc-posix -O2 -I"$src" -c "$file" -o "$build/$(basename "${file%.c}").o"
    done
    $TARGET-ar rcs "$build/libz.a" "$build"/*.o
    mkdir -p "$WIN/lib/pkgconfig" "$WIN/include"
    cp "$build/libz.a" "$WIN/lib/"
    cp "$src/zlib.h" "$WIN/include/"
    cp "$src/zconf.h.in" "$WIN/include/zconf.h"
    local version
    version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
    cat >"$WIN/lib/pkgconfig/zlib.pc" <<EOF
prefix=$WIN
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

dep_curl() {
    local build
    build=$(fresh_build curl)
    logged "$build/configure.log" cmake -S "$(source_dir curl)" -B "$build" "${CMAKE_CROSS[@]}" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
        -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
        -DZLIB_LIBRARY="$WIN/lib/libz.a" -DZLIB_INCLUDE_DIR="$WIN/include" -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
    cmake_install "$build"
}

dep_libxml2() {
    local build
    build=$(fresh_build libxml2)
    logged "$build/configure.log" cmake -S "$(source_dir libxml2)" -B "$build" "${CMAKE_CROSS[@]}" -DBUILD_SHARED_LIBS=ON \
        -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_PYTHON=OFF \
        -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF -DLIBXML2_WITH_PROGRAMS=OFF \
        -DLIBXML2_WITH_ZLIB=ON -DZLIB_LIBRARY="$WIN/lib/libz.a" -DZLIB_INCLUDE_DIR="$WIN/include"
    cmake_install "$build"
}

# One C++ file; its .pc names the include folder itself because the app includes
# <qrcodegen/qrcodegen.hpp>.
dep_qrcodegen() {
    local src build version
    src=$(source_dir qr-code-generator)/cpp
    build=$(fresh_build qrcodegen)
    $TARGET-g++-posix -std=c++17 -O2 -c "$src/qrcodegen.cpp" -o "$build/qrcodegen.o"
    $TARGET-ar rcs "$build/libqrcodegencpp.a" "$build/qrcodegen.o"
    mkdir -p "$WIN/include/qrcodegen" "$WIN/lib/pkgconfig"
    cp "$build/libqrcodegencpp.a" "$WIN/lib/"
    cp "$src/qrcodegen.hpp" "$WIN/include/qrcodegen/"
    version=$(version_of qr-code-generator)
    cat >"$WIN/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$WIN
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: qrcodegencpp
Description: QR Code generator library in C++
Version: ${version%%-*}
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}/qrcodegen -I\${includedir}
EOF
}

# The Windows Credential Store back end.
dep_qtkeychain() {
    local build
    build=$(fresh_build qtkeychain)
    logged "$build/configure.log" "$WIN/bin/qt-cmake" -S "$(source_dir qtkeychain)" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$WIN" \
        -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF -DBUILD_SHARED_LIBS=ON \
        -DUSE_CREDENTIAL_STORE=ON
    cmake_install "$build"
}

dep_qcoro() {
    local build
    build=$(fresh_build qcoro)
    logged "$build/configure.log" "$WIN/bin/qt-cmake" -S "$(source_dir qcoro)" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$WIN" \
        -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
        -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTQUICK=OFF \
        -DQCORO_WITH_QTTEST=OFF
    cmake_install "$build"
}

# --- The media stack: libass (which mpv cannot do without) and its text libraries, ffmpeg, mpv.

MESON_CROSS=$WORK/meson-cross.ini
write_meson_cross() {
    mkdir -p "$WORK"
    cat >"$MESON_CROSS" <<EOF
[binaries]
c = '$TARGET-gcc-posix'
cpp = '$TARGET-g++-posix'
ar = '$TARGET-ar'
strip = '$TARGET-strip'
windres = '$TARGET-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$WIN/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

meson_install() {
    local name=$1 package=$2 build
    shift 2
    build=$(fresh_build "$name")
    write_meson_cross
    logged "$build/configure.log" env PKG_CONFIG_LIBDIR="$WIN/lib/pkgconfig" meson setup "$build" "$(source_dir "$package")" --cross-file "$MESON_CROSS" \
        --prefix "$WIN" --libdir lib --buildtype release --default-library shared "$@"
    logged "$build/build.log" ninja -C "$build" -j"$JOBS"
    logged "$build/install.log" ninja -C "$build" install
}

dep_freetype() {
    local build
    build=$(fresh_build freetype)
    logged "$build/configure.log" cmake -S "$(source_dir freetype)" -B "$build" "${CMAKE_CROSS[@]}" -DBUILD_SHARED_LIBS=ON \
        -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON \
        -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$WIN/lib/libz.a" -DZLIB_INCLUDE_DIR="$WIN/include"
    cmake_install "$build"
}

dep_fribidi() { meson_install fribidi fribidi -Ddocs=false; }

dep_harfbuzz() {
    meson_install harfbuzz harfbuzz -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dicu=disabled \
        -Dfreetype=enabled -Dtests=disabled -Ddocs=disabled -Dintrospection=disabled -Dbenchmark=disabled \
        -Dchafa=disabled -Dgraphite=disabled -Dgdi=disabled -Ddirectwrite=disabled
}

dep_libass() {
    local build
    build=$(fresh_build libass)
    (
        cd "$build"
        logged configure.log env PKG_CONFIG_LIBDIR="$WIN/lib/pkgconfig" "$(source_dir libass)/configure" --host=$TARGET --prefix="$WIN" \
            --enable-shared --disable-static --disable-fontconfig --enable-directwrite --disable-require-system-font-provider \
            --disable-asm CC=$TARGET-gcc-posix
        logged build.log make -j"$JOBS"
        logged install.log make install
    )
}

# What IPTV brings: MPEG-2 video with AC-3/E-AC-3 (DVB), H.264/HEVC with AAC/MP3, over HLS and
# MPEG-TS or in MP4, from files or HTTP(S) with Schannel; D3D11/DXVA2 decoding where the GPU can.
FFMPEG_DECODERS="h264 hevc mpeg2video mpeg1video mpeg4 aac aac_latm ac3 eac3 mp2 mp3 mp3float opus vorbis flac
    pcm_s16le dvbsub dvdsub ass ssa subrip webvtt mov_text png mjpeg"
dep_ffmpeg() {
    local build option options=()
    build=$(fresh_build ffmpeg)
    for option in $FFMPEG_DECODERS; do options+=(--enable-decoder="$option"); done
    for option in h264 hevc mpegvideo mpeg4video aac aac_latm ac3 mpegaudio opus vorbis flac dvbsub png mjpeg; do
        options+=(--enable-parser="$option")
    done
    for option in hls mpegts mpegtsraw mov aac ac3 eac3 mp3 h264 hevc mpegps mpegvideo flac ogg matroska wav webvtt \
        ass srt concat image2 data; do
        options+=(--enable-demuxer="$option")
    done
    for option in file http https tcp tls crypto hls data pipe httpproxy; do options+=(--enable-protocol="$option"); done
    for option in h264_d3d11va h264_d3d11va2 h264_dxva2 hevc_d3d11va hevc_d3d11va2 hevc_dxva2 mpeg2_d3d11va \
        mpeg2_d3d11va2 mpeg2_dxva2; do
        options+=(--enable-hwaccel="$option")
    done
    (
        cd "$build"
        logged configure.log "$(source_dir ffmpeg)/configure" --prefix="$WIN" --target-os=mingw32 --arch=x86_64 \
            --cross-prefix=$TARGET- --cc=$TARGET-gcc-posix --cxx=$TARGET-g++-posix --pkg-config=pkg-config \
            --enable-shared --disable-static --disable-programs --disable-doc --disable-debug \
            --disable-everything --disable-autodetect --enable-w32threads --enable-schannel \
            --enable-d3d11va --enable-dxva2 --enable-zlib --enable-network \
            --enable-swscale --enable-swresample --enable-avfilter \
            --enable-filter=scale,format,aresample,aformat,anull,null,volume,atempo,hflip,vflip,transpose,rotate \
            --extra-cflags="-I$WIN/include" --extra-ldflags="-L$WIN/lib" "${options[@]}"
        logged build.log make -j"$JOBS"
        logged install.log make install
    )
}

dep_mpv() {
    meson_install mpv mpv -Dlibmpv=true -Dcplayer=false -Dauto_features=disabled -Dlua=disabled \
        -Djavascript=disabled -Dgl=enabled -Dgl-win32=enabled -Dgl-dxinterop=enabled -Ddirect3d=enabled \
        -Dd3d-hwaccel=enabled -Dwasapi=enabled -Diconv=disabled -Dzlib=enabled
}
