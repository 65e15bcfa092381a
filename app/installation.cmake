# Installation for the user: start at login (the autostart entry).

add_library(app_lancement_auto STATIC ${CMAKE_CURRENT_LIST_DIR}/lancement_auto.cpp)
target_include_directories(app_lancement_auto PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_lancement_auto PUBLIC noyau)
quillora_cible(app_lancement_auto)

quillora_tests(app_lancement_auto_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lancement_auto_test.cpp
  LIBS app_lancement_auto)
