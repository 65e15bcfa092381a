# The live strip: its placement, its notices and their timer, its events.
add_library(app_bande STATIC ${CMAKE_CURRENT_LIST_DIR}/bande.cpp)
target_include_directories(app_bande PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_bande PUBLIC app_coeur)
quillora_cible(app_bande)

# Its wiring on the shell's windows and events.
target_sources(app_bureau PRIVATE ${CMAKE_CURRENT_LIST_DIR}/bande_bureau.cpp)
target_link_libraries(app_bureau PUBLIC app_bande)

quillora_tests(app_bande_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/bande_test.cpp
  LIBS app_bande)

if(QUILLORA_TESTS)
  # The strip of the running program over a window being written in: a
  # screenshot (kept as bande-ecran.png in this build folder), the pixels at
  # the strip's place and the focus that stays with that window.
  add_test(NAME merlodin_bureau_bande
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tests/essai_bureau.py
            $<TARGET_FILE:merlodin_test> bande $<TARGET_FILE:fenetre_essai>
            ${CMAKE_CURRENT_BINARY_DIR}/bande-ecran.png)
  set_tests_properties(merlodin_bureau_bande PROPERTIES
    LABELS bureau RESOURCE_LOCK bureau TIMEOUT 300)
endif()
