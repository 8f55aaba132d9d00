#!/bin/sh
# Builds vkcube for the display of kernel mode setting from Debian's vulkan-tools source package, of the version that
# is installed, runs 300 frames of it on the simulator's stand-in display with the validation layer, and compares the
# 300th frame (frame_299.tga) with frame_299.png beside this script.
#
#   tools/vkcube/run.sh BUILD_DIR [--update]
#
# BUILD_DIR is the driver's build tree. With --update the frame becomes the reference. Fails when the source cannot be
# fetched or built, when vkcube fails or the validation layer says anything, or when the frame differs. The work lies
# in a new folder under /tmp, which is removed unless the frame differs.
set -eu

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [--update]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
update=${2:-}
manifest=$build/share/vulkan/icd.d/quor_icd.json
[ -f "$manifest" ] || { echo "no driver manifest at $manifest" >&2; exit 1; }

work=$(mktemp -d /tmp/vkcube.XXXXXX)
version=$(dpkg-query -W -f '${Version}' vulkan-tools)

# The source package through apt, from a list of source archives of this run's own.
mkdir -p "$work/apt/lists/partial"
awk '/^URIs:/ && !archive { archive = $2 } /^Suites:/ && !suite { suite = $2 }
     END { print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " archive " " suite " main" }' \
  /etc/apt/sources.list.d/debian.sources > "$work/apt/sources.list"
apt_options="-o Dir::Etc::SourceList=$work/apt/sources.list -o Dir::Etc::SourceParts=/dev/null \
  -o Dir::State::Lists=$work/apt/lists -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get -q $apt_options update > "$work/apt.log"
# shellcheck disable=SC2086
(cd "$work" && apt-get -q $apt_options source --download-only "vulkan-tools=$version" >> "$work/apt.log" 2>&1)
mkdir "$work/source"
tar -xJf "$work"/vulkan-tools_*.orig.tar.xz -C "$work/source" --strip-components=1

# As Debian builds it, with the installed glslang; the cube only, for the display.
cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGLSLANG_INSTALL_DIR=/usr/bin \
  -DBUILD_VULKANINFO=OFF -DBUILD_ICD=OFF -DBUILD_WERROR=OFF -DCUBE_WSI_SELECTION=DISPLAY \
  -DBUILD_WSI_XCB_SUPPORT=OFF -DBUILD_WSI_XLIB_SUPPORT=OFF -DBUILD_WSI_WAYLAND_SUPPORT=OFF \
  -DBUILD_WSI_DIRECTFB_SUPPORT=OFF > "$work/configure.log"
cmake --build "$work/build" --target vkcube > "$work/build.log"

# --validate turns the validation layer on and prints whatever it reports: the only line must be the device's.
mkdir "$work/frames"
(cd "$work/frames" && env VK_DRIVER_FILES="$manifest" QUOR_SAVE_FRAMES_TO_FILE=1 \
  "$work/build/cube/vkcube" --validate --c 300 > "$work/vkcube.log" 2>&1)
if grep -v '^Selected GPU [0-9]*: ' "$work/vkcube.log"; then
  echo "vkcube said more than which device it chose ($work/vkcube.log)" >&2
  exit 1
fi

if [ "$update" = --update ]; then
  python3 "$here/frame.py" write "$work/frames/frame_299.tga" "$here/frame_299.png"
elif ! python3 "$here/frame.py" compare "$work/frames/frame_299.tga" "$here/frame_299.png"; then
  find "$work/frames" -name 'frame_*.tga' ! -name frame_299.tga -delete
  echo "the frame is $work/frames/frame_299.tga" >&2
  exit 1
fi
rm -rf "$work"
