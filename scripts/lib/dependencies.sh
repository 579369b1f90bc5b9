# Installs the Debian packages the project needs, once: only what is missing,
# non-interactively, as root or through sudo.

# liblo-dev: OSC remote control (src/entry/osc); liblo-tools: the tests send
# and watch OSC with its oscsend and oscdump.
# xvfb, xdotool, tesseract-ocr: the window's screenshots are taken under
# Xvfb and their alarm texts found on screen by OCR. qt6-translations-l10n:
# Qt's own texts (the open panel's buttons) in Chinese.
# sox: tests save stems again the way recorders and editors do
# (WAVE_FORMAT_EXTENSIBLE) and check that they play bit-exactly.
lumetra_packages=(
    cmake ninja-build pkg-config clang libclang-rt-14-dev g++
    libgtest-dev libbenchmark-dev
    qt6-base-dev nlohmann-json3-dev libssl-dev openssl
    libpipewire-0.3-dev pipewire pipewire-bin libspa-0.2-modules wireplumber dbus
    libltc-dev
    iproute2 nftables python3
    time
    sox
    liblo-dev liblo-tools
    qt6-declarative-dev qtkeychain-qt6-dev libsecret-1-0
    qml6-module-qtqml qml6-module-qtquick qml6-module-qtqml-workerscript
    qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-dialogs
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qt-labs-folderlistmodel
    fonts-noto-cjk gnome-keyring
    xvfb xdotool tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-tra
    qt6-translations-l10n
)

# Building and checking the Debian package (scripts/package, scripts/test-package):
# dpkg-shlibdeps and file for its Depends, and the validators of the desktop
# entry, the AppStream metadata and the manual pages (the service unit is
# checked with systemd-analyze where systemd is installed).
lumetra_package_tools=(
    dpkg-dev file desktop-file-utils appstream man-db groff-base
)

lumetra_install_dependencies() {
    local missing=()
    local package
    for package in "${lumetra_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Configures and builds one build tree: lumetra_build DIR [cmake options…] -- [targets…]
# With clang unless LUMETRA_CC and LUMETRA_CXX name other compilers (a tree
# keeps the compiler it was first configured with).
lumetra_build() {
    local dir=$1
    shift
    local options=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ "${1:-}" = "--" ] && shift
    cmake -S "$LUMETRA_ROOT" -B "$dir" -G Ninja \
        -DCMAKE_C_COMPILER="${LUMETRA_CC:-clang}" -DCMAKE_CXX_COMPILER="${LUMETRA_CXX:-clang++}" \
        "${options[@]}" >/dev/null
    cmake --build "$dir" -- "$@"
}
