# Windows with web views: GTK 3 + WebKitGTK 4.1, pages from our own scheme.
add_library(plateforme_fenetres_web STATIC ${CMAKE_CURRENT_LIST_DIR}/fenetres_web_gtk.cpp)
target_include_directories(plateforme_fenetres_web PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_fenetres_web PUBLIC noyau plateforme_boucle plateforme_langues_session PkgConfig::GTK PkgConfig::WEBKIT)
quillora_cible(plateforme_fenetres_web)
