# The notification-area item: StatusNotifierItem over GDBus, menu over D-Bus menu.
add_library(plateforme_zone_notification STATIC ${CMAKE_CURRENT_LIST_DIR}/zone_notification_sni.cpp)
target_include_directories(plateforme_zone_notification PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_zone_notification PUBLIC PkgConfig::GIO PkgConfig::DBUSMENU)
quillora_cible(plateforme_zone_notification)
