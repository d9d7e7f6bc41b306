# The project's part of the Windows build, against the dependency prefix $WIN (and the host
# tools in $HOSTQT): the application library, Zentavo.exe with the host's tests, the package
# folder, its zip and its installer. Incremental: only what changed is rebuilt. Sourced by
# scripts/windows/build.

APP_BUILD=$BUILD_WINDOWS/app
HOST_BUILD=$BUILD_WINDOWS/host
PACKAGE=$BUILD_WINDOWS/package/Zentavo

# The application library: the player's subsystems and their QML, built by the project's own
# CMake with Qt for Windows; no tests, no service (those stay Linux programs).
build_app() {
    export PKG_CONFIG_LIBDIR=$WIN/lib/pkgconfig
    if [ ! -f "$APP_BUILD/build.ninja" ]; then
        mkdir -p "$APP_BUILD"
        logged "$APP_BUILD/configure.log" "$WIN/bin/qt-cmake" -S "$ROOT" -B "$APP_BUILD" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DQT_CHAINLOAD_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
            -DCMAKE_FIND_ROOT_PATH="$WIN" -DZENTAVO_BUILD_TESTS=OFF -DZENTAVO_BUILD_SERVICE=OFF
    fi
    logged "$APP_BUILD/build.log" cmake --build "$APP_BUILD" --target app -j"$JOBS"
}

project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$APP_BUILD/CMakeCache.txt"
}

# Zentavo.exe, and the stand-in engine with the host's own tests (scripts/windows/test runs them).
build_host() {
    if [ ! -f "$HOST_BUILD/build.ninja" ]; then
        mkdir -p "$HOST_BUILD"
        logged "$HOST_BUILD/configure.log" cmake -S "$ROOT/host/win32" -B "$HOST_BUILD" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
            -DZENTAVO_WIN32_TESTS=ON -DZENTAVO_VERSION="$(project_version)"
    fi
    logged "$HOST_BUILD/build.log" cmake --build "$HOST_BUILD" -j"$JOBS"
}

# The DLLs a Windows binary imports, by name.
imported_dlls() {
    $TARGET-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}

# Where a DLL of the prefix or of the MinGW runtime is, or nothing for a system DLL.
find_dll() {
    local name=$1 dir
    for dir in "$WIN/bin" $MINGW_RUNTIME_DIRS; do
        [ -f "$dir/$name" ] && { echo "$dir/$name"; return 0; }
    done
    return 0
}

# copy_dependencies DIR FILE...: copies into DIR every DLL the files need, and what those need.
copy_dependencies() {
    local dir=$1 queue=() file name found
    shift
    queue=("$@")
    while [ ${#queue[@]} -gt 0 ]; do
        file=${queue[0]}
        queue=("${queue[@]:1}")
        for name in $(imported_dlls "$file"); do
            [ -f "$dir/$name" ] && continue
            found=$(find_dll "$name")
            [ -n "$found" ] || continue
            cp "$found" "$dir/$name"
            queue+=("$dir/$name")
        done
    done
}

# The Qt plug-ins the player uses: the Windows platform, JPEG/GIF/ICO posters and logos,
# Schannel for HTTPS images, the network reachability back end.
QT_PLUGINS="platforms/qwindows.dll imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll
    tls/qschannelbackend.dll tls/qcertonlybackend.dll networkinformation/qnetworklistmanager.dll"

# The QML modules the player's views import, found by Qt's own scanner with their dependencies.
qml_modules() {
    "$HOSTQT/libexec/qmlimportscanner" -rootPath "$ROOT/app" -importPath "$WIN/qml" \
        | sed -n 's/^ *"path": "\(.*\)",\?$/\1/p' | sort -u
}

make_package() {
    local data=$PACKAGE/data assets=$PACKAGE/data/assets plugin module relative
    rm -rf "$PACKAGE"
    mkdir -p "$data" "$assets/plugins" "$assets/qml" "$assets/fonts"
    cp "$HOST_BUILD/deploy/Zentavo.exe" "$PACKAGE/"
    # MinGW names the library app.dll; the deployed layout calls it data\app.so.
    cp "$APP_BUILD/bin/app.dll" "$data/app.so"
    cp "$WIN/bin/libmpv-2.dll" "$data/"
    cat >"$PACKAGE/qt.conf" <<'EOF'
[Paths]
Prefix = data/assets
Plugins = plugins
QmlImports = qml
EOF
    for plugin in $QT_PLUGINS; do
        mkdir -p "$assets/plugins/$(dirname "$plugin")"
        cp "$WIN/plugins/$plugin" "$assets/plugins/$plugin"
    done
    for module in $(qml_modules); do
        case $module in "$WIN/qml/"*) ;; *) continue ;; esac
        relative=${module#"$WIN/qml/"}
        mkdir -p "$assets/qml/$relative"
        # The module's files, without the static libraries and the design-time metadata.
        find "$module" -maxdepth 1 -type f ! -name '*.a' ! -name '*.prl' ! -name '*.qmltypes' -exec cp {} "$assets/qml/$relative/" \;
    done
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf "$assets/fonts/"
    cp /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf "$assets/fonts/"

    MINGW_RUNTIME_DIRS="$(dirname "$($TARGET-g++-posix -print-file-name=libstdc++-6.dll)") /usr/$TARGET/lib"
    # The library's dependencies are looked up beside it, in data\.
    copy_dependencies "$data" "$data/app.so" "$data/libmpv-2.dll" \
        $(find "$assets/plugins" "$assets/qml" -name '*.dll')
    find "$PACKAGE" -name '*.dll' -o -name '*.so' -o -name '*.exe' | xargs $TARGET-strip --strip-unneeded
    echo "Package: $PACKAGE ($(du -sh "$PACKAGE" | cut -f1), $(find "$PACKAGE" -type f | wc -l) files)"
}

make_archives() {
    local version
    version=$(project_version)
    rm -f "$BUILD_WINDOWS"/Zentavo-*.zip "$BUILD_WINDOWS"/Zentavo-*-setup.exe
    (cd "$BUILD_WINDOWS/package" && zip -qr9 "$BUILD_WINDOWS/Zentavo-$version.zip" Zentavo)
    logged "$BUILD_WINDOWS/makensis.log" makensis -V2 -DVERSION="$version" -DPACKAGE="$PACKAGE" -DICON="$ROOT/host/win32/zentavo.ico" \
        -DOUTFILE="$BUILD_WINDOWS/Zentavo-$version-setup.exe" "$WINDOWS_SCRIPTS/installer.nsi"
    ls -l "$BUILD_WINDOWS/Zentavo-$version.zip" "$BUILD_WINDOWS/Zentavo-$version-setup.exe"
}
