# The dictation flow's own pieces: the model manager, the output-volume
# lowering, and the history, counter and usage journal.

# The model release the program ships with: the address is
# https://{host}/{organisation}/parakeet-ultra-gguf/resolve/{revision}/parakeet-ultra-Q8_0.gguf
# and the file must hash to the digest. They belong together: change them
# together.
set(QUILLORA_MODELE_HOTE "huggingface.co" CACHE STRING "Model hub host")
set(QUILLORA_MODELE_ORGANISATION "quillora" CACHE STRING "Model hub organisation")
set(QUILLORA_MODELE_REVISION "0000000000000000000000000000000000000000" CACHE STRING
    "Model repository revision (40 hexadecimal digits)")
set(QUILLORA_MODELE_EMPREINTE "0000000000000000000000000000000000000000000000000000000000000000" CACHE STRING
    "SHA-256 of the model file (64 lower-case hexadecimal digits)")
if(NOT QUILLORA_MODELE_REVISION MATCHES "^[0-9a-f]+$" OR NOT QUILLORA_MODELE_REVISION MATCHES "^........................................$")
  message(FATAL_ERROR "QUILLORA_MODELE_REVISION must be 40 lower-case hexadecimal digits")
endif()
string(LENGTH "${QUILLORA_MODELE_EMPREINTE}" longueur_empreinte)
if(NOT QUILLORA_MODELE_EMPREINTE MATCHES "^[0-9a-f]+$" OR NOT longueur_empreinte EQUAL 64)
  message(FATAL_ERROR "QUILLORA_MODELE_EMPREINTE must be 64 lower-case hexadecimal digits")
endif()
if(NOT QUILLORA_MODELE_HOTE MATCHES "^[A-Za-z0-9.:-]+$" OR NOT QUILLORA_MODELE_ORGANISATION MATCHES "^[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "QUILLORA_MODELE_HOTE / QUILLORA_MODELE_ORGANISATION: host and path characters only")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/modele_config.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/genere/app/modele_config.h @ONLY)

add_library(app_flux STATIC
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modele.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume.cpp)
target_include_directories(app_flux PUBLIC ${CMAKE_SOURCE_DIR} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/genere)
target_link_libraries(app_flux PUBLIC noyau plateforme_base plateforme_http plateforme_volume moteurs_transcription)
quillora_cible(app_flux)

quillora_tests(app_flux_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/journal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/modele_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/volume_test.cpp
  LIBS app_flux plateforme_serveur_test transcribe_fixtures)

quillora_tests(app_flux_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/volume_bureau_test.cpp
  LIBS app_flux
  BUREAU)
