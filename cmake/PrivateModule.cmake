# conveyor_private_module(name source... [LIBS library...]): a module the
# programs load with dlopen from their private folder (files/PrivateModule):
# no "lib" prefix, only what it marks for export visible, built where the
# programs look for it in the build tree and installed into the private
# folder. Needs CONVEYOR_PRIVATE_DIR and CONVEYOR_PRIVATE_BUILD_DIR
# (src/CMakeLists.txt).
function(conveyor_private_module name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_UNPARSED_ARGUMENTS})
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                        LIBRARY_OUTPUT_DIRECTORY ${CONVEYOR_PRIVATE_BUILD_DIR})
  conveyor_warnings(${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${CONVEYOR_PRIVATE_DIR})
endfunction()
