# gravlink_request: the status window, the scale link setup and the weight
# acquisition over the links. Included from server/CMakeLists.txt after
# core.cmake.
add_library(gravlink_request STATIC
    ${CMAKE_CURRENT_LIST_DIR}/TextFit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TextFit.h
    ${CMAKE_CURRENT_LIST_DIR}/StatusWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StatusWindow.h
    ${CMAKE_CURRENT_LIST_DIR}/ScaleLinkSetup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScaleLinkSetup.h
    ${CMAKE_CURRENT_LIST_DIR}/LinkedWeightAcquisition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkedWeightAcquisition.h
)
target_include_directories(gravlink_request PUBLIC
    ${CMAKE_CURRENT_LIST_DIR}
    ${PROJECT_SOURCE_DIR})
target_link_libraries(gravlink_request PUBLIC Qt6::Widgets)
foreach(dep gravlink_links gravlink_settings gravlink_core)
  if(TARGET ${dep})
    target_link_libraries(gravlink_request PUBLIC ${dep})
  endif()
endforeach()

# The server program runs the acquisition over the links.
if(TARGET gravlink)
  target_link_libraries(gravlink PRIVATE gravlink_request)
endif()
