#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Idempotent and quick when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache mold pkg-config clang clang-format libclang-rt-14-dev
  # libraries
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev
  libboost-serialization-dev libboost-date-time-dev libboost-regex-dev
  libpoco-dev libssl-dev libsqlite3-dev rapidjson-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  # motion analysis: MOG2 and the frontal-face cascade
  libopencv-dev opencv-data
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sqlite3 curl openssl python3 procps time libjpeg-turbo-progs apache2-utils
  # locales whose decimal mark is a comma, for the tests of numbers in requests
  locales
  # GStreamer's RTP depayloaders as the peer of the depacketiser benchmark
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  # RTSP camera for the end-to-end tests (tests/peers/rtsp_gst_camera.py)
  gir1.2-gst-rtsp-server-1.0 python3-gi gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  # camera discovery (Bonjour through Avahi's client library) and its tests
  libavahi-client-dev avahi-daemon avahi-utils dbus iproute2
  # the viewer: Qt 6 Widgets (Core, Network, Widgets, Test), audio through
  # Qt Multimedia; windows are tested under Xvfb with a font that renders text
  qt6-base-dev qt6-multimedia-dev xvfb xauth fonts-dejavu-core
  # mail and FTP servers for the notification tests (tests/peers/smtp_peer.py, ftp_peer.py)
  python3-aiosmtpd python3-pyftpdlib
  # the web pages are checked in a headless browser
  chromium
  # the viewer's saved passwords in the desktop's Secret Service, tested
  # against GNOME Keyring on a private D-Bus session
  libsecret-1-dev gnome-keyring dbus-bin dbus-daemon
  # peers of the components the service builds but never starts: a UPnP and
  # NAT-PMP gateway with its reference clients, a STUN server, a web server
  # in front of FastCGI and a raw FastCGI client
  miniupnpd-nftables miniupnpc natpmpc coturn nginx-light libfcgi-bin
  # the nftables table miniupnpd writes its port mappings into (port-mapping tests)
  nftables
  # gst-launch-1.0, a player of the RTSP server's end-to-end tests
  gstreamer1.0-tools
  libnice-dev
  # time zones for the timeline tests in a zone with daylight-saving changes
  tzdata
  libplist-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The locales the number tests run the viewer and its recorder under.
make_test_locales() {
  for name in de_DE fr_FR; do
    if ! locale -a 2>/dev/null | grep -qi "^${name}\.utf-\?8$"; then
      echo "setup: generating the locale ${name}.UTF-8"
      $SUDO localedef -i "$name" -f UTF-8 "${name}.UTF-8"
    fi
  done
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  make_test_locales
  exit 0
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
make_test_locales
