# The dictation session: mode actions, capture thread, cancellation.
add_library(app_flux_session STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dictee.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/annulation.cpp)
target_include_directories(app_flux_session PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_flux_session PUBLIC app_coeur moteurs_audio moteurs_transcription
  moteurs_aide)
quillora_cible(app_flux_session)

quillora_tests(app_flux_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/flux_session_test.cpp
  LIBS app_flux_session transcribe_fixtures)

# The real shortcut, sound server and clock, in the desktop session.
quillora_tests(app_flux_session_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/flux_session_bureau_test.cpp
  LIBS app_flux_session plateforme_raccourcis plateforme_boucle plateforme_processus PkgConfig::GTK
  BUREAU)
