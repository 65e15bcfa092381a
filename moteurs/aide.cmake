# The client of the helper program.
add_library(moteurs_aide STATIC ${CMAKE_CURRENT_LIST_DIR}/client_aide.cpp)
target_include_directories(moteurs_aide PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_aide PUBLIC noyau moteurs_enregistrements plateforme_base
  plateforme_processus moteurs_depot_presse_papiers)
quillora_cible(moteurs_aide)

quillora_tests(moteurs_aide_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/client_aide_test.cpp
  LIBS moteurs_aide)

# The clipboard and the selection's fall-back in the desktop session.
quillora_tests(moteurs_aide_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/depot_presse_papiers_bureau_test.cpp
  LIBS moteurs_aide
  BUREAU)

# The client against the real helper program and a real window.
quillora_tests(moteurs_aide_reel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/client_aide_reel_test.cpp
  LIBS moteurs_aide
  BUREAU)
if(TARGET moteurs_aide_reel_tests)
  target_compile_definitions(moteurs_aide_reel_tests PRIVATE
    AIDE_REEL="$<TARGET_FILE:aide-merlodin>")
  add_dependencies(moteurs_aide_reel_tests aide-merlodin)
endif()
