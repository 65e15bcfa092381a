# The keychain: libsecret over the Secret Service, and an in-memory double.
add_library(plateforme_trousseau STATIC
  ${CMAKE_CURRENT_LIST_DIR}/trousseau_secret.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trousseau_memoire.cpp)
target_include_directories(plateforme_trousseau PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_trousseau PUBLIC noyau PRIVATE PkgConfig::SECRET)
quillora_cible(plateforme_trousseau)
quillora_faux_positif_gcc12(maybe-uninitialized ${CMAKE_CURRENT_LIST_DIR}/trousseau_secret.cpp)
