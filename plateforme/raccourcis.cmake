# Global shortcuts: the shortcut texts (no toolkit) and the X11 key grabs.
add_library(plateforme_raccourcis_texte STATIC ${CMAKE_CURRENT_LIST_DIR}/raccourcis_texte.cpp)
target_include_directories(plateforme_raccourcis_texte PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_raccourcis_texte PUBLIC noyau)
quillora_cible(plateforme_raccourcis_texte)

