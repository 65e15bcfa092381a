# Installation for the user: start at login (the autostart entry) and the
# check of scripts/installer.sh's install and uninstall in a temporary home.

add_library(app_lancement_auto STATIC ${CMAKE_CURRENT_LIST_DIR}/lancement_auto.cpp)
target_include_directories(app_lancement_auto PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_lancement_auto PUBLIC noyau)
quillora_cible(app_lancement_auto)

quillora_tests(app_lancement_auto_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lancement_auto_test.cpp
  LIBS app_lancement_auto)

if(QUILLORA_TESTS AND TARGET aide-merlodin)
  add_test(NAME installation_utilisateur
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/essai_installation.sh
            ${CMAKE_SOURCE_DIR}/scripts/installer.sh $<TARGET_FILE_DIR:merlodin>)
  set_tests_properties(installation_utilisateur PROPERTIES
    LABELS bureau RESOURCE_LOCK bureau TIMEOUT 120)
endif()
