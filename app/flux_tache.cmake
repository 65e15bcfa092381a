# The end of a dictation: the job from the recording to the pasted text, the
# drafting step, the paste and its check, the re-paste of the last dictation.
add_library(app_flux_tache STATIC
  ${CMAKE_CURRENT_LIST_DIR}/redaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/collage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recoller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_flux.cpp)
target_include_directories(app_flux_tache PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_flux_tache PUBLIC app_coeur noyau moteurs_redaction moteurs_presse_papiers
  moteurs_aide moteurs_transcription plateforme_processus plateforme_presse_papiers)
quillora_cible(app_flux_tache)

quillora_tests(app_flux_tache_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/redaction_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/collage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/recoller_test.cpp
  LIBS app_flux_tache)
