# The clipboard as the end of a dictation uses it, and the paste check.
add_library(moteurs_depot_presse_papiers STATIC ${CMAKE_CURRENT_LIST_DIR}/depot_presse_papiers.cpp)
target_include_directories(moteurs_depot_presse_papiers PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_depot_presse_papiers PUBLIC noyau plateforme_base plateforme_presse_papiers)
quillora_cible(moteurs_depot_presse_papiers)

quillora_tests(moteurs_depot_presse_papiers_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/depot_presse_papiers_test.cpp
  LIBS moteurs_depot_presse_papiers)
