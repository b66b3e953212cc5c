#!/usr/bin/env bash
# Builds the launcher for 64-bit Windows on Debian, runs every test program
# under Wine and writes dist/torva-launcher-windows-x64.zip.
#
#   bash scripts/build-windows.sh            everything
#   bash scripts/build-windows.sh --no-tests the zip without running the tests
#   bash scripts/build-windows.sh --check    compile every Windows code path
#                                            (tests included) against Qt's
#                                            headers only
#   bash scripts/build-windows.sh --tests-if-cached
#                                            everything where Qt for Windows is
#                                            already in the cache, else --check;
#                                            says which and why (CI)
#
# Qt for Windows is built once from Debian's own qt6-base source, with
# Debian's installed Qt as the host Qt, and SDL 2 from Debian's own libsdl2
# source, into a cache that later runs reuse:
# $TORVA_WINDOWS_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/torva-launcher/windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=build-resume.sh
. "$root/scripts/build-resume.sh"
mode=all
case "${1:-}" in
    "") ;;
    --no-tests) mode=no-tests ;;
    --check) mode=check ;;
    --tests-if-cached) mode=if-cached ;;
    -h|--help) sed -n '2,17{s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    *) echo "Unknown option: $1 (see --help)" >&2; exit 2 ;;
esac

cache="${TORVA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torva-launcher/windows}"
build="$root/build-windows"
jobs="$(nproc)"
mingw=x86_64-w64-mingw32

started=$SECONDS
stage_name=""
stage_start=0
stage() {
    stage_end
    stage_name="$1"
    stage_start=$SECONDS
    echo "== $stage_name ($(date +%H:%M:%S))"
}
stage_end() {
    if [ -n "$stage_name" ]; then
        local s=$((SECONDS - stage_start))
        printf '   %s: %dm %02ds\n' "$stage_name" $((s / 60)) $((s % 60))
        timings+=("$(printf '%-34s %3dm %02ds' "$stage_name" $((s / 60)) $((s % 60)))")
    fi
    stage_name=""
}
timings=()

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null 2>&1; then
        sudo "$@"
    else
        echo "This step needs root: $*" >&2
        exit 1
    fi
}

# --- packages -------------------------------------------------------------
stage "packages"
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools xz-utils)
run_packages=(wine wine64 zip xvfb xauth)
case "$mode" in
    all|no-tests) windows_packages+=("${run_packages[@]}") ;;
esac
"$root/scripts/install-deps.sh" "${windows_packages[@]}"

qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
qt_upstream="${qt_version%%+*}"
qt_upstream="${qt_upstream#*:}"

# Everything that decides what the Qt build is goes into its cache key.
qt_configure=(
    -qt-host-path /usr -xplatform win32-g++ -release -shared
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-glib -no-zstd -no-pkg-config
    -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz -no-libjpeg -no-gif
    -no-feature-sql -no-feature-xml -no-feature-concurrent
    -no-feature-printsupport -no-feature-direct2d -no-feature-vulkan
    # Debian's tarball drops the wintab headers this feature needs.
    -no-feature-tabletevent
)
toolchain_src="$root/cmake/mingw-w64-x86_64.cmake"
qt_key="$( { echo "$qt_version"; printf '%s\n' "${qt_configure[@]}"; cat "$toolchain_src"; } \
           | sha256sum | cut -c1-12)"
qt_prefix="$cache/qt-$qt_upstream-mingw64-$qt_key"
# Qt's installed toolchain file names the one it was configured with: a copy
# in the cache stays valid whatever clone builds later.
toolchain="$cache/toolchain-$qt_key.cmake"

# SDL 2 reads the joysticks: the version of Debian's libsdl2-dev, built from
# Debian's source. Its joystick part needs its Windows video driver (the
# hidden window that DirectInput's devices are opened on).
sdl_version="$(dpkg-query -W -f='${Version}' libsdl2-dev)"
sdl_upstream="${sdl_version%%+*}"
sdl_upstream="${sdl_upstream#*:}"
sdl_configure=(-DCMAKE_BUILD_TYPE=Release -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF)
sdl_key="$( { echo "$sdl_version"; printf '%s\n' "${sdl_configure[@]}"; cat "$toolchain_src"; } \
            | sha256sum | cut -c1-12)"
