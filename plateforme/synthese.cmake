# Speech synthesis (espeak-ng) and the language of a text (CLD2).
add_library(plateforme_synthese STATIC
  ${CMAKE_CURRENT_LIST_DIR}/synthese_espeak.cpp
  ${CMAKE_CURRENT_LIST_DIR}/langue_cld2.cpp)
target_include_directories(plateforme_synthese PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_synthese PRIVATE PkgConfig::ESPEAK Cld2)
quillora_cible(plateforme_synthese)

quillora_tests(plateforme_synthese_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/synthese_test.cpp
  LIBS plateforme_synthese aide_regles)
