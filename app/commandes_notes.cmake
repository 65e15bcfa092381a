# The settings page's commands on the history and on voice notes, with the
# publication of a note in a content style.
add_library(app_commandes_notes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commandes_historique.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandes_notes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/publication_note.cpp)
target_include_directories(app_commandes_notes PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_commandes_notes PUBLIC app_coeur app_flux_notes app_flux_tache
  moteurs_presse_papiers plateforme_presse_papiers plateforme_processus)
quillora_cible(app_commandes_notes)
target_link_libraries(app_bureau PUBLIC app_commandes_notes)

quillora_tests(app_commandes_notes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/commandes_notes_test.cpp
  LIBS app_commandes_notes)
