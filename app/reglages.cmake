# The settings page's native commands: general state, settings setters,
# permissions and first-run assistant, preferred microphones; and the
# watcher that keeps the permissions fresh while the page does not poll.

add_library(app_reglages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commandes_reglages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reglages_systeme.cpp)
target_include_directories(app_reglages PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_reglages PUBLIC app_coeur app_flux app_lancement_auto moteurs_aide
  moteurs_redaction plateforme_processus)
quillora_cible(app_reglages)

target_link_libraries(app_bureau PUBLIC app_reglages)

quillora_tests(app_reglages_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/reglages_test.cpp
  LIBS app_reglages app_pages_essai)

if(QUILLORA_TESTS)
  # The running program: a command refused natively, its text shown in the
  # page's language (the welcome step of a first start is the "premier" case).
  add_test(NAME merlodin_bureau_refus
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tests/essai_bureau.py
            $<TARGET_FILE:merlodin_test> refus)
  set_tests_properties(merlodin_bureau_refus PROPERTIES
    LABELS bureau RESOURCE_LOCK bureau TIMEOUT 300)
endif()
