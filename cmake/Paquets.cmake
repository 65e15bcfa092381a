# The system libraries of the project, found once for every module.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)

# pkg-config name -> imported target PkgConfig::<PREFIX>
foreach(paire
    "GTK;gtk+-3.0" "WEBKIT;webkit2gtk-4.1" "GLIB;glib-2.0" "GIO;gio-2.0" "GIOUNIX;gio-unix-2.0"
    "GOBJECT;gobject-2.0" "DBUSMENU;dbusmenu-glib-0.4" "X11;x11" "XTST;xtst" "XI;xi"
    "ATSPI;atspi-2" "PULSE;libpulse" "SECRET;libsecret-1" "ESPEAK;espeak-ng"
    "AVFORMAT;libavformat" "AVCODEC;libavcodec" "AVUTIL;libavutil" "SWRESAMPLE;libswresample"
    "CURL;libcurl" "SODIUM;libsodium" "ARCHIVE;libarchive"
    "BROTLIENC;libbrotlienc" "BROTLIDEC;libbrotlidec")
  list(GET paire 0 prefixe)
  list(GET paire 1 module_pc)
  pkg_check_modules(${prefixe} REQUIRED IMPORTED_TARGET ${module_pc})
endforeach()

# CLD2 ships no pkg-config file.
find_library(CLD2_BIBLIOTHEQUE cld2 REQUIRED)
add_library(Cld2 INTERFACE)
target_link_libraries(Cld2 INTERFACE ${CLD2_BIBLIOTHEQUE})

# An HTTPS server for the tests' local fakes (header-only).
find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)
