# gravlink_add_area_folders([EXCEPT name...]): adds every sub-folder of the
# current source folder that has a CMakeLists.txt, in name order, but the
# ones named. Tests, benchmarks and fuzz targets keep one folder per area, so
# an area's folder takes part as soon as it is there.
function(gravlink_add_area_folders)
  cmake_parse_arguments(arg "" "" "EXCEPT" ${ARGN})
  file(GLOB folders LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(folder ${folders})
    get_filename_component(name ${folder} NAME)
    if(IS_DIRECTORY ${folder} AND EXISTS ${folder}/CMakeLists.txt AND NOT name IN_LIST arg_EXCEPT)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()
