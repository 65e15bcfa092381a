# Drafting engines: the account key and the keychain, relay requests, the
# provider choice, drafting requests, the Google access token and the
# team-webhook approval.
file(GLOB REDACTION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/redaction/*.cpp)
add_library(moteurs_redaction STATIC ${REDACTION_SOURCES})
target_include_directories(moteurs_redaction PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(moteurs_redaction
  PUBLIC noyau plateforme_base plateforme_http plateforme_trousseau
  PRIVATE OpenSSL::Crypto)
quillora_cible(moteurs_redaction)

quillora_tests(moteurs_redaction_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/compte_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/relais_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/fournisseur_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/jeton_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/appel_modele_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/approbation_test.cpp
  LIBS moteurs_redaction plateforme_serveur_test OpenSSL::Crypto)

quillora_tests(moteurs_redaction_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/trousseau_bureau_test.cpp
  LIBS moteurs_redaction plateforme_serveur_test
  BUREAU)
if(TARGET moteurs_redaction_bureau_tests)
  # The README's keychain lines are run as written.
  target_compile_definitions(moteurs_redaction_bureau_tests PRIVATE QUILLORA_README="${CMAKE_SOURCE_DIR}/README.md")
endif()
