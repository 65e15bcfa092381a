# Shell checks: the permission texts against the native-text list and the
# embedded page tables, and the audio-file dialog's answer path.
quillora_tests(app_textes_droits_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/textes_droits_test.cpp
  LIBS app_flux_tache app_coeur app_pages)
if(TARGET app_textes_droits_tests)
  target_compile_definitions(app_textes_droits_tests PRIVATE
    QUILLORA_NATIF="${CMAKE_SOURCE_DIR}/dist-fenetre/i18n/natif.txt"
    QUILLORA_SOURCES_APP="${CMAKE_SOURCE_DIR}/app")
endif()

quillora_tests(app_dialogue_fichier_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dialogue_fichier_test.cpp
  LIBS app_bureau app_flux_notes plateforme_sons app_pages)
