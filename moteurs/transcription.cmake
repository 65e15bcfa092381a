# Transcription calls over the speech library, and the model-file check.
add_library(moteurs_transcription STATIC ${CMAKE_CURRENT_LIST_DIR}/transcription.cpp)
target_include_directories(moteurs_transcription PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_transcription PUBLIC transcribe noyau PRIVATE OpenSSL::Crypto)
quillora_cible(moteurs_transcription)

quillora_tests(moteurs_transcription_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/transcription_test.cpp
  LIBS moteurs_transcription transcribe_fixtures)