sdl_prefix="$cache/sdl2-$sdl_upstream-mingw64-$sdl_key"

# --- sources ---------------------------------------------------------------
# Downloads a Debian source package's files into the cache once; prints the
# path of its orig tarball.
debian_source() {
    local package="$1" version="$2"
    local src="$cache/src/$package-$version"
    [ "$package" = qt6-base ] && src="$cache/src/$version"
    mkdir -p "$src"
    local tarball
    tarball="$(ls "$src"/"${package}"_*.orig.tar.* 2>/dev/null | head -n1 || true)"
    if [ -z "$tarball" ]; then
        if ! grep -rqsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
                /etc/apt/sources.list /etc/apt/sources.list.d/; then
            echo "No deb-src entry: adding one made from this machine's Debian entries" >&2
            add_deb_src >&2
            as_root apt-get update >&2
        fi
        (cd "$src" && apt-get source --download-only "$package=$version") >&2
        tarball="$(ls "$src"/"${package}"_*.orig.tar.*)"
    fi
    echo "$tarball"
}

# SDL's headers alone, for compiling the Windows sources without building SDL.
sdl_headers() {
    local dest="$1" tarball
    tarball="$(debian_source libsdl2 "$sdl_version")"
    rm -rf "$dest"
    mkdir -p "$dest"
    tar -xf "$tarball" -C "$dest" --strip-components=2 --wildcards '*/include/*'
}

# SDL for Windows, built once into the cache; a build that was stopped goes
# on where it stopped.
sdl_build() {
    [ -f "$sdl_prefix/.complete" ] && return 0
    local tarball source="$cache/sdl2-src" tree="$cache/sdl2-build"
    if tree_resumable "$tree" "$sdl_prefix" && [ -f "$source/CMakeLists.txt" ]; then
        echo "   resuming the stopped build in $tree"
    else
        tarball="$(debian_source libsdl2 "$sdl_version")"
        # The tree first: a source half unpacked is never taken for a whole one.
        rm -rf "$tree" "$source"
        : >"$tree.log"
        mkdir -p "$source"
        tar -xf "$tarball" -C "$source" --strip-components=1
    fi
    cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain_src" \
        -DCMAKE_INSTALL_PREFIX="$sdl_prefix" "${sdl_configure[@]}" >>"$tree.log" 2>&1 \
        && cmake --build "$tree" --parallel "$jobs" >>"$tree.log" 2>&1 \
        && cmake --install "$tree" >>"$tree.log" 2>&1 || {
        tail -n 40 "$tree.log" >&2
        echo "SDL's build failed: $tree.log" >&2
        exit 1
    }
    cp "$source/LICENSE.txt" "$sdl_prefix/LICENSE.txt"
    touch "$sdl_prefix/.complete"
    rm -rf "$source" "$tree"
}

# --- Qt's source ----------------------------------------------------------
# Unpacks Qt's source into the given folder, downloading it once.
qt_source() {
    local dest="$1"
    local tarball
    tarball="$(debian_source qt6-base "$qt_version")"
    rm -rf "$dest"
    mkdir -p "$dest"
    tar -xf "$tarball" -C "$dest" --strip-components=1
    # With direct2d off, the windows platform plugin still refers to the
    # DirectWrite font database, which only the direct2d feature builds.
    local plugin="$dest/src/plugins/platforms/windows/qwindowsintegration.cpp"
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$plugin"
    if [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$plugin")" -ne 2 ]; then
        echo "$plugin: the DirectWrite lines are not as expected; cannot patch" >&2
        exit 1
    fi
}

