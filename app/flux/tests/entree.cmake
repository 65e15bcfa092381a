# The flow's entry (dictee.h) stands above its steps: no file of app/flux/
# but the entry's own includes it, however the include line spells the path
# (a bare "dictee.h" resolves beside the including file). The tests may.
#
#   cmake -DDOSSIER=<app/flux> -P entree.cmake
file(GLOB etapes "${DOSSIER}/*.h" "${DOSSIER}/*.cpp")
set(fautes 0)
foreach(etape IN LISTS etapes)
  get_filename_component(nom "${etape}" NAME)
  if(nom STREQUAL "dictee.cpp" OR nom STREQUAL "dictee.h")
    continue()
  endif()
  file(STRINGS "${etape}" lignes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*/)?dictee\\.h[\">]")
  foreach(ligne IN LISTS lignes)
    message("${nom} includes the flow's entry: ${ligne}")
    math(EXPR fautes "${fautes} + 1")
  endforeach()
endforeach()
if(fautes GREATER 0)
  message(FATAL_ERROR "${fautes} step(s) of the flow include the flow's entry")
endif()
