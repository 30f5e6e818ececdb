# gravlink's core: the main loop, the request handler, the weight line and
# the interim acquisition, over the remote-call library loader. request.cmake
# adds the status window, the link setup and the linked acquisition.
include(GNUInstallDirs)

add_library(gravlink_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ServerState.h
  ${CMAKE_CURRENT_LIST_DIR}/WeightAcquisition.h
  ${CMAKE_CURRENT_LIST_DIR}/HuDataStructures.h
  ${CMAKE_CURRENT_LIST_DIR}/HuDataStructures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerMessageBox.h
  ${CMAKE_CURRENT_LIST_DIR}/ServerMessageBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServerMain.h
  ${CMAKE_CURRENT_LIST_DIR}/ServerMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WeightRequestHandler.h
  ${CMAKE_CURRENT_LIST_DIR}/WeightRequestHandler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BlankWeightAcquisition.h
  ${CMAKE_CURRENT_LIST_DIR}/BlankWeightAcquisition.cpp)
target_include_directories(gravlink_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(gravlink_core PUBLIC gravlink_remote_call Qt6::Core Qt6::Widgets)

add_executable(gravlink ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(gravlink PRIVATE gravlink_core)
# The server loads libvell32 at run time; building it alongside keeps the
# two side by side in the build tree.
if(TARGET vell32)
  add_dependencies(gravlink vell32)
endif()
install(TARGETS gravlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
