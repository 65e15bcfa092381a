# Reading aloud, voice notes with their export, and audio-file notes.
add_library(app_flux_notes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/liens_flux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lecture_voix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notes.cpp)
target_include_directories(app_flux_notes PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_flux_notes PUBLIC app_coeur moteurs_notes moteurs_audio moteurs_aide
  plateforme_processus plateforme_sons)
quillora_cible(app_flux_notes)

quillora_tests(app_flux_notes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lecture_voix_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/notes_test.cpp
  LIBS app_flux_notes)

quillora_tests(app_flux_notes_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/notes_bureau_test.cpp
  LIBS app_flux_notes
  BUREAU)
