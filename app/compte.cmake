# The account, team and webhook commands of the settings page, and the
# publication of dictations and notes to the user's webhook.
add_library(app_compte STATIC
  ${CMAKE_CURRENT_LIST_DIR}/publication_webhook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandes_compte.cpp)
target_include_directories(app_compte PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_compte PUBLIC app_coeur noyau moteurs_redaction plateforme_http)
quillora_cible(app_compte)
target_link_libraries(app_bureau PUBLIC app_compte)

quillora_tests(app_compte_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/publication_webhook_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commandes_compte_test.cpp
  LIBS app_compte plateforme_serveur_test)
