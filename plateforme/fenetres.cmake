# The front window, windows by application identifier, activation (EWMH).
add_library(plateforme_fenetres STATIC ${CMAKE_CURRENT_LIST_DIR}/fenetres_x11.cpp)
target_include_directories(plateforme_fenetres PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_fenetres PRIVATE PkgConfig::X11 PkgConfig::GIOUNIX PkgConfig::GIO PkgConfig::GOBJECT PkgConfig::GLIB)
quillora_cible(plateforme_fenetres)
