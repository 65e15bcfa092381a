# The dictation flow joined to the running program: its services filled once
# from the shell, the shell's entry points pointed at the flow.
target_sources(app_bureau PRIVATE ${CMAKE_CURRENT_LIST_DIR}/lib/branchement.cpp)
target_link_libraries(app_bureau PUBLIC app_flux app_flux_session app_flux_tache app_flux_notes
  plateforme_sons)

if(QUILLORA_TESTS)
  # The test build's own model, drafting relay and authority.
  target_link_libraries(merlodin_test PRIVATE transcribe_fixtures plateforme_serveur_test
    plateforme_trousseau moteurs_redaction OpenSSL::Crypto)
  target_include_directories(merlodin_test PRIVATE ${CMAKE_SOURCE_DIR}/transcribe)

  # Dictations from the shortcut to the text in a window, through the real
  # capture, engine, helper and drafting relay.
  foreach(cas dictee_brute dictee_redigee)
    add_test(NAME merlodin_bureau_${cas}
      COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/essai_bureau.py
              $<TARGET_FILE:merlodin_test> ${cas} $<TARGET_FILE:fenetre_essai>)
    set_tests_properties(merlodin_bureau_${cas} PROPERTIES
      LABELS bureau RESOURCE_LOCK bureau TIMEOUT 300)
  endforeach()
  # The helper is looked for beside the program.
  add_dependencies(merlodin_test fenetre_essai aide-merlodin)
  add_custom_command(TARGET merlodin_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:aide-merlodin>
            $<TARGET_FILE_DIR:merlodin_test>/aide-merlodin)
endif()
