# Speech synthesis (espeak-ng), position independent: the helper takes it
# through its media module. The language of a text (CLD2) is a library of its
# own, so that what needs it maps no speech engine.
add_library(plateforme_synthese STATIC ${CMAKE_CURRENT_LIST_DIR}/synthese_espeak.cpp)
target_include_directories(plateforme_synthese PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_synthese PRIVATE PkgConfig::ESPEAK)
set_target_properties(plateforme_synthese PROPERTIES POSITION_INDEPENDENT_CODE ON)
quillora_cible(plateforme_synthese)

add_library(plateforme_langue STATIC ${CMAKE_CURRENT_LIST_DIR}/langue_cld2.cpp)
target_include_directories(plateforme_langue PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_langue PRIVATE Cld2)
quillora_cible(plateforme_langue)

quillora_tests(plateforme_synthese_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/synthese_test.cpp
  LIBS plateforme_synthese plateforme_langue aide_regles)
