# The file-open dialog (GTK's file chooser).
add_library(plateforme_dialogue_fichier STATIC ${CMAKE_CURRENT_LIST_DIR}/dialogue_fichier_gtk.cpp)
target_include_directories(plateforme_dialogue_fichier PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_dialogue_fichier PRIVATE PkgConfig::GTK)
quillora_cible(plateforme_dialogue_fichier)