# A deb-src entry for each of this machine's Debian deb entries, in a file of
# its own; no mirror is named here.
add_deb_src() {
    local out
    if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
        out=/etc/apt/sources.list.d/torva-deb-src.sources
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ && /(^|\n)URIs:[^\n]*debian/ {
                 sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' \
            /etc/apt/sources.list.d/*.sources | as_root tee "$out" >/dev/null
    else
        out=/etc/apt/sources.list.d/torva-deb-src.list
        sed -n '/debian/s/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list \
            | as_root tee "$out" >/dev/null
    fi
    if ! [ -s "$out" ]; then
        echo "Found no Debian deb entry to make a deb-src entry from: add one by hand" >&2
        exit 1
    fi
    echo "   wrote $out"
}

# Configures the Qt source in $1 into the build tree $2.
qt_configure_tree() {
    local source="$1" tree="$2"
    shift 2
    mkdir -p "$(dirname "$toolchain")"
    cp "$toolchain_src" "$toolchain"
    rm -rf "$tree"
    mkdir -p "$tree"
    (cd "$tree" && "$source/configure" "$@" "${qt_configure[@]}" -- -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$tree.configure.log" 2>&1 || {
        tail -n 40 "$tree.configure.log" >&2
        echo "Qt's configure failed: $tree.configure.log" >&2
        exit 1
    }
}

# The converter of the pictures runs at build time, so it is built for
# this machine.
host_tools() {
    cmake -S "$root" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DTORVA_BENCH=OFF -DTORVA_SANITIZE=OFF >/dev/null
    cmake --build "$build/host" --target torva_raw_pixels >/dev/null
}

configure_project() {
    local qt="$1" out="$2"
    shift 2
    "$qt/bin/qt-cmake" -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVA_SDL2_HEADERS= \
        -DBUILD_TESTING=ON -DTORVA_BENCH=OFF -DTORVA_SANITIZE=OFF \
        -DTORVA_HOST_RAW_PIXELS="$build/host/launcher/torva_raw_pixels" "$@" >/dev/null
}

if [ "$mode" = if-cached ]; then
    # Qt's build takes hours on a busy machine, more than a CI run has: the
    # Windows tests run where an earlier build left it in the cache.
    if [ -f "$qt_prefix/.complete" ]; then
        echo "Windows: Qt $qt_upstream for Windows is in the cache ($qt_prefix):" \
             "building launcher.exe and running every test program under Wine"
        mode=all
        "$root/scripts/install-deps.sh" "${run_packages[@]}"
    else
        echo "Windows: Qt $qt_upstream for Windows is not in the cache (no $qt_prefix/.complete; its first" \
             "build takes one to two hours, run bash scripts/build-windows.sh once): compiling every source" \
             "for Windows only (--check)"
        mode=check
    fi
fi

if [ "$mode" = check ]; then
    # Qt's configure alone gives its headers and CMake packages: every
    # source file is compiled for Windows, nothing is linked.
    check="$build/check"
    stage "Qt's source (apt-get source qt6-base)"
    qt_source "$check/qtbase-src"
    stage "Qt configure (headers only)"
    qt_configure_tree "$check/qtbase-src" "$check/qt" -prefix "$check/qt-unused"
    # The libraries are not built: placeholders stand for them where the
    # build graph names them, since only the compiler's steps are run.
    stage "SDL's headers (apt-get source libsdl2)"
    sdl_headers "$check/sdl2-include"
    stage "compile every source for Windows"
    host_tools
    configure_project "$check/qt" "$check/project" -DTORVA_SDL2_HEADERS="$check/sdl2-include"
    grep -oh "$check/qt/[^ :|]*\\.a" "$check/project"/build.ninja "$check/project"/CMakeFiles/*.ninja 2>/dev/null \
        | sort -u | while read -r lib; do mkdir -p "$(dirname "$lib")"; [ -e "$lib" ] || : >"$lib"; done
    mapfile -t objects < <(ninja -C "$check/project" -t targets all | sed -n 's/^\([^:]*\.obj\): .*/\1/p')
    ninja -C "$check/project" -k 0 -j "$jobs" "${objects[@]}"
    stage_end
    echo "Compiled ${#objects[@]} object files for Windows with no error (in $((SECONDS - started)) s)"
    exit 0
fi

stage_end
if [ -f "$qt_prefix/.complete" ]; then
    echo "== Qt $qt_upstream for Windows: cached in $qt_prefix"
else
    # A build stopped with the same configure inputs (its prefix names the
    # key) goes on where it stopped; the patched file shows that its source
    # was unpacked to the end.
    plugin="$cache/qtbase-src/src/plugins/platforms/windows/qwindowsintegration.cpp"
    if tree_resumable "$cache/qt-build" "$qt_prefix" \
        && [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' "$plugin" 2>/dev/null)" = 2 ]; then
        echo "== Qt: resuming the stopped build in $cache/qt-build (configure inputs unchanged: $qt_key)"
    else
        # The tree first: a source half unpacked is never taken for a whole one.
        rm -rf "$cache/qt-build"
        stage "Qt's source (apt-get source qt6-base)"
        qt_source "$cache/qtbase-src"
        stage "Qt configure"
        qt_configure_tree "$cache/qtbase-src" "$cache/qt-build" -prefix "$qt_prefix"
    fi
    stage "Qt build (about 25 minutes on 2 cores)"
    # Progress as a line a minute rather than thousands of lines.
    (cmake --build "$cache/qt-build" --parallel "$jobs" >"$cache/qt-build.log" 2>&1; echo $? >"$cache/qt-build.rc") &
    qt_pid=$!
    while kill -0 "$qt_pid" 2>/dev/null; do
        sleep 60 &
        wait $! || true
        progress="$(grep -o '^\[[0-9]*/[0-9]*\]' "$cache/qt-build.log" | tail -n1 || true)"
        [ -n "$progress" ] && echo "   $progress"
    done
    if [ "$(cat "$cache/qt-build.rc")" != 0 ]; then
        tail -n 40 "$cache/qt-build.log" >&2
        echo "Qt's build failed: $cache/qt-build.log" >&2
        exit 1
    fi
    stage "Qt install"
    rm -rf "$qt_prefix"
    cmake --install "$cache/qt-build" >/dev/null
    touch "$qt_prefix/.complete"
    rm -rf "$cache/qt-build" "$cache/qtbase-src"
fi
stage_end

# The folders of the DLLs that the programs need: Qt's and the MinGW runtime's.
runtime_dlls=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
runtime_dll() { "$mingw-g++-posix" -print-file-name="$1"; }
dll_folders="$qt_prefix/bin"
for dll in "${runtime_dlls[@]}"; do
    dll_folders+=":$(dirname "$(runtime_dll "$dll")")"
done
# Two checkouts testing at once each need a prefix (and wineserver) of their own.
wine_prefix="${TORVA_WINE_PREFIX:-$cache/wine-prefix}"

if [ -f "$sdl_prefix/.complete" ]; then
    echo "== SDL $sdl_upstream for Windows: cached in $sdl_prefix"
else
    stage "SDL for Windows (apt-get source libsdl2; a few minutes)"
    sdl_build
    stage_end
fi
dll_folders+=":$sdl_prefix/bin"

stage "launcher and tests for Windows"
host_tools
configure_project "$qt_prefix" "$build/project" -DSDL2_DIR="$sdl_prefix/lib/cmake/SDL2" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/wine-run.sh;$wine_prefix;$dll_folders"
cmake --build "$build/project" --parallel "$jobs"

if [ "$mode" = all ]; then
    if ! [ -f "$wine_prefix/.complete" ]; then
        stage "Wine prefix (once)"
        rm -rf "$wine_prefix"
        WINEPREFIX="$wine_prefix" WINEDEBUG=-all wineboot -i >/dev/null 2>&1
        WINEPREFIX="$wine_prefix" wineserver -w
        touch "$wine_prefix/.complete"
    fi
    stage "tests under Wine"
    # A joystick for Wine's session, so that the test of a joystick held
    # only while the Input page shows has one (tst_joystick_exclusive): an
    # SDL virtual joystick that a library preloaded into the session's first
    # programs attaches inside Wine's device process.
    pads="$build/wine-pads"
    mkdir -p "$pads"
    echo 'TORVA test stick|1234|0001|stick|2|12|1' >"$pads/pads.txt"
    g++ -O2 -shared -fPIC -o "$pads/libwine_pads.so" "$root/tests/wine_pads.cpp" \
        $(pkg-config --cflags sdl2) -ldl -pthread
    # The windows platform's own test needs an X display for Wine. Wine's
    # server and its system programs, started by the first Wine program,
    # live on after it and hold its outputs: started here on that display,
    # they are not ctest's, so no test waits on them to its timeout.
    tests_ok=true
    WINEPREFIX="$wine_prefix" PADS="$pads" xvfb-run -a -s "-noreset -screen 0 1280x1024x24" bash -c '
        wineserver -p </dev/null >/dev/null 2>&1
        LD_PRELOAD="$PADS/libwine_pads.so" TORVA_PADS="$PADS" WINEDEBUG=-all wine cmd /c exit </dev/null >/dev/null 2>&1 || true
        exec "$@"' run-tests \
        ctest --test-dir "$build/project" --output-on-failure --no-tests=error -j "$jobs" \
        | tee "$build/tests.log" || tests_ok=false
    WINEPREFIX="$wine_prefix" wineserver -k 2>/dev/null || true
fi

stage "zip"
dist="$root/dist"
zip_name=torva-launcher-windows-x64.zip
content="$build/zip"
rm -rf "$content"
mkdir -p "$content/platforms" "$content/styles" "$content/licences/qt-third-party" "$dist"
cp "$build/project/launcher.exe" "$build/project/TorvaSans-OFL.txt" "$content/"
# The launcher's own licence (MIT), named as its own: the zip is unpacked
# into the game's folder, whose own LICENSE.txt it must not replace.
cp "$root/LICENSE" "$content/licences/TORVA-Launcher-LICENSE.txt"
for dll in Qt6Core Qt6Gui Qt6Network Qt6Widgets; do
    cp "$qt_prefix/bin/$dll.dll" "$content/"
done
for dll in "${runtime_dlls[@]}"; do
    cp "$(runtime_dll "$dll")" "$content/"
done
# SDL, loaded when the Input page first shows a joystick player; zlib licence.
cp "$sdl_prefix/bin/SDL2.dll" "$content/"
cp "$sdl_prefix/LICENSE.txt" "$content/licences/SDL2-LICENSE.txt"
cp "$qt_prefix/plugins/platforms/qwindows.dll" "$content/platforms/"
cp "$qt_prefix/plugins/styles/qwindowsvistastyle.dll" "$content/styles/"
find "$content" -name '*.exe' -o -name '*.dll' | xargs "$mingw-strip" --strip-unneeded

# The licences: Qt's (LGPL 3, which builds on the GPL 3), those of the code
# that Qt carries inside its DLLs, and the MinGW runtime's.
licences="$build/licences-src"
rm -rf "$licences"
mkdir -p "$licences"
tar -xf "$(ls "$cache/src/$qt_version"/qt6-base_*.orig.tar.*)" -C "$licences" --strip-components=1 \
    --wildcards '*/LICENSES/*' '*/src/3rdparty/*'
cp "$licences/LICENSES/LGPL-3.0-only.txt" "$licences/LICENSES/GPL-3.0-only.txt" "$content/licences/"
for part in zlib pcre2 libpng freetype harfbuzz-ng double-conversion md4c sha3 rfc6234 blake2 easing tinycbor icc; do
    sed -n 's/.*"LicenseFile": *"\([^"]*\)".*/\1/p' "$licences/src/3rdparty/$part/qt_attribution.json" |
        while read -r file; do
            cp "$licences/src/3rdparty/$part/$file" "$content/licences/qt-third-party/$part-$file"
        done
done
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$content/licences/mingw-gcc-runtime-copyright.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$content/licences/mingw-w64-runtime-copyright.txt"
rm -f "$dist/$zip_name"
(cd "$content" && zip -q -r -X "$dist/$zip_name" .)
stage_end

echo
echo "Times:"
printf '   %s\n' "${timings[@]}"
printf '   %-34s %3dm %02ds\n' "all" $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
echo "Zip: $dist/$zip_name ($(du -k "$dist/$zip_name" | cut -f1) KiB, unpacked $(du -sk "$content" | cut -f1) KiB)"
if [ "$mode" = all ]; then
    grep -E 'tests passed|tests failed' "$build/tests.log" || true
    if ! $tests_ok; then
        echo "Some tests failed under Wine: $build/tests.log" >&2
        exit 1
    fi
fi
