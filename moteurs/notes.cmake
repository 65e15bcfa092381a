# Voice-note files: recording, completion and WAV import on disk, the
# card's texts and the subtitles.
add_library(moteurs_notes STATIC ${CMAKE_CURRENT_LIST_DIR}/notes_disque.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notes_carte.cpp ${CMAKE_CURRENT_LIST_DIR}/notes_sous_titres.cpp ${CMAKE_CURRENT_LIST_DIR}/wav.cpp)
target_include_directories(moteurs_notes PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_notes PUBLIC moteurs_transcription noyau)
quillora_cible(moteurs_notes)
quillora_faux_positif_gcc12(restrict ${CMAKE_CURRENT_LIST_DIR}/notes_disque.cpp)

quillora_tests(moteurs_notes_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/notes_disque_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/notes_carte_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/notes_sous_titres_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/wav_test.cpp
  LIBS moteurs_notes transcribe_fixtures)
quillora_faux_positif_gcc12(restrict ${CMAKE_CURRENT_LIST_DIR}/tests/notes_disque_test.cpp)
