# The accessibility tree (AT-SPI2) and the accessibility bus's state.
add_library(plateforme_accessibilite STATIC ${CMAKE_CURRENT_LIST_DIR}/accessibilite_atspi.cpp)
target_include_directories(plateforme_accessibilite PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_accessibilite PRIVATE PkgConfig::ATSPI PkgConfig::GIO PkgConfig::GOBJECT PkgConfig::GLIB)
quillora_cible(plateforme_accessibilite)
