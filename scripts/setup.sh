#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Safe to run again: it only
# calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-16 libclang-rt-16-dev lld-16
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev zlib1g-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libicu-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libsecret-1-dev libglib2.0-dev
  libcpp-httplib-dev libbrotli-dev libxml2-dev
  libgoogle-perftools-dev  # tcmalloc, the heap of every non-sanitizer build
  libcairo2-dev libpango1.0-dev poppler-utils  # note PDF export; pdfinfo/pdftotext in its tests
  libpng-dev libturbojpeg0-dev libheif-dev libgif-dev libwebp-dev libtiff-dev libarchive-dev
  librsvg2-dev  # the application's SVG artwork and the icon files built from it
  gnome-keyring dbus dbus-x11 openssl ca-certificates nodejs
  stress-ng  # the load under which the suite is checked not to flake (docs/architecture.md)
  libjs-katex fonts-katex fonts-dejavu-extra  # math and narrow faces on the screen page
  # The screen page's served fonts, which layout measures with too (HarfBuzz), and the icon theme
  # its system symbols are drawn from
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji libharfbuzz-dev adwaita-icon-theme
  chromium sqlite3  # the screen's browser test: the page in headless Chromium, the Notes store read back
  clang-format-16 universal-ctags python3  # the format and layout checks of the test suite
  llvm-16  # llvm-symbolizer, which scripts/test.sh gives the sanitizers for readable reports
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The protocol agent the tests start is a Node program on the public SDK; its packages come from
# the committed lock file.
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
agent_dir="$root_dir/src/testing/acp-agent"
if [ ! -d "$agent_dir/node_modules" ]; then
  (cd "$agent_dir" && npm ci --no-audit --no-fund >/dev/null)
fi
# The screen's browser test drives the system's Chromium with playwright-core (no browser is
# downloaded: it uses /usr/bin/chromium).
screen_test_dir="$root_dir/src/screen/browser-test"
if [ ! -d "$screen_test_dir/node_modules" ]; then
  (cd "$screen_test_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >/dev/null)
fi
