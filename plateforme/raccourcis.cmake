# Global shortcuts: the shortcut texts (no toolkit) and the X11 key grabs.
add_library(plateforme_raccourcis_texte STATIC ${CMAKE_CURRENT_LIST_DIR}/raccourcis_texte.cpp)
target_include_directories(plateforme_raccourcis_texte PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_raccourcis_texte PUBLIC noyau)
quillora_cible(plateforme_raccourcis_texte)
quillora_faux_positif_gcc12(restrict ${CMAKE_CURRENT_LIST_DIR}/raccourcis_texte.cpp)

add_library(plateforme_raccourcis STATIC ${CMAKE_CURRENT_LIST_DIR}/raccourcis_x11.cpp)
target_link_libraries(plateforme_raccourcis PUBLIC plateforme_raccourcis_texte plateforme_boucle
  PRIVATE PkgConfig::GTK PkgConfig::X11)
quillora_cible(plateforme_raccourcis)
# Tested through the running program (app/tests/essai_bureau.py).
