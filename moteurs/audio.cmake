# Microphone capture.
add_library(moteurs_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/audio.cpp)
target_include_directories(moteurs_audio PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_audio PUBLIC noyau moteurs_enregistrements plateforme_base plateforme_serveur_son)
quillora_cible(moteurs_audio)

quillora_tests(moteurs_audio_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/audio_test.cpp
  LIBS moteurs_audio)

# Against the session's sound server.
quillora_tests(moteurs_audio_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/audio_bureau_test.cpp
  LIBS moteurs_audio plateforme_processus
  BUREAU)
