#!/usr/bin/env bash
# Set-up, build, install and test on Debian 12.
#   scripts/build.sh install   install the build dependencies, build in Release, install the plug-in
#   scripts/build.sh test      install the build dependencies, build everything, run the whole test suite
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUERNFELD_BUILD_DIR:-$here/build}"
jobs="${QUERNFELD_JOBS:-16}"

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source libfftw3-dev libexpat1-dev libcurl4-gnutls-dev libpng-dev libjpeg-dev ca-certificates
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth openbox fonts-dejavu-core libxtst-dev
)

install_dependencies() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    # sudo resets the environment, so DEBIAN_FRONTEND goes through env on the far side of it.
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

configure() {
    cmake -S "$here" -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
}

case "${1:-}" in
    install)
        install_dependencies
        configure
        cmake --build "$build" -j "$jobs" --target QuernfeldReverb_VST3 QuernfeldReverb_Standalone
        artefacts="$build/QuernfeldReverb_artefacts/Release"
        mkdir -p "$HOME/.vst3" "$HOME/.local/bin"
        rm -rf "$HOME/.vst3/Quernfeld Reverb.vst3"
        cp -r "$artefacts/VST3/Quernfeld Reverb.vst3" "$HOME/.vst3/"
        install -m 755 "$artefacts/Standalone/Quernfeld Reverb" "$HOME/.local/bin/quernfeld-reverb"
        echo "Installed $HOME/.vst3/Quernfeld Reverb.vst3 and $HOME/.local/bin/quernfeld-reverb"
        ;;
    test)
        install_dependencies
        configure
        cmake --build "$build" -j "$jobs"
        ctest --test-dir "$build" --output-on-failure -j "$jobs"
        ;;
    *)
        echo "usage: $0 install|test" >&2
        exit 2
        ;;
esac
