# Debian 12 packages only (scripts/install-deps.sh installs them); nothing is downloaded here.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
# The Linux backend's own: bundles' Info (libplist) and the session bus (sd-bus). libuuid is a
# library of its own only here; elsewhere (macOS) its functions are part of the C library.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
  pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  # The Services client tells audio files apart and orders names as the desktop does (GIO's
  # content types over the shared MIME database, GLib's file-name collation).
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()
# The converter's settings file (GKeyFile) and its preferences window (GTK 4, libadwaita).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(ADWAITA REQUIRED IMPORTED_TARGET libadwaita-1 gtk4)
# The converter's prober reads its inputs' headers with ffmpeg's own libraries.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
find_package(benchmark REQUIRED)
# The converter measures loudness (EBU R128) and writes ReplayGain tags into its outputs.
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
# Encoding one file in parts drives LAME itself (converter/split/), for its bit reservoir.
pkg_check_modules(MP3LAME REQUIRED IMPORTED_TARGET lame)
