# The room left on a file system (statvfs), and its double in the header.
add_library(plateforme_disque STATIC ${CMAKE_CURRENT_LIST_DIR}/disque_statvfs.cpp)
target_include_directories(plateforme_disque PUBLIC ${CMAKE_SOURCE_DIR})
quillora_cible(plateforme_disque)
