# The sound server's input devices: PulseAudio, and a double.
add_library(plateforme_serveur_son STATIC
  ${CMAKE_CURRENT_LIST_DIR}/serveur_son_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serveur_son_double.cpp)
target_include_directories(plateforme_serveur_son PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_serveur_son PUBLIC noyau Threads::Threads PRIVATE PkgConfig::PULSE)
quillora_cible(plateforme_serveur_son)

# Against the session's sound server.
quillora_tests(plateforme_serveur_son_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/serveur_son_bureau_test.cpp
  LIBS plateforme_serveur_son
  BUREAU)
